#!/usr/bin/env bash
# How long `molanocr --text small.png` takes against a running localocr, wall time of the whole
# process: the first run (it fetches and caches a token), then RUNS more with the cached token
# (median, least, most), and the program's own share: the same start with a missing file, which
# ends before any network call.
#
#   bench/text_run.sh [build dir] [runs, default 15]
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/localocr.sh"
BUILD=${1:-$ROOT/build}
RUNS=${2:-15}

mkdir -p "$WORK/app"
cp "$BUILD/app/molanocr" "$WORK/app/"
/usr/bin/convert "$ROOT/samples/sign.bmp" "$WORK/small.png"
start_localocr "$BUILD/service/localocr" "$WORK/state" --http 0 --https 0
write_localocr_settings "$WORK/app/vuzuz.ini" "$localocr_http" "$localocr_https" "$WORK/state"

# Seconds one run takes; the text must come back.
timed() { # file
  local begin end
  begin=$(date +%s.%N)
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$WORK/config" LC_ALL=C.UTF-8 \
    "$WORK/app/molanocr" --text "$1" >"$WORK/out" 2>"$WORK/err" || true
  end=$(date +%s.%N)
  awk "BEGIN { printf \"%.3f\n\", $end - $begin }"
}

stats() { sort -n | awk '{ v[NR] = $1 } END { printf "median %.3f s, least %.3f s, most %.3f s (%d runs)\n", v[int((NR + 1) / 2)], v[1], v[NR], NR }'; }

printf 'first run, token fetched: %s s\n' "$(timed "$WORK/small.png")"
grep -q 'EXIT' "$WORK/out" || { echo "no text came back:" >&2; cat "$WORK/out" "$WORK/err" >&2; exit 1; }
for i in $(seq "$RUNS"); do timed "$WORK/small.png"; done | { printf 'cached token:             '; stats; }
for i in $(seq "$RUNS"); do timed "$WORK/missing.png"; done | { printf 'start-up alone:           '; stats; }
