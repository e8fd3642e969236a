#!/usr/bin/env bash
# Recognises every sample picture through localocr's Tesseract engine (HTTPS, as the desktop
# program uploads) and through the tesseract command line with the same
# languages, and prints the mean time of each per picture and their ratio.
#
#   bench/localocr_vs_tesseract.sh [path/to/localocr] [runs]
#
# localocr is started here on free loopback ports with a throw-away state
# folder and one worker, and warmed up first: its engine stays loaded between
# requests, while the command line loads the models on every run.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/localocr.sh"
BIN=${1:-$ROOT/build/service/localocr}
RUNS=${2:-5}
SAMPLES=$ROOT/samples
LANGS=chi_sim+eng

for tool in curl tesseract python3; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "no localocr at $BIN (give its path as the first argument)" >&2; exit 1; }


start_localocr "$BIN" "$WORK/state" --engine tesseract --http 0 --https 0 --workers 1
HTTPS_PORT=$localocr_https
BASE=https://127.0.0.1:$HTTPS_PORT
CURL="curl -s --cacert $WORK/state/cert.pem --max-time 120"

CREDS=$($CURL "$BASE/bdocr/getapi.asp?mark=bdocr")
ID=$(printf '%s' "$CREDS" | sed 's/^!=!APIKey!=!\([^!]*\)!=!SecretKey!=!\([^!]*\).*$/\1/')
SECRET=$(printf '%s' "$CREDS" | sed 's/^!=!APIKey!=!\([^!]*\)!=!SecretKey!=!\([^!]*\).*$/\2/')
TOKEN=$($CURL "$BASE/oauth/2.0/token?grant_type=client_credentials&client_id=$ID&client_secret=$SECRET" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["access_token"])')
OCR="$BASE/rest/2.0/ocr/v1/general_basic?access_token=$TOKEN"

# The upload body as the desktop program sends it: Base64, then percent-encoded.
form() {
  python3 -c 'import base64, sys, urllib.parse
sys.stdout.write("image=" + urllib.parse.quote(base64.b64encode(open(sys.argv[1], "rb").read()).decode(), safe=""))' "$1" >"$WORK/form"
}

now() { date +%s.%N; }

# Warm-up: the first request loads the engine.
form "$SAMPLES/receipt.jpg"
$CURL -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$WORK/form" "$OCR" >/dev/null

echo "runs per picture: $RUNS; languages: $LANGS; OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-unset} for the command line"
printf '%-14s %12s %14s %8s\n' picture "localocr(s)" "tesseract(s)" ratio
for picture in "$SAMPLES"/*.jpg "$SAMPLES"/*.bmp "$SAMPLES"/*.png; do
  [ -f "$picture" ] || continue
  form "$picture"
  service_total=0
  cli_total=0
  n=0
  while [ $n -lt "$RUNS" ]; do
    t=$($CURL -o "$WORK/reply" -w '%{time_total}' \
      -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$WORK/form" "$OCR")
    grep -q '"words_result"' "$WORK/reply" || { echo "localocr failed on $picture:" >&2; cat "$WORK/reply" >&2; exit 1; }
    service_total=$(python3 -c "print($service_total + $t)")
    start=$(now)
    tesseract "$picture" - -l $LANGS >/dev/null 2>&1
    end=$(now)
    cli_total=$(python3 -c "print($cli_total + $end - $start)")
    n=$((n + 1))
  done
  python3 -c "
s = $service_total / $RUNS; c = $cli_total / $RUNS
print('%-14s %12.3f %14.3f %7.2fx' % ('$(basename "$picture")', s, c, c / s))"
done
