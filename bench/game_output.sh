#!/bin/sh
# Builds and runs the game-output benchmark (the fake game's output through
# the output pumps against the same output sent to the null device; get_log;
# the crash classification).
# Usage: bench/game_output.sh [rounds]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target game_output_bench -j3
exec "$build/bench/game_output_bench" "${1:-5}"
