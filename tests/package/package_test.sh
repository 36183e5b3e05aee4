#!/usr/bin/env bash
# The Debian package as a user installs it: made from this build in a
# scratch folder, it holds the programs stripped (their symbols in the
# -dbgsym package), the man pages, the bash completion and the doc folder
# with the guides, copyright and changelog; and lintian finds nothing.
#   package_test.sh BUILD_FOLDER
set -u
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "cpack failed"
    exit 1
fi
debs=("$scratch"/kxb710writer_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "no package in $scratch"; ls "$scratch"; exit 1; }
ls "$scratch"/kxb710writer-dbgsym_*.*deb >/dev/null 2>&1 || fail "no -dbgsym package"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for path in ./usr/bin/kxb710 ./usr/bin/kxb710-sim ./usr/bin/KXB710Writer \
    ./usr/share/man/man1/kxb710.1.gz ./usr/share/man/man1/kxb710-sim.1.gz \
    ./usr/share/man/man1/KXB710Writer.1.gz \
    ./usr/share/bash-completion/completions/kxb710 \
    ./usr/share/doc/kxb710writer/copyright ./usr/share/doc/kxb710writer/changelog.gz \
    ./usr/share/doc/kxb710writer/README.md ./usr/share/doc/kxb710writer/technician.md \
    ./usr/share/doc/kxb710writer/station.md ./usr/share/doc/kxb710writer/line.md \
    ./usr/share/doc/kxb710writer/windows.md ./usr/share/doc/kxb710writer/developers.md \
    ./usr/share/doc/kxb710writer/json-lines.md; do
    grep -q -x -F "$path" <<<"$contents" || fail "the package lacks $path"
done

dpkg-deb -x "$deb" "$scratch/root"
for program in kxb710 kxb710-sim KXB710Writer; do
    if readelf -S "$scratch/root/usr/bin/$program" | grep -q -e '\.debug_info' -e '\.symtab'; then
        fail "$program is not stripped"
    fi
done
echo "package: $(du -k "$deb" | cut -f1) kB"

if command -v lintian >/dev/null; then
    findings=$(lintian --tag-display-limit 0 "$deb" 2>"$scratch/lintian.err")
    status=$?
    if [[ -n $findings || $status -ne 0 ]]; then
        echo "$findings"
        cat "$scratch/lintian.err"
        fail "lintian found the above (exit status $status)"
    fi
else
    fail "lintian is not installed (scripts/bootstrap.sh installs it)"
fi

if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "package: every check passed"
