#!/usr/bin/env python3
"""Fails when a core/ module includes a header from a folder that its row of
the folder table in docs/architecture.md does not allow.

    check_includes.py <source root>

Quoted includes are checked: each names a folder ("net/http.hpp"), its own
or one the table allows. Angle-bracket includes are system and library headers.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
DOC = ROOT / "docs" / "architecture.md"
MARKER = "<!-- include-directions"
ROW = re.compile(r"^\|\s*`([a-z_]+)/`\s*\|\s*([^|]*)\|")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_table():
    lines = DOC.read_text(encoding="utf-8").splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.startswith(MARKER))
    except StopIteration:
        sys.exit(f"{DOC}: no folder table (a line starting with {MARKER!r})")
    allowed = {}
    for line in lines[start + 1:]:
        if not line.startswith("|"):
            if allowed:
                break
            continue
        m = ROW.match(line)
        if not m:
            continue
        words = re.findall(r"[a-z_]+", m.group(2))
        allowed[m.group(1)] = {w for w in words if w != "nothing"}
    if not allowed:
        sys.exit(f"{DOC}: the folder table has no rows")
    return allowed


def main():
    allowed = read_table()
    core = ROOT / "core"
    faults = []
    for path in sorted(core.rglob("*")):
        if path.suffix not in (".cpp", ".hpp") or not path.is_file():
            continue
        rel = path.relative_to(core)
        if len(rel.parts) != 2:
            faults.append(f"core/{rel}: modules live in a subsystem folder")
            continue
        folder = rel.parts[0]
        if folder not in allowed:
            faults.append(f"core/{rel}: folder {folder}/ is not in the table of docs/architecture.md")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for name in INCLUDE.findall(text):
            parts = name.split("/")
            if len(parts) == 1:
                faults.append(f"core/{rel}: include \"{name}\" names no folder (write \"{folder}/{name}\")")
                continue
            target = parts[0]
            if target != folder and target not in allowed[folder]:
                faults.append(f"core/{rel}: {folder}/ may not include \"{name}\" "
                              f"({folder}/ may include: {', '.join(sorted(allowed[folder])) or 'nothing'})")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"include directions: {len(allowed)} folders checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
