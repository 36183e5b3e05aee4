#!/usr/bin/env bash
# The Windows stage of the test suite: cross-builds the serial link, the
# loader, the write attempt, kxb710.exe and the core tests with MinGW-w64 into
# build-windows/, and runs the tests under Wine, among them a full write
# through Wine's COM1 to the device simulator of the native build.
#   scripts/windows-test.sh
# KXB_NATIVE_BUILD_DIR names the native build whose kxb710-sim is used
# (default: build; the simulator is built there when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh --windows

native=${KXB_NATIVE_BUILD_DIR:-build}
dir=build-windows
jobs=$(nproc)

# The simulator holds a pseudo-terminal, so it stays a Linux program.
simulator=$PWD/$native/src/sim/kxb710-sim
if [[ ! -x $simulator ]]; then
    if [[ ! -f $native/CMakeCache.txt ]]; then
        cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$native" -j "$jobs" --target kxb710-sim
fi

# The tests run in a Wine prefix of the build's own. Creating it takes a
# while; done here once, it counts against no test's time limit.
prefix=$PWD/$dir/wineprefix
if [[ ! -f $prefix/system.reg ]]; then
    mkdir -p "$dir"
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
fi

cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release \
    -DKXB_BUILD_UI=OFF -DKXB_BUILD_BENCHMARKS=OFF \
    -DKXB_WINEPREFIX="$prefix" \
    -DKXB_HOST_SIMULATOR="$simulator"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
