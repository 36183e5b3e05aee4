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
source scripts/lib/debian-source.sh

scripts/bootstrap.sh --windows

# The same SQLite on both sides: the Linux build links the machine's own.
# The source package's version, which a rebuilt binary package (+bN) leaves
# out.
debian_version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
upstream_version=$(kxb_upstream_version "$debian_version")
mingw=x86_64-w64-mingw32
kxb_mingw_folders sqlite "$upstream_version"
src=$(kxb_debian_source sqlite3 "$debian_version" "$work")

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
kxb_mingw_installed
