#!/usr/bin/env bash
# deploy/kubernetes checked offline against the Kubernetes schemas, with the Secret that
# make-state-secret.sh makes from a state of `localocr --init-state`; then a broken copy of the
# Deployment must be refused, so the check is known to bite.
#   kubernetes_test.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
source "$source_dir/scripts/packages.sh"
modules="$(molan_kubernetes_models_dir)/node_modules"
if [ ! -f "$(molan_kubernetes_models_dir)/fetched" ]; then
  echo "kubernetes-models is not fetched: run ./test.sh, or source scripts/packages.sh and run molan_fetch_kubernetes_models" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/service/localocr" --init-state "$work/state" >/dev/null
"$source_dir/deploy/kubernetes/make-state-secret.sh" "$work/state" >"$work/secret.yaml"
check() { node "$source_dir/tests/deploy/kubernetes_check.mjs" "$modules" "$@"; }

check "$work/secret.yaml" "$source_dir"/deploy/kubernetes/*.yaml

# The same Deployment with a probe on a port it does not have, a memory limit the schema refuses
# and no Secret given: each must be reported.
sed -e 's/port: http$/port: metrics/' -e 's/memory: 1Gi/memory: [1Gi]/' \
  "$source_dir/deploy/kubernetes/deployment.yaml" >"$work/broken.yaml"
if check "$work/broken.yaml" 2>"$work/errors"; then
  echo "a broken Deployment passed the check" >&2
  exit 1
fi
cat "$work/errors"
for expected in "names the unknown port metrics" "needs the Secret localocr-state" "resources/limits/memory"; do
  grep -qF "$expected" "$work/errors" || { echo "not reported: $expected" >&2; exit 1; }
done
