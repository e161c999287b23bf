#!/usr/bin/env bash
# Draws the entry page's lamp parts, the account pages' backdrop and the icon raster files with
# ImageMagick. Deterministic; run again after changing a drawing and commit the output in public/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=public/stage-spotlight
mkdir -p "$out"

# Twice the size they are shown at, for sharp edges on dense screens.
convert -size 208x52 xc:none \
  -fill "#1d2130" -stroke "#4a5168" -strokewidth 2 -draw "roundrectangle 2,2 205,49 14,14" \
  -fill "#5b6380" -stroke none -draw "roundrectangle 84,40 124,52 4,4" \
  -define webp:lossless=true "$out/mount.webp"

convert -size 50x176 xc:none \
  \( -size 34x172 gradient:"#6b7390-#2c3142" -rotate 90 -resize 34x172\! \) -geometry +8+2 -composite \
  -fill none -stroke "#8a93b0" -strokewidth 2 -draw "roundrectangle 8,2 41,173 16,16" \
  -define webp:lossless=true "$out/link.webp"

convert -size 68x86 xc:none \
  -fill "#252a3a" -stroke "#7a839f" -strokewidth 3 -draw "ellipse 34,43 30,38 0,360" \
  -fill "#121521" -stroke "#5a6280" -strokewidth 2 -draw "ellipse 34,43 12,15 0,360" \
  -define webp:lossless=true "$out/bearing.webp"

convert -size 96x120 xc:none \
  -fill "#2a2f40" -stroke "#8a93b0" -strokewidth 2 -draw "polygon 34,4 62,4 92,108 4,108" \
  -fill "#fff7e0" -stroke "#fde68a" -strokewidth 2 -draw "ellipse 48,110 44,8 0,360" \
  -define webp:lossless=true "$out/head.webp"

convert -size 480x300 -seed 17 plasma:"#1e3a8a-#9d174d" -blur 0x6 \
  \( -size 480x300 radial-gradient:"#f97316-none" \) -compose screen -composite \
  -strip -colors 96 public/landing-bg.png

convert -background none -density 256 public/icon.svg -resize 256x256 \
  -define icon:auto-resize=256,64,32,16 public/favicon.ico
