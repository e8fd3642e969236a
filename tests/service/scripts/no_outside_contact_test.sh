#!/usr/bin/env bash
# localocr asks no resolver for any name: in network and mount namespaces of its own, whose
# only resolver is a logger on 127.0.0.1:53, the service starts, serves a token and one PP-OCR
# recognition, runs 20 s more and stops; the logger must have heard no query from it. A probe
# query made first shows that the logger hears what is asked.
# usage: no_outside_contact_test.sh LOCALOCR PICTURE [MODELS_DIR]
# MODELS_DIR defaults to localocr's own: $LOCALOCR_MODELS, else the cache folder.
# Exits 77 (skipped) where namespaces cannot be made or the PP-OCR files are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$1 picture=$2
models=${3:-${LOCALOCR_MODELS:-${XDG_CACHE_HOME:-$HOME/.cache}/molanocr/ppocr}}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

if [ "${LOCALOCR_IN_NAMESPACE:-}" != 1 ]; then
  for f in libonnxruntime.so.1 ch_PP-OCRv4_det_infer.onnx ch_PP-OCRv4_rec_infer.onnx \
    ppocr_keys_v1.txt; do
    [ -f "$models/$f" ] || skip "the PP-OCR files are not in $models (scripts/ppocr.sh fetches them)"
  done
  command -v python3 >/dev/null || skip "python3 is needed for the resolver logger"
  command -v curl >/dev/null || skip "curl is needed for the requests"
  [ "$(id -u)" -eq 0 ] || skip "making network and mount namespaces needs root"
  unshare -n -m true 2>/dev/null || skip "network and mount namespaces cannot be made here"
  LOCALOCR_IN_NAMESPACE=1 exec unshare -n -m "$0" "$binary" "$picture" "$models"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
echo "nameserver 127.0.0.1" > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

python3 "$here/resolver_logger.py" 127.0.0.1 "$work/queries" > "$work/logger.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do grep -q ready "$work/logger.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/logger.out" || fail "the resolver logger did not start: $(cat "$work/logger.out")"

# The logger hears a lookup made through the system's resolver.
getent ahosts probe.localocr.invalid >/dev/null 2>&1 || true
grep -q "probe.localocr.invalid" "$work/queries" 2>/dev/null \
  || fail "the resolver logger heard no probe query; the test cannot see lookups"
: > "$work/queries"

"$binary" --http 0 --https 0 --state "$work/state" --models "$models" --workers 1 \
  > "$work/banner" 2> "$work/log" &
service=$!
pids+=("$service")
for _ in $(seq 1 600); do grep -q '^ready$' "$work/banner" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready$' "$work/banner" || fail "localocr did not start: $(cat "$work/log")"
grep -q '^engine: PP-OCR' "$work/banner" || fail "PP-OCR does not serve: $(cat "$work/banner")"
port=$(sed -n 's/^http: .*:\([0-9]*\)$/\1/p' "$work/banner")

value() { sed -n "s/^$1=//p" "$work/state/credentials"; }
token=$(curl -s --max-time 10 "http://127.0.0.1:$port/oauth/2.0/token?grant_type=client_credentials&client_id=$(value client_id)&client_secret=$(value client_secret)" \
  | sed -n 's/.*"access_token": "\([^"]*\)".*/\1/p')
[ -n "$token" ] || fail "no access token"
base64 -w0 "$picture" > "$work/picture.b64"
reply=$(curl -s --max-time 60 --data-urlencode "image@$work/picture.b64" \
  "http://127.0.0.1:$port/rest/2.0/ocr/v1/general_basic?access_token=$token")
case $reply in *'"words_result"'*) ;; *) fail "the recognition failed: $reply" ;; esac

sleep 20
kill -TERM "$service"
for _ in $(seq 1 100); do kill -0 "$service" 2>/dev/null || break; sleep 0.1; done
if [ -s "$work/queries" ]; then
  fail "localocr asked the resolver for: $(sort -u "$work/queries" | tr '\n' ' ')"
fi
echo "no query in 20 s after a PP-OCR recognition and the stop"
