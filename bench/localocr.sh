# Sourced by the benchmarks that run localocr: the project's helpers, a throw-away work folder in
# $WORK, and stop_localocr; whatever the script ends with, the service is stopped and $WORK removed.
# start_localocr (scripts/packages.sh) starts the service and sets localocr_pid, localocr_http and
# localocr_https.

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/packages.sh"

WORK=$(mktemp -d)
localocr_pid=

# Stops the service that start_localocr started, if any, and waits until it has ended.
stop_localocr() {
  if [ -n "$localocr_pid" ]; then
    kill -TERM "$localocr_pid" 2>/dev/null || true
    wait "$localocr_pid" 2>/dev/null || true
    localocr_pid=
  fi
}

bench_cleanup() {
  stop_localocr
  rm -rf "$WORK"
}
trap bench_cleanup EXIT INT TERM
