#!/usr/bin/env bash
# Builds SQLite for 64-bit Windows with MinGW-w64, as a static library, from
# Debian's own source package of the SQLite the build machine has, and
# installs it into a cache folder outside the clone, beside the Qt of
# scripts/qt-mingw.sh. Later runs find it there and build nothing.
#   scripts/sqlite-mingw.sh     prints the SQLite folder on its last line
# The folder holds include/sqlite3.h, include/sqlite3ext.h and
# lib/libsqlite3.a. KXB_CACHE_DIR moves the cache (default: ~/.cache/kxb710).
# Takes under two minutes on two cores the first time; needs root (or sudo)
# for apt.
cd "$(dirname "$0")/.."
source scripts/lib/fail-loudly.sh
source scripts/lib/apt-sources.sh

scripts/bootstrap.sh --windows

# The same SQLite on both sides: the Linux build links the machine's own.
# The source package's version, which a rebuilt binary package (+bN) leaves
# out.
debian_version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
upstream_version=${debian_version#*:}
upstream_version=${upstream_version%%+*}
upstream_version=${upstream_version%%-*}
cache=${KXB_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kxb710}
prefix=$cache/sqlite-$upstream_version-mingw64
mingw=x86_64-w64-mingw32

if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

# The build folder stays until SQLite is installed, so that a run cut short
# does not fetch the source again.
work=$cache/sqlite-build-$upstream_version
source_list=/etc/apt/sources.list.d/kxb710-sqlite-source.sources

cleanup() {
    if [[ -f $source_list ]]; then
        $sudo rm -f "$source_list"
        $sudo apt-get update -qq || true
    fi
}
trap cleanup EXIT

# Runs a step with its output in a log of its own; a step that fails is
# named, with the end of its log.
step() {
    local what=$1 log=$work/$2.log
    shift 2
    "$@" >"$log" 2>&1 || {
        echo "sqlite-mingw.sh: $what failed; the end of its log:" >&2
        tail -n 50 "$log" >&2
        exit 1
    }
}

if [[ ! -f $work/.fetched ]]; then
    rm -rf "$work"
    mkdir -p "$work"
    # A source entry for each of the machine's own package entries, for the
    # time of the download only.
    kxb_source_entries /etc/apt | $sudo tee "$source_list" >/dev/null
    if ! grep -q '^URIs:' "$source_list"; then
        echo "sqlite-mingw.sh: /etc/apt lists no Debian package source to fetch sqlite3 from" >&2
        exit 1
    fi
    $sudo apt-get update -qq
    cd "$work"
    step "fetching the sqlite3 source" fetch apt-get source "sqlite3=$debian_version"
    $sudo rm -f "$source_list"
    $sudo apt-get update -qq
    touch "$work/.fetched"
fi

src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
if [[ -z $src ]]; then
    echo "sqlite-mingw.sh: no sqlite3 source folder in $work" >&2
    exit 1
fi

# Debian's source is SQLite's full tree, which has no amalgamation: the
# tree's own build makes sqlite3.c and sqlite3.h, natively, with tclsh.
native=$work/native
mkdir -p "$native"
cd "$native"
if [[ ! -f $native/sqlite3.c ]]; then
    step "SQLite's configure" configure \
        "$src/configure" --disable-tcl --disable-readline --disable-editline
    step "making sqlite3.c" amalgamation make sqlite3.c
fi

# Thread-safe (serialized) by default; no extension loading (no DLLs pulled in
# at run time); double-quoted strings are identifiers only. WAL is built in.
cross=$work/cross
rm -rf "$cross"
mkdir -p "$cross"
step "compiling sqlite3.c for Windows" compile \
    "$mingw-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -DSQLITE_DQS=0 -c "$native/sqlite3.c" -o "$cross/sqlite3.o"
step "archiving libsqlite3.a" archive \
    "$mingw-ar" rcs "$cross/libsqlite3.a" "$cross/sqlite3.o"

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
cp "$native/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/"
cp "$cross/libsqlite3.a" "$prefix/lib/"
# SQLite is in the public domain; its note (or, in a source without one, the
# blessing at the head of sqlite3.h) goes with it.
if [[ -f $src/LICENSE.md ]]; then
    cp "$src/LICENSE.md" "$prefix/"
else
    sed -n -e '/The author disclaims copyright/,/May you share freely/{s/^\*\* \{0,1\}//;p;}' \
        -e '/May you share freely/q' "$native/sqlite3.h" >"$prefix/LICENSE.md"
fi
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
