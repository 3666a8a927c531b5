#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quillbay need.
# Only apt-get runs with sudo (and not even that when already root); nothing else is elevated.
# Node.js and npm: the machine's own are used when it has them, and never replaced; a machine
# without them gets Debian's nodejs and npm (Node.js 18 on Debian 12), which the page build takes.
set -euo pipefail

die() {
  echo "$*" >&2
  exit 1
}

# The oldest Node.js the page build and its tests run on (node --import and module.register).
NODE_MIN_MAJOR=18
NODE_MIN_MINOR=19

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
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev clang-tidy-16 clang-format-16
  xvfb xauth webkit2gtk-driver xdotool imagemagick python3 libx11-dev
  procps util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Debian's npm goes only beside Debian's nodejs (or none): next to a Node.js from elsewhere it
# would pull Debian's nodejs in over it.
node_from_debian() {
  local node owner
  node=$(readlink -f "$(command -v node)")
  owner=$(dpkg-query -S "$node" 2>/dev/null | cut -d: -f1) || return 1
  [ "$owner" = nodejs ] || [ "$owner" = libnode108 ] || return 1
  dpkg-query -W -f='${Maintainer}' nodejs 2>/dev/null | grep -qi 'debian'
}
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
elif ! command -v npm >/dev/null 2>&1; then
  if node_from_debian; then
    missing+=(npm)
  else
    die "This machine's Node.js ($(command -v node)) has no npm beside it; install the npm that belongs to that Node.js."
  fi
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
  elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    die "These Debian packages are missing: ${missing[*]}. Installing them needs root: run this script as root once, or install sudo (as root: apt-get install sudo, and add yourself to the group sudo)."
  fi
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

version=$(node -p 'process.versions.node' 2>/dev/null) || die "node does not run: $(command -v node)"
IFS=. read -r major minor _ <<<"$version"
if ((major < NODE_MIN_MAJOR || (major == NODE_MIN_MAJOR && minor < NODE_MIN_MINOR))); then
  die "The page build needs Node.js ${NODE_MIN_MAJOR}.${NODE_MIN_MINOR} or later; this machine's node ($(command -v node)) is ${version}."
fi
