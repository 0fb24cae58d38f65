#!/usr/bin/env bash
# Full screen to a PNG file and the clipboard, against scrot, in one run:
#   bash bench/delivery-bench.sh [-n N] [--sizes 1080,5k]
#
# Dornak runs with afterCapture {copy, save} (nothing shown) on the synthetic desktop of
# ../shared/bench/peer-bench.sh (or $PEER_BENCH). Each run, file_marker presses the full-screen hot
# key and maps a marker window the moment the new file in the save folder is written and closed;
# the harness times from the trigger's start to that map. scrot writes a PNG of the same screen in
# the same session. Printed: both medians and their ratio per screen size.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# The shared harness beside the checkout (main) or beside the folder of worktrees.
if [ -z "${PEER_BENCH:-}" ]; then
  for candidate in "$ROOT/../shared/bench/peer-bench.sh" "$ROOT/../../shared/bench/peer-bench.sh"; do
    [ -f "$candidate" ] && { PEER_BENCH=$candidate; break; }
  done
fi
[ -f "${PEER_BENCH:-}" ] || { echo "peer-bench.sh not found (set PEER_BENCH)" >&2; exit 1; }

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j8 --target dornak file_marker >/dev/null

BIN=$ROOT/build-bench/src/app/dornak
MARK=$ROOT/build-bench/bench/file_marker
RAW=$(mktemp /tmp/dornak-delivery-bench-XXXXXX.tsv)
trap 'rm -f "$RAW"' EXIT

# Settings in the private configuration folder the harness gives each size; the save folder is
# created first, so the marker can watch it.
export DORNAK_START="mkdir -p \"\$XDG_CONFIG_HOME/org.dornak.Dornak\" \"\$HOME/Aufnahmen\" &&
  printf '{\"afterCapture\":{\"show\":false,\"copy\":true,\"save\":true},\"saveFolder\":\"%s\",\"welcomeShown\":true,\"permissionEpoch\":1,\"autoUpdateCheck\":false}' \"\$HOME/Aufnahmen\" \
    > \"\$XDG_CONFIG_HOME/org.dornak.Dornak/settings.json\" && exec $BIN"
export DORNAK_READY="grep -q 'Kürzel\\|gestartet' \"\$XDG_STATE_HOME/org.dornak.Dornak/Dornak.log\" 2>/dev/null && sleep 3"
export DORNAK_TRIGGER="$MARK \"\$HOME/Aufnahmen\" Control_L Shift_L 1"
export DORNAK_WAIT_WINDOW='^dornak-datei-fertig$'
export DORNAK_CANCEL=true
export DORNAK_QUIET_MS=150
export DORNAK_LABEL=dornak-file

bash "$PEER_BENCH" --skip maim,flameshot,flameshot-nodaemon,ksnip -o "$RAW" "$@"

echo
echo "full screen to a PNG file (+ clipboard): Dornak trigger -> file complete / scrot -o f.png (medians)"
awk -F'\t' '
  $4 != "w" && $2 == "scrot" && $3 == "wall_ms" { s[$1] = s[$1] " " $5 }
  $4 != "w" && $2 == "dornak-file" && $3 == "map_ms" { d[$1] = d[$1] " " $5 }
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n == 0 ? -1 : (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  END {
    for (size in s) {
      ms = median(s[size]); md = median(d[size])
      if (ms > 0 && md > 0) printf "  %-10s dornak %7.1f ms   scrot %7.1f ms   ratio %.2f\n", size, md, ms, md / ms
      else printf "  %-10s incomplete (dornak %s, scrot %s)\n", size, md, ms
    }
  }' "$RAW"
