#!/usr/bin/env bash
# Makes docs/window.png: the real window on a virtual display, after it recognised a sample picture
# through the local OCR service with its default engine; then docs/capture.png: the capture overlay,
# with a region being dragged over a picture in another window.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
molan_install_packages xdotool
molan_build build
# The default engine, PP-OCR: its models fetched once into the cache, which localocr finds there.
molan_fetch_ppocr

work=$(mktemp -d)
display=:97
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

start_localocr build/service/localocr "$work/state" --http 0 --https 0
pids+=("$localocr_pid")
grep -q '^engine: PP-OCR' "$work/state.banner" || { echo "localocr did not start PP-OCR:" >&2; cat "$work/state.banner" "$work/state.log" >&2; exit 1; }
cp build/app/molanocr samples/receipt.jpg "$work/"
write_localocr_settings "$work/vuzuz.ini" "$localocr_http" "$localocr_https" "$work/state"

Xvfb "$display" -screen 0 1280x760x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
XDG_CONFIG_HOME="$work/config" "$work/molanocr" &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --class qzdocsocr | head -n 1)
sleep 2

# "打开图片", the file name typed into the dialog, then "开始识别".
xdotool mousemove --window "$window" 482 22 click 1
sleep 1.5
xdotool type --delay 20 "$work/receipt.jpg"
xdotool key Return
sleep 1
xdotool mousemove --window "$window" 580 22 click 1
sleep 4
xdotool mousemove --window "$window" 300 400
sleep 0.5
mkdir -p docs
import -window "$window" docs/window.png
echo "docs/window.png written"

# "截图识别" over a receipt and a sign shown in windows of their own on a grey desktop: the window steps aside, the
# overlay comes up, and a region is dragged with the button held while the screen is taken.
/usr/bin/convert -size 64x64 xc:'#5a6e7f' "$work/desktop.png"
display -window root "$work/desktop.png" || true # it sets the background, then ends with 1
display -geometry +90+70 -title receipt samples/receipt.jpg &
pids+=($!)
display -geometry +640+150 -title sign samples/sign.bmp &
pids+=($!)
xdotool search --sync --onlyvisible --name receipt >/dev/null
xdotool search --sync --onlyvisible --name sign >/dev/null
sleep 1
xdotool mousemove --window "$window" 1012 22 click 1
sleep 2
xdotool mousemove 620 170 mousedown 1 mousemove 800 300 mousemove 985 395
sleep 1
import -window root docs/capture.png
echo "docs/capture.png written"
xdotool mouseup 1
