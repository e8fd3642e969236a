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
http=8780
https=8743

started=""
stop_service() { [ -n "$started" ] && kill "$started" 2>/dev/null && wait "$started" 2>/dev/null; true; }
trap stop_service EXIT

# Never a second instance: a localocr already answering on these ports with this state folder's
# certificate is used as it is; anything else on them is reported.
if curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$http/bdocr/getapi.asp?mark=bdocr"; then
  if ! curl -s -o /dev/null --max-time 5 --cacert "$state/cert.pem" \
    "https://127.0.0.1:$https/bdocr/getapi.asp?mark=bdocr"; then
    echo "Port $http answers, but not as the local OCR service of $state on port $https." >&2
    echo "Stop the program on ports $http and $https and run this again." >&2
    exit 1
  fi
  echo "Using the local OCR service already running on ports $http and $https."
else
  start_localocr build/service/localocr "$state" --http "$http" --https "$https"
  started=$localocr_pid
fi

# Point every service at the local one, unless a settings file is already there.
[ -f "$settings" ] || write_localocr_settings "$settings" "$http" "$https" "$state"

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
