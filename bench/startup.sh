#!/usr/bin/env bash
# Start-up of the launcher under Xvfb beside a bare WebKit window: time from
# starting each program to the first painted frame of its page, and the
# resident memory at that moment of the program and of its WebKit helper
# processes. The two programs run in alternate rounds, RUNS rounds each
# (default 15), each launcher run with a fresh data root; figures are medians
# and the launcher's are also given as ratios to the bare window's, both as
# the ratio of the medians and as the median of each round's ratio.
#
#   bench/startup.sh [BUILD_DIR]     (default: build; needs the test build)
#
# The launcher is build/tests/quillomere-test-shell --report-paint: its own
# start-up and window code with a probe that reports the first frame. The
# reference is build/bench/bare_window: a GTK window with one WebKit view set
# up the same way (custom scheme, settings, size, background, environment)
# showing an empty page, with the same probe.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
SHELL_BIN="$BUILD/tests/quillomere-test-shell"
BARE_BIN="$BUILD/bench/bare_window"
RUNS="${RUNS:-15}"
for bin in "$SHELL_BIN" "$BARE_BIN"; do
  [ -x "$bin" ] || { echo "missing $bin: build the tests and bench/ first (cmake --build)" >&2; exit 1; }
done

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

# One run of a program: prints "<ms to first paint> <ms to main> <own MiB> <web MiB>".
probe() {
  local home="$1"; shift
  mkdir -p "$home"
  local start out painted mained self web
  start=$(date +%s%N)
  out=$(env -i DISPLAY="$DISPLAY" HOME="$home" XDG_RUNTIME_DIR="$home" PATH=/usr/bin:/bin \
        GDK_BACKEND=x11 NO_AT_BRIDGE=1 "$@" 2>/dev/null)
  painted=$(awk '/^first-paint/ {print $2}' <<<"$out")
  mained=$(awk '/^main-start/ {print $2}' <<<"$out")
  read -r _ self web < <(grep '^rss-kb' <<<"$out")
  echo "$(( (painted - start) / 1000000 )) $(( (mained - start) / 1000000 )) $(( self / 1024 )) $(( web / 1024 ))"
}

paint=() ; to_main=() ; rss_self=() ; rss_web=()
bare_paint=() ; bare_main=() ; bare_self=() ; bare_web=()
for i in $(seq "$RUNS"); do
  read -r p m s w < <(probe "$WORK/bare$i" "$BARE_BIN")
  bare_paint+=("$p"); bare_main+=("$m"); bare_self+=("$s"); bare_web+=("$w")
  read -r p m s w < <(probe "$WORK/home$i" "$SHELL_BIN" --report-paint)
  paint+=("$p"); to_main+=("$m"); rss_self+=("$s"); rss_web+=("$w")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mp=$(median "${paint[@]}"); bp=$(median "${bare_paint[@]}")
mm=$(median "${to_main[@]}"); bm=$(median "${bare_main[@]}")
ms=$(median "${rss_self[@]}"); bs=$(median "${bare_self[@]}")
mw=$(median "${rss_web[@]}"); bw=$(median "${bare_web[@]}")
# On a loaded machine single rounds vary by tens of percent in both programs
# alike; the ratio within each round (the launcher against the bare window
# run just before it) varies less.
per_round=()
for i in "${!paint[@]}"; do per_round+=("$(ratio "${paint[$i]}" "${bare_paint[$i]}")"); done
mr=$(printf '%s\n' "${per_round[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "rounds: $RUNS (launcher and bare window alternating)"
echo "first paint (ms):        launcher $mp, bare window $bp, ratio $(ratio "$mp" "$bp")"
echo "  per-round ratios:       median $mr (${per_round[*]})"
echo "  launcher, all runs:     ${paint[*]}"
echo "  bare window, all runs:  ${bare_paint[*]}"
echo "  of which exec to main:  launcher $mm, bare window $bm"
echo "own process RSS (MiB):   launcher $ms, bare window $bs"
echo "WebKit processes (MiB):  launcher $mw, bare window $bw"
