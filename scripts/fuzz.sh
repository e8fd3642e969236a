#!/bin/bash
# Builds the libFuzzer targets and runs each one for a while on a scratch copy of its corpus.
# Usage: scripts/fuzz.sh [seconds-per-target, default 20] [build dir, default build-fuzz]
# Prints executions, coverage and findings per target; exits non-zero on any finding.
set -uo pipefail

seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${2:-$root/build-fuzz}")

# Target and the largest input it is given. The caps sit above every seed and above what the
# production code reads in one piece in the tests; pictures stay small so that each run is quick.
targets=(
    http_response:70000
    ocr_reply:16384
    ocr_structure:16384
    token:4096
    keyed_text:4096
    settings:16384
    file_list:16384
    datetime:256
    picture:32768
    exif:4096
    update_reply:4096
    service_form:16384
    service_token:512
    service_byterange:24
    service_framing:4096
)

compiler=$(command -v clang++-14 || command -v clang++) || { echo "fuzz.sh: clang++ is needed" >&2; exit 2; }
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DMOLAN_FUZZ=ON -DMOLAN_BUILD_SERVICE=OFF >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; exit 2; }
rm -f "$build.configure.log"
cmake --build "$build" -j2 --target "${targets[@]/%:*/_fuzz}" || exit 2

export LC_ALL=C.UTF-8
# Targets that read files write each input to a scratch file under TMPDIR: keep it in memory.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/molanfuzz.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
printf '%-14s %12s %8s %8s  %s\n' target executions cov ft findings
for entry in "${targets[@]}"; do
    name=${entry%%:*}
    maxlen=${entry##*:}
    work="$build/fuzz-run/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    # The committed corpus only seeds the run; what the run adds stays in the scratch copy.
    cp -r "$root/fuzz/corpus/$name/." "$work/corpus/"
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len="$maxlen" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
    status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    stats=$(grep -E '^#[0-9]+.*cov: ' "$work/log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$stats")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$stats")
    findings=$(cd "$work/artifacts" && ls -1 2>/dev/null | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | tr '\n' ' ')
    if [ -z "$findings" ] && [ "$status" -ne 0 ]; then
        findings="exit status $status, see $work/log"
    fi
    printf '%-14s %12s %8s %8s  %s\n' "$name" "${executions:-?}" "${cov:-?}" "${ft:-?}" "${findings:-none}"
    if [ -n "$findings" ]; then
        failed=1
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$work/log" | head -5 | sed 's/^/    /'
    fi
done
exit $failed
