#!/usr/bin/env bash
# Runs a command inside a private desktop: Xvfb on a free display, openbox, and a D-Bus session.
# Everything started here is stopped when the command ends, and the server's logs, kept in a
# folder of this session's own, go with it (the X server's is shown when it does not start).
#   scripts/desktop-session.sh COMMAND [ARG ...]
set -euo pipefail

screen="${DORNAK_TEST_SCREEN:-1920x1080x24}"
session_dir=$(mktemp -d -t dornak-desktop.XXXXXX)
fdfile="$session_dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp +extension RANDR +extension MIT-SHM 3>"$fdfile" \
  >"$session_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$session_dir"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  [ -s "$fdfile" ] && break
  sleep 0.05
done
[ -s "$fdfile" ] || { echo "Xvfb did not start" >&2; cat "$session_dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export OMP_THREAD_LIMIT=1

openbox >"$session_dir/openbox.log" 2>&1 &
wm_pid=$!
# Wait until the window manager owns its selection, so tests see a managed desktop.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

dbus-run-session -- "$@"
