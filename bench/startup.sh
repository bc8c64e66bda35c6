#!/usr/bin/env bash
# Start-up of the launcher under Xvfb: time from starting the program to the
# first painted frame of its page, and the resident memory at that moment of
# the launcher process and of its WebKit helper processes. Median of RUNS runs
# (default 7), each with a fresh data root.
#
#   bench/startup.sh [BUILD_DIR]     (default: build; needs the test build)
#
# It runs build/tests/quillomere-test-shell --report-paint: the launcher's own
# start-up and window code with a probe that reports the first frame.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
SHELL_BIN="$BUILD/tests/quillomere-test-shell"
RUNS="${RUNS:-7}"
[ -x "$SHELL_BIN" ] || { echo "missing $SHELL_BIN: build the tests first (scripts/test or cmake --build)" >&2; exit 1; }

WORK="$(mktemp -d)"
XVFB_PID=""
cleanup() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

exec 5> >(cat > "$WORK/display")
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
XVFB_PID=$!
exec 5>&-
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
DISPLAY=":$(head -n1 "$WORK/display")"

paint=() ; to_main=() ; rss_self=() ; rss_web=()
for i in $(seq "$RUNS"); do
  home="$WORK/home$i"; mkdir -p "$home"
  start=$(date +%s%N)
  out=$(env -i DISPLAY="$DISPLAY" HOME="$home" XDG_RUNTIME_DIR="$home" PATH=/usr/bin:/bin \
        GDK_BACKEND=x11 NO_AT_BRIDGE=1 "$SHELL_BIN" --report-paint 2>/dev/null)
  painted=$(awk '/^first-paint/ {print $2}' <<<"$out")
  mained=$(awk '/^main-start/ {print $2}' <<<"$out")
  read -r _ self web < <(grep '^rss-kb' <<<"$out")
  paint+=( $(( (painted - start) / 1000000 )) )
  to_main+=( $(( (mained - start) / 1000000 )) )
  rss_self+=( $(( self / 1024 )) )
  rss_web+=( $(( web / 1024 )) )
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "runs: $RUNS"
echo "first paint (ms):        median $(median "${paint[@]}")  (all: ${paint[*]})"
echo "  of which exec to main:  median $(median "${to_main[@]}")"
echo "launcher RSS (MiB):      median $(median "${rss_self[@]}")"
echo "WebKit processes (MiB):  median $(median "${rss_web[@]}")"
