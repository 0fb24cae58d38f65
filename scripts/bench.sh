#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them; each prints its figures as ratios against a
# reference measured in the same run. They start their own Xvfb servers.
#   scripts/bench.sh [BENCHMARK ...]     (default: capture_bench; e.g. recording_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORNAK_FRONTEND=OFF >/dev/null
for bench in "${@:-capture_bench}"; do
  cmake --build build-bench --target "$bench"
  "build-bench/bench/$bench"
done
