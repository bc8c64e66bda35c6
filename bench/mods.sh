#!/usr/bin/env bash
# Mod identification (300 unknown mods of 1 MiB; every mod known) and the
# update check (450 mods of 1 MiB) against the loopback catalogue, beside
# sha1sum over the same files and a bare walk of the folder: builds
# bench/mods_bench and runs it.
# Usage: bench/mods.sh [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QM_BENCH_BUILD:-$ROOT/build}"
# The requests go to loopback only.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target mods_bench -j "${QM_BENCH_JOBS:-$(nproc)}" >/dev/null
"$BUILD/bench/mods_bench" "$@"
