#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a bounded
# time on a scratch copy of its seeds (tests/fuzz/corpus/TARGET/), so the
# repository stays as it is. A crash, hang or leak stops the script with the
# path of the input that caused it; once mended, keep that input among the
# target's seeds.
#   scripts/fuzz.sh [SECONDS]   each target's run time, 60 when not given
cd "$(dirname "$0")/.."
source scripts/lib/fail-loudly.sh
shopt -s nullglob

seconds=${1:-60}
# An input that takes longer than this is a hang; the whole image reader
# takes well under a millisecond per input.
per_input_timeout=10
rss_limit_mb=2048

scripts/bootstrap.sh

build="build-fuzz"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKXB_FUZZ=ON \
    -DKXB_BUILD_TESTS=OFF -DKXB_BUILD_BENCHMARKS=OFF -DKXB_BUILD_UI=OFF
cmake --build "$build" --target kxb_fuzzers

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# One target's run, its log kept; false with the input that failed told.
fuzz_one() {
    local target=$1 seeds=$2
    local program=$build/tests/fuzz/${target}_fuzzer
    local run=$build/fuzz-runs/$target
    rm -rf "$run"
    mkdir -p "$run/corpus"
    cp -R "$seeds". "$run/corpus/"
    if ! "$program" -max_total_time="$seconds" -timeout="$per_input_timeout" \
        -rss_limit_mb="$rss_limit_mb" -print_final_stats=1 -artifact_prefix="$run/" \
        "$run/corpus" >"$run/log" 2>&1; then
        cat "$run/log" >&2
        local found=("$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-*)
        echo "fuzz.sh: $target failed; the input: ${found[0]:-none saved, see the log above}" >&2
        echo "fuzz.sh: to see it again: $program ${found[0]:-}" >&2
        return 1
    fi
}
# The targets run side by side, as many at once as there are processors,
# each for its own time; each is told in turn once all have ended.
targets=()
pids=()
for seeds in tests/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
    echo "-- $target: ${seconds} s"
    fuzz_one "$target" "$seeds" &
    targets+=("$target")
    pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec)' \
            "$build/fuzz-runs/${targets[$i]}/log"
    else
        failed=1
    fi
done
((failed == 0)) || exit 1
