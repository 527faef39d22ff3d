#!/usr/bin/env bash
# Draws the program icon and writes every size the bundle and the page use.
# Run by hand after changing the drawing (needs ImageMagick); the outputs are checked in.
set -euo pipefail
cd "$(dirname "$0")/.."
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert -size 512x512 xc:none \
  -fill '#0f766e' -draw 'roundrectangle 24,24 488,488 96,96' \
  -stroke white -strokewidth 56 -fill none -draw "stroke-linejoin round" -draw "stroke-linecap round" \
  -draw 'line 148,150 364,150' -draw 'line 364,150 148,362' -draw 'line 148,362 364,362' \
  PNG32:"$master"
convert "$master" -resize 32x32 PNG32:icons/32x32.png
convert "$master" -resize 128x128 PNG32:icons/128x128.png
convert "$master" -resize 256x256 PNG32:icons/128x128@2x.png
convert "$master" -resize 256x256 PNG32:ui/public/icon.png
convert "$master" -define icon:auto-resize=256,128,64,48,32,16 icons/icon.ico
# icns: the magic, the total length, then (type, length, PNG) entries for 128, 256 and 512 pixels.
python3 - "$master" <<'PY'
import struct, subprocess, sys
entries = b""
for kind, size in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
    png = subprocess.run(["convert", sys.argv[1], "-resize", f"{size}x{size}", "PNG32:-"],
                         check=True, capture_output=True).stdout
    entries += kind + struct.pack(">I", 8 + len(png)) + png
open("icons/icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(entries)) + entries)
PY
