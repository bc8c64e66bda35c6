#!/bin/sh
# Builds and runs the launch-preparation benchmark (an installed version
# prepared again up to its command line, against the file check alone).
# Usage: bench/launch_bench.sh [rounds]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target launch_bench -j3
exec "$build/bench/launch_bench" "${1:-20}"
