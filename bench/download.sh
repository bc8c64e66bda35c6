#!/usr/bin/env bash
# Download engine against curl on loopback: builds bench/download_bench and
# runs it (about 4,000 objects of 1-64 KiB plus a 20 MiB file, served over
# HTTPS by the test mock service). Prints the cold ratio to curl, the warm
# batch time and the peak memory of each fetching process.
# Usage: bench/download.sh [--rounds N] [--objects N]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QM_BENCH_BUILD:-$ROOT/build}"
# The fetches go to loopback only.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target download_bench -j "$(nproc)" >/dev/null
"$BUILD/bench/download_bench" "$@"
