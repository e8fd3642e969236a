#!/usr/bin/env bash
# The stack's front, deploy/haproxy/haproxy.cfg as it is but for its replicas (one localocr here,
# in place of the swarm's DNS) and its ports, against slow and greedy clients on loopback
# (haproxy_front.py).
#   haproxy_test.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
command -v haproxy >/dev/null || { echo "haproxy is missing (scripts/packages.sh)" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/service/localocr" --engine tesseract --http 0 --https 0 --state "$work/state" \
  >"$work/banner" 2>"$work/log" &
pids+=($!)
for _ in $(seq 1 600); do grep -q '^ready$' "$work/banner" && break; sleep 0.1; done
grep -q '^ready$' "$work/banner" || { cat "$work/log" >&2; exit 1; }
http=$(sed -n 's/^http: .*:\([0-9]*\)$/\1/p' "$work/banner")
https=$(sed -n 's/^https: .*:\([0-9]*\)$/\1/p' "$work/banner")
read -r plain tls < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

sed -e "s/^  bind :8780$/  bind 127.0.0.1:$plain/" -e "s/^  bind :8743$/  bind 127.0.0.1:$tls/" \
  -e "s/^  server-template localocr 8 tasks.localocr:8780$/  server localocr 127.0.0.1:$http/" \
  -e "s/^  server-template localocr 8 tasks.localocr:8743$/  server localocr 127.0.0.1:$https/" \
  -e "s/ check port 8780 resolvers docker init-addr none$/ check port $http/" \
  -e "s/ check resolvers docker init-addr none$/ check/" \
  -e '/^resolvers docker$/,/^$/d' \
  "$source_dir/deploy/haproxy/haproxy.cfg" >"$work/haproxy.cfg"
grep -q "server localocr 127.0.0.1:$https" "$work/haproxy.cfg" &&
  ! grep -v '^ *#' "$work/haproxy.cfg" | grep -q "tasks.localocr\|resolvers" ||
  { echo "the configuration's replica lines were not found:" >&2; cat "$work/haproxy.cfg" >&2; exit 1; }
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  curl -fsS -m 2 -o /dev/null "http://127.0.0.1:$plain/healthz" 2>/dev/null && break
  sleep 0.2
done
python3 "$source_dir/tests/deploy/haproxy_front.py" --plain "$plain" --tls "$tls" \
  --cafile "$work/state/cert.pem" || { tail -20 "$work/haproxy.log" >&2; exit 1; }
