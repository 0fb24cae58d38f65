#!/usr/bin/env bash
# Makes a release of Dornak: builds the program with the release's version and public key,
# lays out the installable folder (the program and its page extension, its installation marker,
# the launcher with its icon and install-desktop-entry.sh), packs it as tar.gz, signs the archive
# with minisign (the trusted comment names the version) and writes the release manifest
# latest.json that the updater reads.
#
#   scripts/release.sh --version 0.4.1 --secret-key release.key --pubkey release.pub \
#     --endpoint https://…/releases/latest/download/latest.json \
#     --url https://…/Dornak-0.4.1-linux-x86_64.tar.gz --out dist/0.4.1 \
#     [--build-dir build-release] [--target dornak] [--notes TEXT] [-- further cmake arguments]
#
# The public key built into the program is the one that belongs to --secret-key (minisign -R);
# --pubkey, when given, must be that same key. The endpoint is named on every run, so that a value
# cached in the build folder by an earlier build can never ship. minisign asks for the key's
# password unless the key was made without one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

version="" secret_key="" pubkey_file="" url="" out="" endpoint="" build_dir="" target="dornak" notes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --secret-key) secret_key="$2"; shift 2 ;;
    --pubkey) pubkey_file="$2"; shift 2 ;;
    --url) url="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --endpoint) endpoint="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --target) target="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "release.sh: unbekannte Angabe $1" >&2; exit 2 ;;
  esac
done
if [ -z "$version" ] || [ -z "$secret_key" ] || [ -z "$url" ] || [ -z "$out" ] || [ -z "$endpoint" ]; then
  echo "release.sh: --version, --secret-key, --endpoint, --url und --out sind nötig" >&2
  exit 2
fi
case "$version" in v*) echo "release.sh: die Version ohne führendes v angeben" >&2; exit 2 ;; esac
# A full semantic version (major.minor.patch, optionally -pre and +build), as the updater compares it.
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
if ! [[ "$version" =~ $semver ]]; then
  echo "release.sh: $version ist keine vollständige Version (etwa 0.4.1)" >&2
  exit 2
fi
case "$endpoint" in
  https://*) ;;
  *) echo "release.sh: der Endpunkt muss mit https:// beginnen" >&2; exit 2 ;;
esac
build_dir="${build_dir:-$root/build-release}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# The public key that belongs to the secret key, Base64 of the whole key file, as the program carries it.
pub_file="$out/minisign.pub"
minisign -R -s "$secret_key" -p "$pub_file" >/dev/null
if [ -n "$pubkey_file" ] && [ "$(tail -n 1 "$pubkey_file")" != "$(tail -n 1 "$pub_file")" ]; then
  echo "release.sh: $pubkey_file gehört nicht zu $secret_key" >&2
  exit 2
fi
pubkey="$(base64 -w0 < "$pub_file")"

settings=(-DDORNAK_VERSION="$version" -DDORNAK_UPDATER_PUBKEY="$pubkey" -DDORNAK_UPDATER_ENDPOINT="$endpoint")
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${settings[@]}" "$@" >/dev/null
cmake --build "$build_dir" --target "$target" >/dev/null

program="$(find "$build_dir" -type f -name "$target" -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)"
if [ -z "$program" ]; then
  echo "release.sh: das gebaute Programm $target wurde nicht gefunden" >&2
  exit 1
fi

# The installable folder: the program beside the marker that lets the updater replace the folder.
folder="$out/Dornak"
rm -rf "$folder"
mkdir -p "$folder"
install -m 0755 "$program" "$folder/$target"
# The web process extension that hands the overlay its frozen images from shared memory, in the
# folder beside the program where the shell looks for it (without it the overlay works more slowly).
extension="$(dirname "$program")/page-extension/libdornak-page.so"
if [ -f "$extension" ]; then install -D -m 0644 "$extension" "$folder/page-extension/libdornak-page.so"; fi
printf 'Dornak %s\n' "$version" > "$folder/.dornak-install"
# The launcher, its icon and the command that puts both into the user's application menu.
install -m 0644 "$root/packaging/linux/org.dornak.Dornak.desktop" "$folder/org.dornak.Dornak.desktop"
install -m 0644 "$root/frontend/public/icon.png" "$folder/org.dornak.Dornak.png"
install -m 0755 "$root/packaging/linux/install-desktop-entry.sh" "$folder/install-desktop-entry.sh"

arch="$(uname -m)"
archive_name="Dornak-$version-linux-$arch.tar.gz"
archive="$out/$archive_name"
tar --owner=0 --group=0 --numeric-owner -czf "$archive" -C "$out" Dornak

signature="$archive.sig"
rm -f "$signature"
trusted="timestamp:$(date +%s)"$'\t'"file:$archive_name"$'\t'"version:$version"
minisign -S -s "$secret_key" -t "$trusted" -x "$signature" -m "$archive" >/dev/null

python3 - "$out/latest.json" "$version" "$notes" "$url" "$signature" "$arch" <<'PY'
import base64, datetime, json, sys
path, version, notes, url, signature, arch = sys.argv[1:]
with open(signature, "rb") as f:
    sig = base64.b64encode(f.read()).decode()
entry = {"url": url, "signature": sig}
manifest = {
    "version": version,
    "notes": notes or None,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat(),
    "platforms": {"linux-%s-app" % arch: entry, "linux-%s" % arch: entry},
}
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
echo "$archive"
