#!/usr/bin/env bash
# Makes docs/installed.png: the installed program on a virtual display, started from its desktop
# entry with a picture to open (as a file manager's "open with" does), after Ctrl+Return recognised
# it through the installed local OCR service.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
molan_install_packages xdotool libglib2.0-bin
molan_build build
# The default engine, PP-OCR: its models from the user's cache (fetched once), handed to the
# service of the temporary home below.
molan_fetch_ppocr
export LOCALOCR_MODELS=$(molan_ppocr_dir)

work=$(mktemp -d)
display=:98
pids=()
# Stops the program, then the display and the service (the reverse of their start).
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A user's home of its own, with the program installed per user.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
prefix=$HOME/.local
cmake --install build --prefix "$prefix" >/dev/null
desktop=$prefix/share/applications/io.github.molanocr.molanocr.desktop

# The service as its user unit starts it, on ports of its own so that a service already running on
# this machine is left alone; the installed settings are pointed at them.
unit_command=$(sed -n 's/^ExecStart=//p' "$prefix/share/systemd/user/localocr.service")
${unit_command//%h/$HOME} --http 28780 --https 28743 >"$work/service.log" 2>&1 &
pids+=($!)
sed -i 's/:8780/:28780/; s/:8743/:28743/' "$prefix/lib/molanocr/vuzuz.ini"
for _ in $(seq 1 100); do grep -q '^ready' "$work/service.log" 2>/dev/null && break; sleep 0.2; done
grep -q '^engine: PP-OCR' "$work/service.log" || { echo "localocr did not start PP-OCR:" >&2; cat "$work/service.log" >&2; exit 1; }

Xvfb "$display" -screen 0 1280x760x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
cp samples/receipt.jpg "$work/"
gio launch "$desktop" "$work/receipt.jpg"
window=$(xdotool search --sync --onlyvisible --class qzdocsocr | head -n 1)
pids+=("$(xdotool getwindowpid "$window")")
sleep 3
xdotool windowfocus --sync "$window"
xdotool key ctrl+Return
sleep 5
xdotool mousemove --window "$window" 300 400
sleep 0.5
mkdir -p docs
import -window "$window" docs/installed.png
echo "docs/installed.png written"
