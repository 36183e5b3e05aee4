#!/usr/bin/env bash
# Builds libpq, PostgreSQL's client library, for 64-bit Windows with
# MinGW-w64, as static libraries, from Debian's own source package of the
# libpq the build machine has, and installs it into a cache folder outside the
# clone, beside the Qt of scripts/qt-mingw.sh. Later runs find it there and
# build nothing.
#   scripts/libpq-mingw.sh      prints the libpq folder on its last line
# The folder holds include/ (libpq-fe.h, libpq-events.h, the headers they
# include, and pg_config.h, which names the version), lib/libpq.a with the
# libpgcommon.a and libpgport.a it needs, and PostgreSQL's licence, COPYRIGHT.
# libpq is built without TLS (there is no OpenSSL for MinGW here): it refuses
# sslmode=require itself, with "sslmode value "require" invalid when SSL
# support is not compiled in".
# KXB_CACHE_DIR moves the cache (default: ~/.cache/kxb710).
# Takes about five minutes on two cores the first time, more than half of it
# PostgreSQL's configure; needs root (or sudo) for apt.
cd "$(dirname "$0")/.."
source scripts/lib/fail-loudly.sh
source scripts/lib/debian-source.sh

scripts/bootstrap.sh --windows

# The same libpq on both sides: the Linux build links the machine's own.
package=$(dpkg-query -W -f='${source:Package}' libpq-dev)
debian_version=$(dpkg-query -W -f='${source:Version}' libpq-dev)
upstream_version=$(kxb_upstream_version "$debian_version")
mingw=x86_64-w64-mingw32
kxb_mingw_folders libpq "$upstream_version"
src=$(kxb_debian_source "$package" "$debian_version" "$work")

cross=$work/cross
mkdir -p "$cross"
cd "$cross"
if [[ ! -f $work/.configured ]]; then
    # Readline, zlib and ICU serve psql and the server, not libpq.
    step "PostgreSQL's configure" configure "$src/configure" --host="$mingw" \
        CC="$mingw-gcc-posix" --without-readline --without-zlib --without-icu \
        --without-openssl
    touch "$work/.configured"
fi

# Silent makes, so that a failed step's log ends with the compiler's
# complaint.
make=(make -s -j "$(nproc)")
# The headers the source holds ready for the server (its error codes among
# them), which the top-level make would link into src/include first.
step "linking the generated headers" headers "${make[@]}" -C src/backend generated-headers
# The support libraries in their plain variant only: libpq's DLL links the
# *_shlib variant, which on Windows is compiled the very same way (there is no
# position-independent code to ask for), and making it compiles every file a
# second time.
step "making libpgport" port "${make[@]}" -C src/port libpgport.a
step "making libpgcommon" common "${make[@]}" -C src/common libpgcommon.a
# libpq's own objects as a static library. Its make would build the DLL
# instead; the DLL's version resource has no place in a program.
cat >"$work/static-libpq.mk" <<'EOF'
libpq-static.a: $(filter-out win32ver.o,$(OBJS))
	rm -f $@
	$(AR) $(AROPT) $@ $^
EOF
step "making libpq" libpq "${make[@]}" -C src/interfaces/libpq \
    -f Makefile -f "$work/static-libpq.mk" libpq-static.a
# libpq stands in for the few pthread functions it uses with its own
# (pthread-win32.c), which the DLL keeps to itself. In a static program they
# would clash with the real ones of the MinGW runtime (winpthreads, which the
# -posix compilers' libstdc++ brings), so they take names of libpq's own, in
# libpq's objects alone, which go on using them as in the DLL.
"$mingw-nm" -g --defined-only src/interfaces/libpq/pthread-win32.o |
    awk '$2 == "T" { print $3, "pq_" $3 }' >"$work/pthread-renames"
step "renaming libpq's pthread functions" rename \
    "$mingw-objcopy" --redefine-syms="$work/pthread-renames" src/interfaces/libpq/libpq-static.a

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
cp "$src/src/interfaces/libpq/libpq-fe.h" "$src/src/interfaces/libpq/libpq-events.h" \
    "$src/src/include/postgres_ext.h" "$cross/src/include/pg_config_ext.h" \
    "$cross/src/include/pg_config.h" "$prefix/include/"
cp "$cross/src/interfaces/libpq/libpq-static.a" "$prefix/lib/libpq.a"
cp "$cross/src/common/libpgcommon.a" "$cross/src/port/libpgport.a" "$prefix/lib/"
cp "$src/COPYRIGHT" "$prefix/"
kxb_mingw_installed
