#!/usr/bin/env python3
"""Draws the launcher's 256x256 RGBA icon (a quill over a green tile) and
writes it as PNG. Standard library only; run by hand when the icon changes:

    python3 tools/icon.py app/icons/de.pimvaro.quillomere.png
"""
import math
import struct
import sys
import zlib

SIZE = 256
SS = 4  # samples per pixel along each axis


def rounded_tile(x, y):
    """Inside the rounded square with a small margin."""
    m, r = 12.0, 44.0
    lo, hi = m, SIZE - m
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and lo <= x <= hi and lo <= y <= hi


def feather(x, y):
    """The vane: a leaf shape along the diagonal, with two notches."""
    # Rotate into the feather's own axis (u along the shaft).
    ang = math.radians(45)
    dx, dy = x - 136, y - 116
    u = dx * math.cos(ang) - dy * math.sin(ang)
    v = dx * math.sin(ang) + dy * math.cos(ang)
    length = 92.0
    if u < -length or u > length:
        return False
    t = (u + length) / (2 * length)  # 0 at the base, 1 at the tip
    width = 34.0 * math.sin(math.pi * t) ** 0.8 * (1.0 - 0.35 * t)
    if abs(v) > width:
        return False
    # Notches cut into the vane.
    for nu, side in ((-20.0, 1), (30.0, -1)):
        if side * v > 0 and abs(u - nu - abs(v) * 0.6) < 3.0:
            return False
    return True


def shaft(x, y):
    """The quill's shaft from the vane down to the nib."""
    ax, ay, bx, by = 62.0, 190.0, 196.0, 56.0
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    qx, qy = ax + t * dx - x, ay + t * dy - y
    return qx * qx + qy * qy <= 3.2 ** 2


def nib(x, y):
    """A small ink drop under the nib."""
    return (x - 56) ** 2 + (y - 200) ** 2 <= 9.0 ** 2


def sample(x, y):
    if not rounded_tile(x, y):
        return (0, 0, 0, 0)
    g = y / SIZE
    r, gg, b = 22 + 10 * g, 120 - 55 * g, 88 - 35 * g  # green, darker downwards
    if nib(x, y):
        return (15, 17, 21, 255)
    if shaft(x, y):
        return (40, 44, 52, 255)
    if feather(x, y):
        shade = 235 - int(25 * ((x + y) / (2 * SIZE)))
        return (shade, shade, min(255, shade + 10), 255)
    return (int(r), int(gg), int(b), 255)


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type none
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "app/icons/de.pimvaro.quillomere.png"
    with open(out, "wb") as f:
        f.write(png(render()))
