#!/usr/bin/env bash
# localocr as replicas behind haproxy on a one-node Docker swarm of its own, under load:
# every recognition answered correctly, both replicas serving with one token, a third taking
# requests once scaled, and a replica killed during load costing no more than the requests it
# had in flight. Skipped (exit 77, with the reason) only where Docker cannot run.
#   cluster_test.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "the cluster test runs its own dockerd, which needs root"
for tool in dockerd docker mmdebstrap unshare nsenter python3 curl; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/packages.sh: molan_cluster_packages)"
done
source "$source_dir/scripts/packages.sh"
source "$source_dir/deploy/cluster.sh"
[ -f "$(molan_ppocr_dir)/fetched" ] || fail "PP-OCR's files are not fetched (scripts/ppocr.sh)"

trap cluster_cleanup EXIT
cluster_start "$(mktemp -d /tmp/localocr-cluster.XXXXXX)" ||
  skip "dockerd does not run on this machine (its log is above)"
cluster_images "$build/service/localocr" "$build/deploy-cache" || fail "the images did not build"
cluster_deploy 2 || fail "the stack was not deployed"
cluster_log "waiting for 2 healthy replicas"
cluster_wait_healthy 2 || fail "the replicas did not become healthy"

ocr=/rest/2.0/ocr/v1/general_basic

# The metrics stay with the replicas: the front does not publish them.
status=$(cluster_in_net curl -s -m 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:8780/metrics)
[ "$status" = 404 ] || fail "the front publishes /metrics (status $status)"
summary_field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

cluster_log "load on 2 replicas"
summary=$(cluster_drive --connections 4 --seconds 25)
echo "$summary"
[ "$(summary_field "$summary" failed)" -eq 0 ] || fail "requests failed on 2 healthy replicas"
[ "$(summary_field "$summary" ok)" -ge 8 ] || fail "too few recognitions answered"
first=$(cluster_replicas)
issued=0
for replica in $first; do
  served=$(cluster_metric "$replica" "$ocr")
  tokens=$(cluster_metric "$replica" /oauth/2.0/token)
  echo "replica $replica: $served recognitions, $tokens tokens issued"
  [ "$served" -gt 0 ] || fail "replica $replica served no recognition"
  issued=$((issued + tokens))
done
# One token for the whole run, every recognition checked: the replica that did not issue it
# accepted it.
[ "$issued" -eq 1 ] || fail "expected one token issued in all, not $issued"

cluster_log "scaling to 3"
timeout 180 docker service scale --detach=false "${cluster_stack}_localocr=3" >/dev/null ||
  fail "scaling to 3 did not finish"
cluster_wait_healthy 3 || fail "the third replica did not become healthy"
summary=$(cluster_drive --connections 6 --seconds 20)
echo "$summary"
[ "$(summary_field "$summary" failed)" -eq 0 ] || fail "requests failed on 3 healthy replicas"
third=$(cluster_replicas | grep -vxF "$first" || true)
[ "$(echo "$third" | grep -c .)" -eq 1 ] || fail "expected one new replica, found: $third"
served=$(cluster_metric "$third" "$ocr")
echo "new replica $third: $served recognitions"
[ "$served" -gt 0 ] || fail "the third replica took no requests"

cluster_log "killing a replica during load"
kill_file="$cluster_work/killed"
cluster_drive --connections 6 --seconds 30 --kill-file "$kill_file" >"$cluster_work/kill.json" &
driver=$!
sleep 12
victim=$(cluster_replicas | head -1)
echo "replica $victim had $(docker exec -e LOCALOCR_HTTP_PORT=8781 "$victim" localocr-get /metrics |
  awk '/^localocr_recognitions_in_flight / { print $2 }') recognitions in flight"
date +%s.%N >"$kill_file"
docker kill "$victim" >/dev/null
date +%s.%N >>"$kill_file"
wait "$driver" || fail "the driver failed: $(cat "$cluster_work/kill.json")"
summary=$(cat "$cluster_work/kill.json")
echo "$summary"
echo "requests in flight at the kill: $(summary_field "$summary" in_flight_at_kill)," \
  "of which failed: $(summary_field "$summary" failed_in_flight_at_kill)," \
  "failed at any other time: $(summary_field "$summary" failed_otherwise)"
[ "$(summary_field "$summary" failed_otherwise)" -eq 0 ] ||
  fail "requests failed that were not in flight when the replica was killed"
[ "$(summary_field "$summary" ok)" -ge 8 ] || fail "too few recognitions answered around the kill"
cluster_log "passed"
