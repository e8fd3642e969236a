#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: once as built for users,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, then short fuzz runs of every parser.
#   FUZZ_SECONDS=N ./test.sh   runs each fuzz target N seconds (default 20; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
molan_install_packages clang libclang-rt-14-dev "${molan_cluster_packages[@]}"
molan_fetch_ppocr
molan_fetch_kubernetes_models

echo "== build"
molan_build build
echo "== tests"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
molan_build build-asan -DMOLAN_SANITIZE=ON
echo "== tests under the sanitizers"
# Any report fails its test: UBSan aborts, ASan and LeakSanitizer exit non-zero.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 900

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzing, ${fuzz_seconds} s a target"
  scripts/fuzz.sh "$fuzz_seconds"
fi
