#!/usr/bin/env bash
# A folder through `molanocr --text` against localocr with 2 workers: the run's wall time against
# the sum of the recognition times the service logged for its uploads, for --jobs 1 (one upload at
# a time) and the default (--jobs 2), the two runs interleaved, ROUNDS rounds, medians. Below 1 the
# uploads overlapped; one at a time the ratio is a little above 1 (reading, encoding, the token).
#
#   bench/folder_run.sh [build dir] [pictures, default 12] [rounds, default 3]
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/localocr.sh"
BUILD=${1:-$ROOT/build}
COUNT=${2:-12}
ROUNDS=${3:-3}

mkdir -p "$WORK/app" "$WORK/pictures"
cp "$BUILD/app/molanocr" "$WORK/app/"
# 1600x900 pictures of 12 English lines each, every one different.
WORDS=(report meeting library network password office train backup quarterly button window
  morning evening station platform patience support shipped restored continue remember midnight)
for i in $(seq -w 1 "$COUNT"); do
  args=()
  for line in $(seq 0 11); do
    text=""
    for w in $(seq 0 7); do text+="${WORDS[$(( (10#$i * 7 + line * 5 + w * 3) % ${#WORDS[@]} ))]} "; done
    args+=(-draw "text 60,$((60 + line * 70)) '$text'")
  done
  /usr/bin/convert -size 1600x900 xc:white -fill black -font DejaVu-Sans -pointsize 40 "${args[@]}" \
    "$WORK/pictures/p$i.png"
done

start_localocr "$BUILD/service/localocr" "$WORK/state" --http 0 --https 0 --workers 2
write_localocr_settings "$WORK/app/vuzuz.ini" "$localocr_http" "$localocr_https" "$WORK/state"

# Prints "wall sum" in seconds for one run with the given --jobs.
one_run() { # jobs
  local before begin end
  before=$(wc -l <"$WORK/state.banner")
  begin=$(date +%s.%N)
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$WORK/config" LC_ALL=C.UTF-8 \
    "$WORK/app/molanocr" --text --jobs "$1" "$WORK"/pictures/*.png >"$WORK/out" 2>"$WORK/err" ||
    { echo "the run failed:" >&2; cat "$WORK/err" >&2; exit 1; }
  end=$(date +%s.%N)
  [ "$(grep -c '^==> ' "$WORK/out")" -eq "$COUNT" ] || { echo "texts missing:" >&2; cat "$WORK/out" >&2; exit 1; }
  # The service logs each request on standard output, its time last ("1234ms").
  tail -n +"$((before + 1))" "$WORK/state.banner" | grep ' POST /rest/2.0/ocr/v1/general_basic ' |
    awk -v wall="$(awk "BEGIN { print $end - $begin }")" '{ sub("ms", "", $NF); sum += $NF / 1000 }
      END { printf "%.2f %.2f\n", wall, sum }'
}

one_run 2 >/dev/null # the token, the engines of both workers
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $COUNT pictures, $ROUNDS rounds"
for r in $(seq "$ROUNDS"); do
  echo "1 $(one_run 1)"
  echo "2 $(one_run 2)"
done | awk '{ wall[$1, ++n[$1]] = $2; sum[$1, n[$1]] = $3; ratio[$1, n[$1]] = $2 / $3 }
  function median(a, j, k,   v, i, m, t) { m = n[j]; for (i = 1; i <= m; i++) v[i] = a[j, i]
    for (i = 1; i <= m; i++) for (k = i + 1; k <= m; k++) if (v[k] < v[i]) { t = v[i]; v[i] = v[k]; v[k] = t }
    return v[int((m + 1) / 2)] }
  END { printf "| --jobs | wall s | sum of logged recognition s | wall / sum |\n|---|---|---|---|\n"
    for (j = 1; j <= 2; j++) printf "| %d | %.1f | %.1f | %.2f |\n", j, median(wall, j), median(sum, j), median(ratio, j) }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
