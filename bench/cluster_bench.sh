#!/usr/bin/env bash
# Recognitions per second and median and 99th-percentile latency through the haproxy front for 1, 2
# and 3 localocr replicas of deploy/stack.yml on this machine, and the memory of each replica after
# the load. Runs a Docker daemon and swarm of its own as the cluster test does (root).
#   bench/cluster_bench.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
seconds=${2:-40}
connections=${3:-6}
source "$source_dir/scripts/packages.sh"
source "$source_dir/deploy/cluster.sh"
trap cluster_cleanup EXIT
cluster_start "$(mktemp -d /tmp/localocr-bench.XXXXXX)"
cluster_images "$build/service/localocr" "$build/deploy-cache"
cluster_deploy 1
echo "$(nproc) processors; each replica runs 2 workers; $connections connections for $seconds s"
printf '%-9s %8s %10s %8s %8s  %s\n' replicas requests "per second" "median" "p99" "memory per replica"
for replicas in 1 2 3; do
  docker service scale --detach=false "${cluster_stack}_localocr=$replicas" >/dev/null
  cluster_wait_healthy "$replicas"
  cluster_drive --connections "$connections" --seconds 8 >/dev/null # warm-up: models paged in
  summary=$(cluster_drive --connections "$connections" --seconds "$seconds")
  memory=$(docker stats --no-stream --format '{{.MemUsage}}' $(cluster_replicas) | cut -d/ -f1 | tr -d ' ' | paste -sd' ')
  python3 - "$summary" "$replicas" "$memory" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
print(f"{sys.argv[2]:<9} {s['ok']:>8} {s['requests_per_second']:>10} {s['median_ms']:>6}ms {s['p99_ms']:>6}ms  {sys.argv[3]}"
      + (f"  ({s['failed']} failed)" if s['failed'] else ""))
PY
done
