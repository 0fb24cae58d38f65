#!/usr/bin/env bash
# Puts Dornak into the desktop's application menu: the launcher org.dornak.Dornak.desktop into
# $XDG_DATA_HOME/applications and the icon into the hicolor theme, both for this user. Run it from
# the installed Dornak folder (it starts the program that lies beside it):
#
#   ./install-desktop-entry.sh
set -euo pipefail
folder="$(cd "$(dirname "$0")" && pwd)"
program="$folder/dornak"
id="org.dornak.Dornak"
data="${XDG_DATA_HOME:-}"
[ -n "$data" ] || data="$HOME/.local/share"
case "$data" in /*) ;; *) data="$HOME/.local/share" ;; esac

if [ ! -x "$program" ]; then
  echo "install-desktop-entry.sh: $program fehlt oder ist nicht ausführbar" >&2
  exit 1
fi
case "$program" in
  *$'\n'*|*$'\r'*) echo "install-desktop-entry.sh: der Ordnerpfad enthält einen Zeilenumbruch" >&2; exit 1 ;;
esac

# One Exec argument by the Desktop Entry rules: quoted when it holds a reserved character, with
# ", `, $ and \ escaped inside the quotes; % doubled; then a backslash doubled as in every string value.
exec_argument() {
  local value="$1" quoted=0
  case "$value" in
    *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`]*) quoted=1 ;;
  esac
  if [ "$quoted" = 1 ]; then
    value="$(printf '%s' "$value" | sed -e 's/[\\"`$]/\\&/g')"
  fi
  value="${value//%/%%}"
  value="${value//\\/\\\\}"
  if [ "$quoted" = 1 ]; then value="\"$value\""; fi
  printf '%s' "$value"
}

applications="$data/applications"
icons="$data/icons/hicolor/256x256/apps"
mkdir -p "$applications" "$icons"

# Written beside the target and renamed over it, so a launcher never reads half an entry.
entry="$applications/$id.desktop"
exec_line="Exec=$(exec_argument "$program") %F"
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf '%s\n' "$exec_line" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$folder/$id.desktop" > "$entry.tmp"
mv -f "$entry.tmp" "$entry"

install -m 0644 "$folder/$id.png" "$icons/$id.png.tmp"
mv -f "$icons/$id.png.tmp" "$icons/$id.png"

# Caches of the menu and the icon theme, where the desktop keeps them.
command -v update-desktop-database >/dev/null && update-desktop-database -q "$applications" || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$data/icons/hicolor" || true
echo "Dornak steht jetzt im Anwendungsmenü ($entry)."
