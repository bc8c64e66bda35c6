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

qm_install_npm() {
  # The front-end tests drive Debian's Chromium with playwright-core; no browser is downloaded.
  if [ -f "$QM_ROOT/tests/ui/package.json" ] && [ ! -d "$QM_ROOT/tests/ui/node_modules" ]; then
    (cd "$QM_ROOT/tests/ui" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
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
