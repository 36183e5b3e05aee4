#!/usr/bin/env bash
# The Windows stage of the test suite: cross-builds the serial link, the
# loader, the write attempt, kxb710.exe, the dialog KXB710Writer.exe and their
# tests with MinGW-w64 into build-windows/, runs the tests under Wine (among
# them full writes through Wine's COM1 to the device simulator of the native
# build, from the command line and from the dialog), then builds the
# installer and the ZIP and checks that the installer works.
#   scripts/windows-test.sh
# The Qt for Windows comes from scripts/qt-mingw.sh, SQLite from
# scripts/sqlite-mingw.sh, libpq from scripts/libpq-mingw.sh (each built once,
# then cached).
# KXB_NATIVE_BUILD_DIR names the native build whose kxb710-sim is used
# (default: build; the simulator is built there when missing).
cd "$(dirname "$0")/.."
source scripts/lib/fail-loudly.sh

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

# There is no window manager on the tests' virtual X servers, so Wine draws
# the window frames itself, and Japanese text in Wine's own menus and common
# dialogs falls back to IPAGothic, as it would to MS UI Gothic on Windows.
for font in "MS UI Gothic" "MS Gothic" "MS PGothic"; do
    WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\Fonts\Replacements' \
        /v "$font" /d IPAGothic /f >/dev/null 2>&1
done
WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
WINEPREFIX=$prefix wineserver -w

qt=$(scripts/qt-mingw.sh | tail -n 1)
sqlite=$(scripts/sqlite-mingw.sh | tail -n 1)
libpq=$(scripts/libpq-mingw.sh | tail -n 1)

# Qt's toolchain file adds the Qt folder to the target's search paths and
# loads the project's own, which names SQLite's and libpq's headers and
# libraries.
cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DKXB_MINGW_SQLITE_DIR="$sqlite" \
    -DKXB_MINGW_LIBPQ_DIR="$libpq" \
    -DCMAKE_BUILD_TYPE=Release \
    -DKXB_BUILD_UI=ON -DKXB_BUILD_BENCHMARKS=OFF \
    -DKXB_WINEPREFIX="$prefix" \
    -DKXB_HOST_SIMULATOR="$simulator"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"

echo "== Windows installer and ZIP =="
(cd "$dir" && cpack -B packages >/dev/null)
ls -l "$dir"/packages/KXB710Writer-*.exe "$dir"/packages/KXB710Writer-*.zip
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -noreset" \
    tests/windows/wine_installer_test.sh "$dir"/packages/KXB710Writer-*-win64.exe "$prefix"
