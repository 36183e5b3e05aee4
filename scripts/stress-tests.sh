#!/usr/bin/env bash
# Runs the plain suite N times (default 10) at twice the machine's cores while
# the machine is kept busy beside it, to find tests that pass only when their
# threads or processes happen to run in a good order.
#   scripts/stress-tests.sh [N]
# KXB_STRESS_BUILD_DIR names the build to run (default: build; built here
# when missing). KXB_STRESS_EXCLUDE is a ctest -E pattern of tests left out
# (default: the slow driven window runs, which run one at a time anyway).
# Each failing test is named with the runs it failed in; the summary line is
# "stress: R runs, F failed runs"; the exit status is 1 when any run failed.
# Not part of scripts/test.sh: it takes N times as long as the suite.
cd "$(dirname "$0")/.."
source scripts/lib/fail-loudly.sh

runs=${1:-10}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "stress-tests.sh: N is a number of runs, for example 20 (given: $runs)" >&2
    exit 2
fi
dir=${KXB_STRESS_BUILD_DIR:-build}
exclude=${KXB_STRESS_EXCLUDE:-driven}
jobs=$((2 * $(nproc)))
export QT_QPA_PLATFORM=offscreen

if [[ ! -f $dir/CMakeCache.txt ]]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$dir" -j "$(nproc)"

# The load: a busy loop per core, ended with this script however it ends.
load_pids=()
stop_load() {
    if ((${#load_pids[@]})); then kill "${load_pids[@]}" 2>/dev/null || true; fi
}
trap stop_load EXIT
for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    load_pids+=($!)
done

log_dir=$dir/stress
rm -rf "$log_dir"
mkdir -p "$log_dir"
failed_runs=0
for run in $(seq "$runs"); do
    log=$log_dir/run-$run.log
    if ctest --test-dir "$dir" -j "$jobs" -E "$exclude" --output-on-failure >"$log" 2>&1; then
        echo "run $run of $runs: passed"
    else
        failed_runs=$((failed_runs + 1))
        echo "run $run of $runs: failed (log: $log)"
        # ctest's list of failures: "  12 - Suite.Name (Failed)".
        sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(.*\))$/\1 (\2)/p' "$log" |
            while read -r failure; do echo "    $failure"; echo "$failure run $run" >>"$log_dir/failures"; done
    fi
done

if [[ -f $log_dir/failures ]]; then
    echo "Tests that failed, and how often:"
    sed 's/ run [0-9]*$//' "$log_dir/failures" | sort | uniq -c | sort -rn
fi
echo "stress: $runs runs, $failed_runs failed runs"
((failed_runs == 0))
