#!/usr/bin/env bash
# Builds Qt 6 (qtbase: Core, Gui, Widgets, Test and the Windows platform and
# style plugins) for 64-bit Windows with MinGW-w64, from Debian's own source
# package of the Qt the build machine has, and installs it into a cache folder
# outside the clone. Later runs find it there and build nothing.
#   scripts/qt-mingw.sh         prints the Qt folder on its last line
# KXB_CACHE_DIR moves the cache (default: ~/.cache/kxb710).
# Takes about 35 minutes on two cores the first time; needs root (or sudo)
# for apt.
cd "$(dirname "$0")/.."
source scripts/lib/fail-loudly.sh
source scripts/lib/debian-source.sh

scripts/bootstrap.sh --windows

# The build machine's moc, rcc and uic serve the cross build, so the source
# must be the very same version.
debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
upstream_version=$(kxb_upstream_version "$debian_version")
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
kxb_mingw_folders qt "$upstream_version"
src=$(kxb_debian_source qt6-base "$debian_version" "$work")

mkdir -p "$work/build"
cd "$work/build"
if [[ ! -f $work/.configured ]]; then
    # Only what the dialog needs. wintab.h is not in Debian's repacked source
    # (hence no tablet events); without direct2d the DirectWrite font database
    # is not compiled and qwindows does not link, so only direct2d1_1 is off.
    step "Qt's configure" configure "$src/configure" -prefix "$prefix" \
        -xplatform win32-g++ -qt-host-path /usr -release -shared \
        -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-feature-sql -no-feature-network \
        -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
        -no-feature-tabletevent -no-feature-direct2d1_1 -no-feature-vulkan \
        -no-zstd -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -qt-pcre -qt-doubleconversion \
        -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    touch "$work/.configured"
fi
step "the Qt build" build cmake --build . --parallel "$(nproc)"
cmake --install . >/dev/null
# The libraries ship shared, under the LGPL: their licence texts go with them.
cp -r "$src/LICENSES" "$prefix/"
kxb_mingw_installed
