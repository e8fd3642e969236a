# Sourced by tests/deploy/cluster_test.sh and bench/cluster_bench.sh: a private Docker daemon in
# its own network namespace (so its bridges, ports and swarm see only that namespace's loopback),
# the images built on a Debian base made by mmdebstrap, and the stack of deploy/stack.yml on a
# one-node swarm. Everything it makes lives under $cluster_work and goes with cluster_cleanup.
# Needs root, dockerd, mmdebstrap, unshare and nsenter.

cluster_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cluster_stack=ocr
# What the images need from the Debian archive, made into one base by mmdebstrap.
cluster_base_packages=libcpp-httplib0.11,libtesseract5,tesseract-ocr-eng,tesseract-ocr-chi-sim,tesseract-ocr-chi-tra,libopencv-imgproc406,libssl3,libzxing2,libopencc1.1,libpoppler-cpp0v5,poppler-data,haproxy

cluster_log() { echo "[$(date +%T)] $*"; }

# cluster_start WORK: starts dockerd with its data, exec root, pid file and socket in WORK, in a new
# network namespace with only loopback up. Returns 1 (its log shown) when it does not come up.
cluster_start() {
  cluster_work=$1
  mkdir -p "$cluster_work"
  export DOCKER_HOST="unix://$cluster_work/docker.sock"
  unshare --net --fork --kill-child sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh \
    dockerd --data-root "$cluster_work/data" --exec-root "$cluster_work/exec" \
    --pidfile "$cluster_work/docker.pid" -H "$DOCKER_HOST" >"$cluster_work/dockerd.log" 2>&1 &
  cluster_unshare_pid=$!
  local i
  for i in $(seq 1 60); do
    docker info >/dev/null 2>&1 && { cluster_dockerd_pid=$(cat "$cluster_work/docker.pid"); return 0; }
    kill -0 "$cluster_unshare_pid" 2>/dev/null || break
    sleep 1
  done
  tail -5 "$cluster_work/dockerd.log" >&2
  return 1
}

# Runs a command in the daemon's network namespace (where the stack's ports are).
cluster_in_net() { nsenter -t "$cluster_dockerd_pid" -n "$@"; }

# cluster_images BINARY CACHE: imports the mmdebstrap base (kept in CACHE, made once per package
# list) and builds localocr:cluster from the Dockerfile's `prebuilt` target with BINARY and the
# fetched PP-OCR files, and localocr-front:cluster.
cluster_images() {
  local binary=$1 cache=$2
  local base="$cache/base-$(echo "$cluster_base_packages" | sha256sum | cut -c1-12).tar"
  mkdir -p "$cache"
  if [ ! -f "$base" ]; then
    cluster_log "making the base with mmdebstrap"
    # mmdebstrap picks its output format by the name's ending: the partial file keeps ".tar".
    mmdebstrap --quiet --variant=minbase --include="$cluster_base_packages" bookworm "${base%.tar}.part.tar" || return 1
    mv "${base%.tar}.part.tar" "$base"
  fi
  docker import "$base" localocr-base:cluster >/dev/null || return 1
  local context="$cluster_work/context" models
  models=$(molan_ppocr_dir)
  mkdir -p "$context/deploy/prebuilt/ppocr"
  cp "$binary" "$context/deploy/prebuilt/localocr"
  cp "$cluster_source/deploy/localocr-get" "$context/deploy/"
  cp "$models"/ch_PP-OCRv4_det_infer.onnx "$models"/ch_PP-OCRv4_rec_infer.onnx \
    "$models"/ch_ppocr_mobile_v2.0_cls_infer.onnx "$models"/ppocr_keys_v1.txt "$models"/libonnxruntime.so.1 "$context/deploy/prebuilt/ppocr/"
  cluster_log "building the images"
  # The builder's notes go to a log, shown when a build fails.
  docker build -q -f "$cluster_source/deploy/Dockerfile" --build-arg BASE=localocr-base:cluster \
    --target prebuilt -t localocr:cluster "$context" >/dev/null 2>"$cluster_work/build.log" &&
    docker build -q --build-arg BASE=localocr-base:cluster -t localocr-front:cluster \
      "$cluster_source/deploy/haproxy" >/dev/null 2>>"$cluster_work/build.log" ||
    { cat "$cluster_work/build.log" >&2; return 1; }
}

# cluster_deploy REPLICAS: a one-node swarm on loopback and the stack on it.
cluster_deploy() {
  docker swarm init --advertise-addr 127.0.0.1 --listen-addr 127.0.0.1:2377 \
    --data-path-addr 127.0.0.1 >/dev/null || return 1
  LOCALOCR_IMAGE=localocr:cluster LOCALOCR_FRONT_IMAGE=localocr-front:cluster LOCALOCR_REPLICAS=$1 \
    docker stack deploy -c "$cluster_source/deploy/stack.yml" "$cluster_stack" \
    >"$cluster_work/deploy.log" 2>&1 || { cat "$cluster_work/deploy.log" >&2; return 1; }
}

# The running replicas' container ids.
cluster_replicas() {
  docker ps -q -f "label=com.docker.swarm.service.name=${cluster_stack}_localocr" "$@"
}

# cluster_wait_healthy N: waits (at most 180 s) until N replicas are healthy and the front answers
# /healthz, and 5 s more for haproxy to have checked every one.
cluster_wait_healthy() {
  local i
  for i in $(seq 1 180); do
    if [ "$(cluster_replicas -f health=healthy | wc -l)" -eq "$1" ] &&
       cluster_in_net curl -fsS -m 2 -o /dev/null http://127.0.0.1:8780/healthz 2>/dev/null; then
      sleep 5
      return 0
    fi
    sleep 1
  done
  docker service ps --no-trunc "${cluster_stack}_localocr" >&2
  return 1
}

# cluster_metric CONTAINER ROUTE: the replica's count of ROUTE's 200 replies (from its metrics port).
cluster_metric() {
  docker exec -e LOCALOCR_HTTP_PORT=8781 "$1" localocr-get /metrics |
    awk -v r="route=\"$2\",status=\"200\"}" 'index($0, r) { n = $2 } END { print n + 0 }'
}

# cluster_drive ARGS: deploy/drive.py against the front, trusting the replicas' certificate.
cluster_drive() {
  local any
  any=$(cluster_replicas | head -1)
  docker exec "$any" cat /state/cert.pem >"$cluster_work/cert.pem"
  cluster_in_net python3 "$cluster_source/deploy/drive.py" --cafile "$cluster_work/cert.pem" \
    --samples "$cluster_source/samples" "$@"
}

cluster_cleanup() {
  [ -n "${cluster_work:-}" ] || return 0
  if [ -n "${cluster_dockerd_pid:-}" ]; then
    cluster_log "removing the stack, leaving the swarm, stopping dockerd"
    docker stack rm "$cluster_stack" >/dev/null 2>&1 || true
    local i
    for i in $(seq 1 30); do
      [ -z "$(docker ps -q)" ] && break
      sleep 1
    done
    docker swarm leave --force >/dev/null 2>&1 || true
    kill "$cluster_dockerd_pid" 2>/dev/null || true
  fi
  if [ -n "${cluster_unshare_pid:-}" ]; then
    for i in $(seq 1 30); do
      kill -0 "$cluster_unshare_pid" 2>/dev/null || break
      sleep 1
    done
    kill -KILL "$cluster_unshare_pid" 2>/dev/null || true
    wait "$cluster_unshare_pid" 2>/dev/null || true
  fi
  # Mounts a killed daemon left behind, deepest first.
  awk -v w="$cluster_work" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r mount; do umount -l "$mount" 2>/dev/null || true; done
  rm -rf "$cluster_work"
  cluster_work=""
}
