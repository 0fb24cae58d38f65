#!/usr/bin/env bash
# The hot key → overlay path of Dornak against `flameshot gui`, measured side by side in one run by
# the shared peer benchmark (private Xvfb, synthetic desktop, medians and ratios), plus the resident
# size of all of Dornak's processes while the overlay is open, taken just before it is dismissed.
#
#   bench/overlay-peer-bench.sh [peer-bench options]     e.g. -n 7 --sizes 1080,5k
#
# In the same session as Dornak runs the harness's stand-in (a bare native window that shows a
# copy of the screen on its own hot key, ctrl+shift+9): the floor that any overlay could reach on
# this machine, timed in the harness's second case slot (its rows read "dornak editor …"). It is
# left out when DORNAK_EDITOR_TRIGGER names a case of its own (bench/table.py) or with
# OVERLAY_BENCH_STANDIN=0.
#
# Dornak is built with DORNAK_TRACE=ON (in build-bench, a release build): it writes the instants of
# its stages (core and page) to its standard output, from which the summary at the end
# (bench/overlay_summary.py) breaks each run's time down; bench/map_probe.c, beside it in its session, notes the instants of the windows' maps.
#
# OVERLAY_BENCH_SKIP replaces the cases left out (default scrot,maim,ksnip,flameshot-nodaemon).
# PEER_BENCH names the harness (default shared/bench/peer-bench.sh one or two folders up), DORNAK_BIN
# a program built with DORNAK_TRACE=ON to use instead (default: build-bench/src/app/dornak, configured and
# built here).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEER=${PEER_BENCH:-}
if [ -z "$PEER" ]; then
  for up in .. ../..; do
    [ -f "$ROOT/$up/shared/bench/peer-bench.sh" ] && { PEER=$ROOT/$up/shared/bench/peer-bench.sh; break; }
  done
fi
BIN=${DORNAK_BIN:-}
if [ -z "$BIN" ]; then
  cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORNAK_FRONTEND=ON -DDORNAK_TRACE=ON \
    >/dev/null
  cmake --build "$ROOT/build-bench" --target dornak >/dev/null
  BIN=$ROOT/build-bench/src/app/dornak
fi
[ -x "$BIN" ] || { echo "overlay-peer-bench: $BIN not built" >&2; exit 1; }
[ -f "$PEER" ] || { echo "overlay-peer-bench: harness $PEER not found (PEER_BENCH)" >&2; exit 1; }

WORK=$(mktemp -d -t dornak-overlay-bench.XXXXXX)
if [[ " $* " == *" --keep "* ]]; then
  echo "overlay-peer-bench: work directory kept: $WORK" >&2
else
  trap 'rm -rf "$WORK"' EXIT
fi
MEMORY=$WORK/memory
TRACE=$WORK/trace
RAW=$WORK/raw.tsv
# The harness's raw numbers: where the caller wants them (-o), else in the work folder.
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[i]}" = -o ] && [ $((i + 1)) -lt ${#args[@]} ] && RAW=${args[i + 1]}
done

# The clock anchor of the breakdown: the instant of each window's MapNotify, as the harness sees it.
PROBE=$WORK/map_probe
gcc -O2 -o "$PROBE" "$ROOT/bench/map_probe.c" -lX11

STANDIN=
if [ -z "${DORNAK_EDITOR_TRIGGER:-}" ] && [ "${OVERLAY_BENCH_STANDIN:-1}" != 0 ]; then
  STANDIN=$WORK/xwait
  gcc -O2 -o "$STANDIN" "$(dirname "$PEER")/peer-bench/xwait.c" -lX11 -lXdamage -lXfixes
  export DORNAK_EDITOR_TRIGGER="xdotool key ctrl+shift+9"
  export DORNAK_EDITOR_WAIT_WINDOW='^dornak-standin$'
  export DORNAK_EDITOR_CANCEL="xdotool key Escape"
fi

# The session Dornak runs in (the harness starts it with setsid) and the sum of its processes' RSS,
# the stand-in's left out.
rss_probe="sid=\$(ps -o sid= -p \"\$(cat '$WORK/pid')\" | tr -d ' '); "
rss_probe+='echo "$(xdpyinfo | awk "/dimensions:/{print \$2; exit}") '
rss_probe+='$(ps -o rss=,comm= -s "$sid" | awk "\$2 != \"xwait\" && \$2 != \"map_probe\" {t+=\$1} END{print t}")"'

# Not a first start: no welcome window on the screen (its window would match the editor case's
# window name through the program's window class).
start="mkdir -p \"\$XDG_CONFIG_HOME/org.dornak.Dornak\" &&
  echo '{\"welcomeShown\":true,\"permissionEpoch\":1,\"autoUpdateCheck\":false}' \
    > \"\$XDG_CONFIG_HOME/org.dornak.Dornak/settings.json\" && "
[ -n "$STANDIN" ] && start+="{ '$STANDIN' standin --key ctrl+shift+9 --name dornak-standin & } && "
start+="{ '$PROBE' >> '$TRACE' & } && "
start+="echo \"size \$(xdpyinfo | awk '/dimensions:/{print \$2; exit}')\" >> '$TRACE' &&
  echo \$\$ > '$WORK/pid' &&
  ${OVERLAY_BENCH_ENV:-} WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 exec '$BIN' >> '$TRACE' 2>&1"
export DORNAK_START=$start
export DORNAK_TRIGGER="xdotool key ctrl+shift+2"
export DORNAK_WAIT_WINDOW='^Auswahl$'
export DORNAK_CANCEL="($rss_probe) >> '$MEMORY' 2>/dev/null; xdotool key Escape"
# Ready once the overlay window is loaded (hidden) ahead of the first capture.
export DORNAK_READY="xwininfo -name Auswahl >/dev/null 2>&1 && sleep 2"
export DORNAK_LABEL=dornak

status=0
"$PEER" --skip "${OVERLAY_BENCH_SKIP:-scrot,maim,ksnip,flameshot-nodaemon}" "$@" -o "$RAW" || status=$?

python3 "$ROOT/bench/overlay_summary.py" "$RAW" "$MEMORY" "$TRACE" ${STANDIN:+--standin} || status=$?
exit "$status"
