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
source scripts/lib/apt-sources.sh

scripts/bootstrap.sh --windows

# The build machine's moc, rcc and uic serve the cross build, so the source
# must be the very same version.
debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
upstream_version=${debian_version%%+*}
upstream_version=${upstream_version%%-*}
cache=${KXB_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kxb710}
prefix=$cache/qt-$upstream_version-mingw64
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake

if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

# The build folder stays until Qt is installed, so that a run cut short (a
# stopped CI job, a closed terminal) is taken up where it stopped by the next.
work=$cache/qt-build-$upstream_version
source_list=/etc/apt/sources.list.d/kxb710-qt-source.sources

cleanup() {
    if [[ -f $source_list ]]; then
        $sudo rm -f "$source_list"
        $sudo apt-get update -qq || true
    fi
}
trap cleanup EXIT

if [[ ! -f $work/.fetched ]]; then
    rm -rf "$work"
    mkdir -p "$work"
    # A source entry for each of the machine's own package entries, for the
    # time of the download only.
    kxb_source_entries /etc/apt | $sudo tee "$source_list" >/dev/null
    if ! grep -q '^URIs:' "$source_list"; then
        echo "qt-mingw.sh: /etc/apt lists no Debian package source to fetch qt6-base from" >&2
        exit 1
    fi
    $sudo apt-get update -qq
    (cd "$work" && apt-get source -qq "qt6-base=$debian_version" >/dev/null)
    $sudo rm -f "$source_list"
    $sudo apt-get update -qq
    touch "$work/.fetched"
fi

src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
mkdir -p "$work/build"
cd "$work/build"
if [[ ! -f $work/.configured ]]; then

# Only what the dialog needs. wintab.h is not in Debian's repacked source
# (hence no tablet events); without direct2d the DirectWrite font database is
# not compiled and qwindows does not link, so only direct2d1_1 is off.
"$src/configure" -prefix "$prefix" \
    -xplatform win32-g++ -qt-host-path /usr -release -shared \
    -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-feature-sql -no-feature-network \
    -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
    -no-feature-tabletevent -no-feature-direct2d1_1 -no-feature-vulkan \
    -no-zstd -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
    -qt-pcre -qt-doubleconversion \
    -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    >"$work/configure.log" 2>&1 || {
    echo "qt-mingw.sh: Qt's configure failed; the end of its log:" >&2
    tail -n 50 "$work/configure.log" >&2
    exit 1
}
touch "$work/.configured"
fi
cmake --build . --parallel "$(nproc)" >>"$work/build.log" 2>&1 || {
    echo "qt-mingw.sh: the Qt build failed; the end of its log:" >&2
    tail -n 50 "$work/build.log" >&2
    exit 1
}
cmake --install . >/dev/null
# The libraries ship shared, under the LGPL: their licence texts go with them.
cp -r "$src/LICENSES" "$prefix/"
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
