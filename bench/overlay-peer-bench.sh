#!/usr/bin/env bash
# The hot key → overlay path of Dornak against `flameshot gui`, measured side by side in one run by
# the shared peer benchmark (private Xvfb, synthetic desktop, medians and ratios), plus the resident
# size of all of Dornak's processes while the overlay is open, taken just before it is dismissed.
#
#   bench/overlay-peer-bench.sh [peer-bench options]     e.g. -n 7 --sizes 1080,5k
#
# OVERLAY_BENCH_SKIP replaces the cases left out (default scrot,maim,ksnip,flameshot-nodaemon).
# PEER_BENCH names the harness (default shared/bench/peer-bench.sh one or two folders up), DORNAK_BIN
# the program (default build/src/app/dornak).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEER=${PEER_BENCH:-}
if [ -z "$PEER" ]; then
  for up in .. ../..; do
    [ -f "$ROOT/$up/shared/bench/peer-bench.sh" ] && { PEER=$ROOT/$up/shared/bench/peer-bench.sh; break; }
  done
fi
BIN=${DORNAK_BIN:-$ROOT/build/src/app/dornak}
[ -x "$BIN" ] || { echo "overlay-peer-bench: $BIN not built" >&2; exit 1; }
[ -f "$PEER" ] || { echo "overlay-peer-bench: harness $PEER not found (PEER_BENCH)" >&2; exit 1; }

MEMORY=$(mktemp -t dornak-overlay-rss.XXXXXX)
trap 'rm -f "$MEMORY"' EXIT

# The session Dornak runs in (the harness starts it with setsid) and the sum of its processes' RSS.
rss_probe='sid=$(ps -o sid= -p "$(pgrep -o -x dornak)" | tr -d " "); '
rss_probe+='echo "$(xdpyinfo | awk "/dimensions:/{print \$2; exit}") $(ps -o rss= -s "$sid" | awk "{t+=\$1} END{print t}")"'

# Not a first start: no welcome window on the screen (its window would match the editor case's
# window name through the program's window class).
export DORNAK_START="mkdir -p \"\$XDG_CONFIG_HOME/org.dornak.Dornak\" &&
  echo '{\"welcomeShown\":true,\"permissionEpoch\":1,\"autoUpdateCheck\":false}' \
    > \"\$XDG_CONFIG_HOME/org.dornak.Dornak/settings.json\" &&
  WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 exec '$BIN'"
export DORNAK_TRIGGER="xdotool key ctrl+shift+2"
export DORNAK_WAIT_WINDOW='^Auswahl$'
export DORNAK_CANCEL="($rss_probe) >> '$MEMORY' 2>/dev/null; xdotool key Escape"
# Ready once the overlay window is loaded (hidden) ahead of the first capture.
export DORNAK_READY="xwininfo -name Auswahl >/dev/null 2>&1 && sleep 2"
export DORNAK_LABEL=dornak

status=0
"$PEER" --skip "${OVERLAY_BENCH_SKIP:-scrot,maim,ksnip,flameshot-nodaemon}" "$@" || status=$?

echo
echo "Dornak with the overlay open, all its processes (median of the runs, MiB):"
for size in $(awk '{print $1}' "$MEMORY" | sort -u); do
  awk -v s="$size" '$1 == s {print $2}' "$MEMORY" | sort -n |
    awk -v s="$size" '{a[NR] = $1} END {printf "  %s: %.0f MiB median over %d runs (%.0f to %.0f)\n", s,
      a[int((NR + 1) / 2)] / 1024, NR, a[1] / 1024, a[NR] / 1024}'
done
echo "Compare with \"flameshot gui peak RSS (daemon up)\" plus the daemon's peak above."
exit "$status"
