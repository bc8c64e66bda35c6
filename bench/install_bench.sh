#!/bin/sh
# Builds and runs the game-file install benchmark (cold install against curl's
# parallel fetch from the same loopback mirror, then re-verification).
# Usage: bench/install_bench.sh [rounds]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target install_bench -j4
exec "$build/bench/install_bench" "${1:-3}"
