#!/usr/bin/env bash
# Modpack install against curl and unzip on loopback: builds bench/pack_bench
# and runs it (a Modrinth pack of 200 files of 1 MiB and 2,000 override
# files, served over HTTPS by the test mock service). Prints the install
# time beside curl's transfers plus unzip, and the re-run's check time.
# Usage: bench/pack.sh [--rounds N]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QM_BENCH_BUILD:-$ROOT/build}"
# The fetches go to loopback only.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target pack_bench -j 3 >/dev/null
"$BUILD/bench/pack_bench" "$@"
