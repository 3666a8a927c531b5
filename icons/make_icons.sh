#!/usr/bin/env bash
# Draws the application icon (a white quill on an indigo rounded square) and writes it in every
# size the program and its packages use. The outputs are kept in the repository; run this again
# only after changing the drawing; icon.svg is the same picture as a vector image.
# Needs ImageMagick (convert) and python3 (for the .icns file).
set -euo pipefail
cd "$(dirname "$0")"
command -v convert >/dev/null || { echo "make_icons.sh needs ImageMagick's convert" >&2; exit 1; }

master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert -size 1024x1024 xc:none \
  -fill '#4f46e5' -draw 'roundrectangle 64,64 960,960 200,200' \
  -fill white -draw 'translate 540,470 rotate -45 ellipse 0,0 330,120 0,360' \
  -stroke '#4f46e5' -strokewidth 26 -draw 'line 300,720 760,260' \
  -stroke white -strokewidth 40 -draw 'line 230,790 330,690' \
  "$master"

for size in 16 32 128; do
  convert "$master" -resize ${size}x${size} -depth 8 "PNG32:${size}x${size}.png"
done
convert "$master" -resize 256x256 -depth 8 "PNG32:128x128@2x.png"
# Windows icon group: 16, 32 and 128 pixels as 32-bit images, 256 pixels as PNG.
convert 16x16.png 32x32.png 128x128.png 128x128@2x.png icon.ico

# Apple icon file: "icns", total length, then typed PNG entries (ic07 = 128, ic08 = 256).
python3 - <<'PY'
import struct
entries = [(b"ic07", open("128x128.png", "rb").read()), (b"ic08", open("128x128@2x.png", "rb").read())]
body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
