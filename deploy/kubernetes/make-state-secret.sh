#!/bin/sh
# make-state-secret.sh DIR: prints the Secret localocr-state holding the state
# folder DIR, made once with `localocr --init-state DIR` (or by the image:
# docker run --rm -v "$PWD/state:/state" localocr --init-state /state).
#   deploy/kubernetes/make-state-secret.sh state | kubectl apply -f -
set -eu
dir=${1:?usage: make-state-secret.sh DIR}
echo "apiVersion: v1"
echo "kind: Secret"
echo "metadata:"
echo "  name: localocr-state"
echo "type: Opaque"
echo "data:"
for file in cert.pem key.pem credentials token.key update-key.pem update-public.pem; do
  [ -f "$dir/$file" ] || { echo "no $dir/$file: run localocr --init-state $dir first" >&2; exit 1; }
  printf '  %s: %s\n' "$file" "$(base64 -w0 "$dir/$file")"
done
