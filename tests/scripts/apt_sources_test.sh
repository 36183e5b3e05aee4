#!/usr/bin/env bash
# The deb-src entries that scripts/qt-mingw.sh makes from a machine's package
# lists, on made-up copies of /etc/apt in each form the machine may use, and
# the message of a script that stops on a failed step.
#   apt_sources_test.sh SCRIPTS_FOLDER
set -euo pipefail
scripts=$1
source "$scripts/lib/apt-sources.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

classic_list() {
    cat <<'LIST'
# the archive
deb [arch=amd64 signed-by=/usr/share/keyrings/archive.gpg] http://archive.example/debian bookworm main contrib
deb-src http://archive.example/debian bookworm main
   deb http://security.example/debian-security bookworm-security main

LIST
}

deb822_sources() {
    cat <<'SOURCES'
Types: deb
# a comment inside the stanza
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/mirror.gpg

Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
Enabled: no
SOURCES
}

# One copy of /etc/apt per case: which files it holds.
make_apt_dir() {
    local dir=$scratch/$1
    mkdir -p "$dir/sources.list.d"
    case $1 in
    classic) classic_list >"$dir/sources.list" ;;
    deb822) deb822_sources >"$dir/sources.list.d/debian.sources" ;;
    both)
        classic_list >"$dir/sources.list"
        deb822_sources >"$dir/sources.list.d/debian.sources"
        ;;
    list-in-parts) classic_list >"$dir/sources.list.d/archive.list" ;;
    own-file-only) deb822_sources >"$dir/sources.list.d/kxb710-qt-source.sources" ;;
    none) ;;
    esac
    echo "$dir"
}

# case  |  URIs expected in the entries, in order
cases=(
    "classic|http://archive.example/debian http://security.example/debian-security"
    "deb822|http://mirror.example/debian"
    "both|http://archive.example/debian http://security.example/debian-security http://mirror.example/debian"
    "list-in-parts|http://archive.example/debian http://security.example/debian-security"
    "own-file-only|"
    "none|"
)

for row in "${cases[@]}"; do
    name=${row%%|*}
    expected=${row#*|}
    apt_dir=$(make_apt_dir "$name")
    out=$scratch/$name.out
    # Under errexit and pipefail, as qt-mingw.sh calls it.
    if ! (set -eEuo pipefail && kxb_source_entries "$apt_dir" | cat >"$out"); then
        fail "$name: the entries ended with a failure status"
        continue
    fi
    uris=$(sed -n 's/^URIs: //p' "$out" | paste -sd ' ' -)
    [[ $uris == "$expected" ]] || fail "$name: URIs '$uris', expected '$expected'"
    if grep -q '^Types:' "$out" && grep '^Types:' "$out" | grep -qv '^Types: deb-src$'; then
        fail "$name: an entry is not deb-src only"
    fi
    if [[ -n $expected ]]; then
        # apt itself reads the entries back without complaint.
        parts=$scratch/$name.parts
        mkdir -p "$parts"
        cp "$out" "$parts/kxb710-qt-source.sources"
        if ! apt-cache -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$parts" \
            policy >/dev/null 2>"$scratch/$name.err"; then
            fail "$name: apt refuses the entries: $(cat "$scratch/$name.err")"
        fi
    fi
done

# The options of a classic line that matter for fetching survive.
grep -qx 'Signed-By: /usr/share/keyrings/archive.gpg' "$scratch/classic.out" ||
    fail "classic: the signed-by option was lost"
grep -qx 'Components: main contrib' "$scratch/classic.out" ||
    fail "classic: the components were lost"

# A script that stops on a failed step says where and why.
cat >"$scratch/stops.sh" <<SCRIPT
source "$scripts/lib/fail-loudly.sh"
echo before
{ for f in "$scratch"/none/sources.list.d/*.sources; do [[ -f \$f ]] && echo "\$f"; done; } | cat
echo after
SCRIPT
status=0
message=$(bash "$scratch/stops.sh" 2>&1 >/dev/null) || status=$?
((status != 0)) || fail "fail-loudly: the failing step did not stop the script"
[[ $message == *"stops.sh: stopped at line 3:"*"failed with status 1"* ]] ||
    fail "fail-loudly: message '$message'"

if ((failures > 0)); then
    echo "$failures failed" >&2
    exit 1
fi
echo "apt sources: ${#cases[@]} cases passed"
