#!/usr/bin/env bash
# Catalogue reply reading against a plain JSON parse of the same text:
# builds bench/catalogue_bench and runs it.
# Usage: bench/catalogue.sh [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QM_BENCH_BUILD:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target catalogue_bench -j "$(nproc)" >/dev/null
"$BUILD/bench/catalogue_bench" "$@"
