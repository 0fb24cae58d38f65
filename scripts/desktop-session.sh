#!/usr/bin/env bash
# Runs a command inside a private desktop: Xvfb on a free display, openbox, and a D-Bus session.
# Everything started here is stopped when the command ends.
#   scripts/desktop-session.sh COMMAND [ARG ...]
set -euo pipefail

screen="${DORNAK_TEST_SCREEN:-1920x1080x24}"
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp +extension RANDR +extension MIT-SHM 3>"$fdfile" \
  >/tmp/dornak-xvfb.log 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$fdfile"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  [ -s "$fdfile" ] && break
  sleep 0.05
done
[ -s "$fdfile" ] || { echo "Xvfb did not start" >&2; cat /tmp/dornak-xvfb.log >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export OMP_THREAD_LIMIT=1

openbox >/tmp/dornak-openbox.log 2>&1 &
wm_pid=$!
# Wait until the window manager owns its selection, so tests see a managed desktop.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

dbus-run-session -- "$@"
