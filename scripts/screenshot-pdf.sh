#!/usr/bin/env bash
# Makes docs/searchable-pdf.png: a searchable PDF written by `molanocr --pdf` from a sample picture
# through the local OCR service, opened in MuPDF on a virtual display, with a search hit and a
# selected Chinese line showing where the invisible text lies.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
molan_install_packages xdotool "${molan_screenshot_packages[@]}"
molan_build build
molan_fetch_ppocr

work=$(mktemp -d)
display=:96
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

start_localocr build/service/localocr "$work/state" --http 0 --https 0
pids+=("$localocr_pid")
cp build/app/molanocr "$work/"
write_localocr_settings "$work/vuzuz.ini" "$localocr_http" "$localocr_https" "$work/state"
XDG_CONFIG_HOME="$work/config" "$work/molanocr" --pdf "$work/prose.pdf" samples/prose.jpg

Xvfb "$display" -screen 0 900x600x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
# MuPDF's X11 viewer (the GL one needs a GPU); the page at 100 dpi.
/usr/lib/mupdf/mupdf-x11 -r 100 "$work/prose.pdf" &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --class mupdf | head -n 1)
sleep 1
# A search for a word, then a Chinese line selected with the right button (which copies it).
xdotool key --window "$window" slash
xdotool type --window "$window" --delay 30 "river"
xdotool key --window "$window" Return
sleep 1
xdotool mousemove --window "$window" 25 222 mousedown 3 mousemove --window "$window" 200 240 \
  mousemove --window "$window" 330 252 mouseup 3
sleep 0.5
mkdir -p docs
import -window "$window" "$work/shot.png"
/usr/bin/convert "$work/shot.png" -colors 64 docs/searchable-pdf.png
echo "docs/searchable-pdf.png written"
