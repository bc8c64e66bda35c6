# Sourced by scripts/run and scripts/test: installs what is missing from the
# package lists (with sudo when not root) and the npm packages of the
# front-end tests.
set -euo pipefail
QM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

qm_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs what is missing from the given lists (file names in scripts/);
# with node, also Node.js and npm unless some Node.js is already there (a
# Node.js from another source carries its own npm, and Debian's npm would
# clash with it).
qm_install_packages() {
  local missing=() list pkg want_node=0
  for list in "$@"; do
    if [ "$list" = node ]; then want_node=1; continue; fi
    while read -r pkg; do
      case "$pkg" in ''|'#'*) continue ;; esac
      if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
      fi
    done < "$QM_ROOT/scripts/$list"
  done
  if [ $want_node -eq 1 ]; then
    if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
    if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    qm_sudo apt-get update -qq
    qm_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Installs the front-end tests' npm packages (tests/ui/package-lock.json)
# unless they are there complete; an install that stopped part way is done
# again. The front-end tests drive Debian's Chromium with playwright-core; no
# browser is downloaded.
qm_install_npm() {
  local dir="$QM_ROOT/tests/ui"
  [ -f "$dir/package-lock.json" ] || return 0
  qm_npm_complete "$dir" 2>/dev/null && return 0
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) || return 1
  qm_npm_complete "$dir" || { echo "tests/ui: the npm packages are not usable after npm ci" >&2; return 1; }
}

# Succeeds when every package of the lock file is installed in that version:
# npm writes node_modules/.package-lock.json last, after the packages' files;
# each package's own package.json must name the locked version, and each
# package the tests name must load (which also checks that it accepts this
# Node.js).
qm_npm_complete() {
  (cd "$1" && node - <<'JS'
const fs = require('fs');
const read = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const lock = read('package-lock.json').packages;
const installed = read('node_modules/.package-lock.json').packages;
for (const [where, entry] of Object.entries(lock)) {
  if (where === '') continue;
  const have = installed[where];
  if (!have || have.version !== entry.version || have.integrity !== entry.integrity ||
      read(`${where}/package.json`).version !== entry.version) {
    throw new Error(`${where} is not installed as locked`);
  }
}
const root = lock[''];
for (const name of Object.keys({ ...root.dependencies, ...root.devDependencies })) require(name);
JS
  )
}

qm_configure() {
  local dir="$1"; shift
  cmake -S "$QM_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

qm_jobs() {
  nproc 2>/dev/null || echo 2
}

# Sets QM_CACHE to the compiler cache's CMake settings, when ccache is there. The cache lives
# in ccache's own folder and survives between runs; paths count relative to
# the checkout, so a fresh clone in another folder finds the same entries.
qm_compiler_cache() {
  QM_CACHE=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$QM_ROOT" CCACHE_NOHASHDIR=true
    QM_CACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
}
