#!/bin/sh
# Builds and runs the Java runtime benchmark (warm look-up through "release"
# files; cold runtime download against curl's parallel fetch of the same
# files from the same loopback mirror).
# Usage: bench/java_bench.sh [rounds]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target java_bench -j4
exec "$build/bench/java_bench" "${1:-5}"
