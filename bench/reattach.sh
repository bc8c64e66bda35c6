#!/bin/sh
# Builds and runs the start-up scan benchmark (200 instances scanned for
# games left running, beside a plain stat of the same folders).
# Usage: bench/reattach.sh [rounds]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target reattach_bench -j3
exec "$build/bench/reattach_bench" "${1:-200}"
