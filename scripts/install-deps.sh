#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test Dornak.
# Safe to run twice: apt-get skips what is there, npm ci only follows the lock file.
#   scripts/install-deps.sh [--peers]    --peers: also the benchmarks' peers (Flameshot, ksnip,
#                                        scrot, maim), which nothing else needs
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git libgtest-dev libgmock-dev clang-format
  # core libraries
  libexpected-dev libfmt-dev nlohmann-json3-dev rapidjson-dev libbrotli-dev
  # web-view shell (the status-bar item speaks D-Bus through GLib)
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  # X11: displays, windows, still capture, cursor, hot keys, synthetic keys
  libx11-dev libxdamage-dev libx11-xcb-dev libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xfixes0-dev
  libxcb-ewmh-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-xtest0-dev libxcb-keysyms1-dev libxcb-util-dev libxtst-dev
  # images
  libpng-dev libjpeg62-turbo-dev libturbojpeg0-dev libtiff-dev libgdk-pixbuf-2.0-dev zlib1g-dev
  # images: the gdk-pixbuf loaders that read WebP and HEIC at run time
  webp-pixbuf-loader heif-gdk-pixbuf
  # recognition
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-deu tesseract-ocr-eng libzxing-dev
  # recording
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libx264-dev
  # updater
  libcurl4-openssl-dev libsodium-dev libarchive-dev minisign openssl ca-certificates
  # updater tests: the local HTTPS server
  python3
  # desktop tests: display, window manager, session bus, tools that inspect results
  xvfb xauth openbox dbus dbus-x11 xdotool xclip x11-utils x11-xserver-utils xserver-xorg-video-dummy x11-xkb-utils
  ffmpeg attr dunst imagemagick chromium fonts-dejavu-core policykit-1
  # the transparent windows under a compositor
  picom
  # user scenarios: the panel's stand-in and a text window of another program
  python3-gi gir1.2-gtk-3.0
)

# The benchmarks' peers: what people use today, timed beside Dornak.
[ "${1:-}" = "--peers" ] && PACKAGES+=(flameshot ksnip scrot maim)

# Node.js comes with the machine image (20 or newer); Debian's own is only a fallback.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

(cd frontend && npm ci --no-audit --no-fund)
