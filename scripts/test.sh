#!/usr/bin/env bash
# Builds Dornak and runs every test: the C++ tests (unit and desktop) through CTest, the front
# end's tests (Vitest, then the built page in headless Chromium), then the C++ tests again in an
# AddressSanitizer + UBSan build.
# Without a display it starts a private desktop for the desktop tests (scripts/desktop-session.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DORNAK_IN_DESKTOP:-}" ]; then
  export DORNAK_IN_DESKTOP=1
  exec scripts/desktop-session.sh "$0" "$@"
fi

# OMP_THREAD_LIMIT (set for tesseract) would make nproc answer 1.
jobs=$(env -u OMP_THREAD_LIMIT -u OMP_NUM_THREADS nproc)
# Test builds ask a release endpoint on this machine that answers nothing, so that a program run by
# a test never reaches out for updates.
endpoint=(-DDORNAK_UPDATER_ENDPOINT=https://127.0.0.1:9/releases/latest/download/latest.json)

echo "== Folders under src/ use each other one way (includes and links)"
python3 scripts/check-include-cycles.py

echo "== Sources formatted (clang-format, Prettier)"
bash scripts/format.sh --check

echo "== Build (warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORNAK_WERROR=ON "${endpoint[@]}" >/dev/null
cmake --build build -j "$jobs"

echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Front-end tests"
(cd frontend && npm test --silent)

echo "== Front-end tests in headless Chromium"
(cd frontend && npm run --silent test:browser)

echo "== Editor drawing in headless Chromium"
(cd frontend && node --test tests/editor/)

echo "== C++ tests under AddressSanitizer and UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORNAK_WERROR=ON -DDORNAK_SANITIZE=ON \
  -DDORNAK_FRONTEND=OFF "${endpoint[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
# GTK and WebKit keep process-lifetime allocations that the leak checker would report.
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs" -L desktop
