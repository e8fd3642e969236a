#!/usr/bin/env bash
# deploy/kubernetes checked offline against the Kubernetes schemas, with the Secret that
# make-state-secret.sh makes from a state of `localocr --init-state`; then a broken copy of the
# Deployment must be refused, so the check is known to bite. The init container's script runs
# twice over one folder, as Kubernetes may run it.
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

# The init container's script, on folders of this test in place of the volumes, twice.
script=$(node -e '
  const YAML = require(require("path").join(process.argv[1], "yaml"));
  const d = YAML.parse(require("fs").readFileSync(process.argv[2], "utf8"));
  const c = d.spec.template.spec.initContainers.find((c) => c.name === "state");
  process.stdout.write(c.args.join(" "));' "$modules" "$source_dir/deploy/kubernetes/deployment.yaml")
mkdir -p "$work/volume"
script=${script//\/secret\//$work/state/}
script=${script//\/var\/lib\/localocr/$work/volume}
for run in first second; do
  sh -c "$script" || { echo "the init container failed on its $run run: $script" >&2; exit 1; }
done
[ "$(stat -c %a "$work/volume/state")" = 700 ] || { echo "the init container's folder is not 0700" >&2; exit 1; }
cmp -s "$work/state/token.key" "$work/volume/state/token.key" || { echo "the init container copied no state" >&2; exit 1; }

# The same Deployment with a probe on a port it does not have, a memory limit the schema refuses,
# no Secret given, the grace period it had, a service-account token and no disruption budget:
# each must be reported.
sed -e 's/port: http$/port: unnamed/' -e 's/memory: 1Gi/memory: [1Gi]/' \
  -e 's/terminationGracePeriodSeconds: .*/terminationGracePeriodSeconds: 45/' \
  -e 's/automountServiceAccountToken: false/automountServiceAccountToken: true/' \
  "$source_dir/deploy/kubernetes/deployment.yaml" >"$work/broken.yaml"
if check "$work/broken.yaml" 2>"$work/errors"; then
  echo "a broken Deployment passed the check" >&2
  exit 1
fi
cat "$work/errors"
for expected in "names the unknown port unnamed" "needs the Secret localocr-state" "resources/limits/memory" \
  "does not cover the 45 s" "service-account token" "no PodDisruptionBudget"; do
  grep -qF "$expected" "$work/errors" || { echo "not reported: $expected" >&2; exit 1; }
done
