#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: once
# as shipped and once under AddressSanitizer + UndefinedBehaviorSanitizer.
# Then each fuzz target for a minute, side by side.
# Then the Windows stage: the same core cross-built and run under Wine.
cd "$(dirname "$0")/.."
source scripts/lib/fail-loudly.sh

scripts/bootstrap.sh --windows

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== plain build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== sanitized build =="
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKXB_SANITIZE=ON -DKXB_BUILD_BENCHMARKS=OFF

echo "== fuzzing =="
scripts/fuzz.sh

if [[ -x scripts/windows-test.sh ]]; then
    echo "== Windows build under Wine =="
    scripts/windows-test.sh
fi
