#!/usr/bin/env bash
# The content list of an instance with 2,000 files and 100 worlds, against a
# bare walk of the same folders: builds bench/content_bench and runs it.
# Usage: bench/content.sh [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QM_BENCH_BUILD:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target content_bench -j "$(nproc)" >/dev/null
"$BUILD/bench/content_bench" "$@"
