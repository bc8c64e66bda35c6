#!/usr/bin/env bash
# Self-update apply against curl on loopback: builds bench/update_bench and
# runs it (a 200 MiB and a 20 MiB AppImage from a local plain-http update
# server). Prints the median time of each and the peak memory of each
# fetching process.
# Usage: bench/update.sh [--rounds N]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QM_BENCH_BUILD:-$ROOT/build}"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target update_bench -j "$(nproc)" >/dev/null
"$BUILD/bench/update_bench" "$@"
