# Sourced by scripts/run and scripts/test: installs what is missing from
# scripts/packages.txt (with sudo when not root) and the npm packages of the
# front-end tests.
set -euo pipefail
QM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

qm_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

qm_install_packages() {
  local missing=()
  while read -r pkg; do
    case "$pkg" in ''|'#'*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$QM_ROOT/scripts/packages.txt"
  # Node.js with npm, unless some Node.js is already there (a Node.js from
  # another source carries its own npm, and Debian's npm would clash with it).
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
  if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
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
