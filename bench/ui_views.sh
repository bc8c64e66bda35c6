#!/usr/bin/env bash
# The library with 300 instances and the content tab with 200 mods (and the
# first instance page of a session, 50 mods) in the launcher's real window,
# beside a launcher with one instance and one mod: builds bench/ui_views_bench
# and the test entry point, then runs the benchmark.
# Usage: bench/ui_views.sh [rounds] [--size WIDTHxHEIGHT] [--list]
#   (default 7 rounds at 1100x700 with the grid; --list for the compact lists;
#   needs Xvfb and WebKitWebDriver)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QM_BENCH_BUILD:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target ui_views_bench quillomere-test-shell -j "$(nproc)" >/dev/null
env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u no_proxy -u NO_PROXY \
  "$BUILD/bench/ui_views_bench" "$@"
