#!/usr/bin/env bash
# localocr's memory under a burst: N recognitions at once of one large picture (default 30 of
# a 2600x2600 JPEG made from the prose sample), with the service's resident memory sampled from
# /proc/PID/status. Prints the peak (VmHWM), the resident memory 5 s after the last reply, and
# how the replies went (recognised, busy, other).
#
#   bench/burst_memory.sh [localocr binary] [recognitions] [workers]
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/localocr.sh"
BINARY=${1:-$ROOT/build/service/localocr}
COUNT=${2:-30}
WORKERS=${3:-2}

convert "$ROOT/samples/prose.jpg" -resize '2600x2600!' -quality 90 "$WORK/big.jpg"
base64 -w0 "$WORK/big.jpg" > "$WORK/big.b64"

start_localocr "$BINARY" "$WORK/state" --http 0 --https 0 --workers "$WORKERS"
value() { sed -n "s/^$1=//p" "$WORK/state/credentials"; }
token=$(curl -s "http://127.0.0.1:$localocr_http/oauth/2.0/token?grant_type=client_credentials&client_id=$(value client_id)&client_secret=$(value client_secret)" \
  | sed -n 's/.*"access_token": "\([^"]*\)".*/\1/p')

rss() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$localocr_pid/status"; }
before=$(rss VmRSS)
start=$(date +%s.%N)
for i in $(seq 1 "$COUNT"); do
  curl -s --max-time 600 --data-urlencode "image@$WORK/big.b64" \
    "http://127.0.0.1:$localocr_http/rest/2.0/ocr/v1/general_basic?access_token=$token" \
    > "$WORK/reply.$i" &
done
wait $(jobs -p | grep -v "^$localocr_pid$") 2>/dev/null || true
took=$(echo "$(date +%s.%N) - $start" | bc)
sleep 5
after=$(rss VmRSS)
peak=$(rss VmHWM)
recognised=$(grep -l '"words_result"' "$WORK"/reply.* | wc -l)
busy=$(grep -l '"error_code": 18' "$WORK"/reply.* | wc -l)
echo "picture: 2600x2600 JPEG, $(stat -c %s "$WORK/big.jpg") bytes; $COUNT at once, $WORKERS workers"
echo "replies: $recognised recognised, $busy busy (error 18), $((COUNT - recognised - busy)) other; ${took} s"
echo "resident memory: before $((before / 1024)) MiB, peak $((peak / 1024)) MiB, 5 s after the burst $((after / 1024)) MiB"
