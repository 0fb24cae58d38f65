#!/usr/bin/env bash
# Builds Dornak and starts it on the current X display.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  echo "Dornak braucht eine X11-Anzeige, aber DISPLAY ist nicht gesetzt (im Test: scripts/desktop-session.sh scripts/run.sh)" >&2
  exit 1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dornak
export WEBKIT_DISABLE_DMABUF_RENDERER=1 OMP_THREAD_LIMIT=1
exec build/src/app/dornak "$@"
