#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them; each prints its figures as ratios against a
# reference measured in the same run. They start their own Xvfb servers.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORNAK_FRONTEND=OFF >/dev/null
cmake --build build-bench --target capture_bench
build-bench/bench/capture_bench
