#!/usr/bin/env bash
# Batch throughput of the program against localocr: pictures recognised per second end to end
# (start-up, token, uploads, files), with the service running 1 worker and one batch run, then
# 2 workers and two batch runs side by side (each run uploads one picture at a time).
#
#   bench/batch_throughput.sh [build dir] [pictures per run]
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/localocr.sh"
BUILD=${1:-$ROOT/build}
COUNT=${2:-12}

start_service() { # workers
  start_localocr "$BUILD/service/localocr" "$WORK/state" --http 0 --https 0 --workers "$1"
  write_localocr_settings "$WORK/app/vuzuz.ini" "$localocr_http" "$localocr_https" "$WORK/state"
}

# Without the cached token every measurement includes fetching one.
stop_service() { stop_localocr; rm -f "$WORK/app/qzdocstoken.dat"; }

make_run() { # folder
  mkdir -p "$1"
  i=0
  for picture in receipt.jpg prose.jpg sign.bmp; do cp "$ROOT/samples/$picture" "$1/"; done
  : >"$1/filelist"
  while [ $i -lt "$COUNT" ]; do
    for picture in receipt.jpg prose.jpg sign.bmp; do
      [ $i -lt "$COUNT" ] && echo "$picture" >>"$1/filelist"
      i=$((i + 1))
    done
  done
}

run_batch() { # folder
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$WORK/config" LC_ALL=C.UTF-8 \
    "$WORK/app/molanocr" "!=!datapath!=!$1/" 2>/dev/null
  if grep -q error_code "$1/合集.txt"; then echo "the service refused a picture:" >&2; cat "$1/合集.txt" >&2; exit 1; fi
}

mkdir -p "$WORK/app"
cp "$BUILD/app/molanocr" "$WORK/app/"
make_run "$WORK/a"
make_run "$WORK/b"

start_service 1
begin=$(date +%s.%N)
run_batch "$WORK/a"
end=$(date +%s.%N)
stop_service
one=$(awk "BEGIN { print $COUNT / ($end - $begin) }")
printf '1 worker, 1 run:  %d pictures in %.2f s: %.2f pictures/s\n' "$COUNT" "$(awk "BEGIN { print $end - $begin }")" "$one"

start_service 2
begin=$(date +%s.%N)
run_batch "$WORK/a" &
first=$!
run_batch "$WORK/b"
wait $first
end=$(date +%s.%N)
stop_service
two=$(awk "BEGIN { print 2 * $COUNT / ($end - $begin) }")
printf '2 workers, 2 runs: %d pictures in %.2f s: %.2f pictures/s (%.2fx)\n' "$((2 * COUNT))" \
  "$(awk "BEGIN { print $end - $begin }")" "$two" "$(awk "BEGIN { print $two / $one }")"
