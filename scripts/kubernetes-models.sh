# Sourced by scripts/packages.sh: fetches the npm packages that check deploy/kubernetes against the
# Kubernetes schemas offline (kubernetes-models and what it loads, plus a YAML reader), each pinned
# and refused unless its SHA-256 is the one in tests/deploy/kubernetes-models.sha256, and unpacks
# them as a node_modules folder outside the source tree.

molan_kubernetes_models_sums="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/deploy/kubernetes-models.sha256"

molan_kubernetes_models_dir() {
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/molanocr/kubernetes-models"
}

# molan_fetch_kubernetes_models [DIR]: fills DIR/node_modules once per list of sums.
molan_fetch_kubernetes_models() {
  local dir=${1:-$(molan_kubernetes_models_dir)} sums=$molan_kubernetes_models_sums stamp sum file spec
  stamp=$(sha256sum "$sums" | cut -c1-64)
  [ -f "$dir/fetched" ] && [ "$(cat "$dir/fetched")" = "$stamp" ] && return 0
  command -v npm >/dev/null || { echo "npm is needed to fetch kubernetes-models" >&2; return 1; }
  rm -rf "$dir/node_modules" "$dir/fetched"
  mkdir -p "$dir/downloads" "$dir/node_modules"
  while read -r sum file spec; do
    case $sum in '#'* | '') continue ;; esac
    molan_verified_pack "$spec" "$file" "$dir/downloads" "$sums" || return 1
    mkdir -p "$dir/node_modules/${spec%@*}"
    tar -xzf "$dir/downloads/$file" -C "$dir/node_modules/${spec%@*}" --strip-components=1 || return 1
  done <"$sums"
  rm -rf "$dir/downloads"
  echo "$stamp" >"$dir/fetched"
  echo "kubernetes-models in $dir"
}
