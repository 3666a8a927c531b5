#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quillbay need.
# Only apt-get runs with sudo (and not even that when already root); nothing else is elevated.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libbrotli-dev libpng-dev nlohmann-json3-dev libyaml-dev libssl-dev libicu-dev
  libcpp-httplib-dev
  libpulse-dev pulseaudio pulseaudio-utils
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  flite sox ffmpeg
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-pulseaudio
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  xvfb xauth webkit2gtk-driver xdotool imagemagick python3 libx11-dev
  procps util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "Node.js 20 and npm are expected on this machine (they are not installed from Debian)." >&2
  exit 1
fi
