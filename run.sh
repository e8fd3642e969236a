#!/usr/bin/env bash
# Installs what is missing, builds, starts the local OCR service and opens the window on it.
# Without a display it runs a batch demo over the sample pictures and prints the recognised text.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
molan_install_packages
molan_fetch_ppocr || echo "PP-OCR could not be fetched: localocr will serve with Tesseract." >&2
molan_build build

program=build/app/molanocr
state="$PWD/build/localocr-state"
settings=build/app/vuzuz.ini

started=""
stop_service() { [ -n "$started" ] && kill "$started" 2>/dev/null && wait "$started" 2>/dev/null; true; }
trap stop_service EXIT

if ! curl -s -o /dev/null --max-time 2 "http://127.0.0.1:8780/bdocr/getapi.asp?mark=bdocr"; then
  build/service/localocr --state "$state" &
  started=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:8780/bdocr/getapi.asp?mark=bdocr" && break
    sleep 0.2
  done
fi

# Point every service at the local one, unless a settings file is already there.
if [ ! -f "$settings" ]; then
  cat > "$settings" <<INI
[server]
ocr=127.0.0.1:8743
oauth=127.0.0.1:8743
api=127.0.0.1:8780
update=127.0.0.1:8780
cafile=$state/cert.pem
INI
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$program"
  exit
fi

echo "No display: recognising the sample pictures in batch mode."
data=$(mktemp -d)
for picture in samples/*.jpg samples/*.bmp; do
  cp "$picture" "$data/"
  basename "$picture" >> "$data/filelist"
done
LC_ALL=C.UTF-8 "$program" "!=!datapath!=!$data/"
echo "---- $data/合集.txt"
cat "$data/合集.txt"
