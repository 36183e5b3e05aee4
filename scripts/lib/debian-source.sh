# What the scripts that cross-build a library from Debian's own source
# package share: the cache and build folders, the upstream version of a
# Debian version, steps with logs of their own, and the download of the
# source. Sourced after fail-loudly.sh.
source "$(dirname "${BASH_SOURCE[0]}")/apt-sources.sh"

# Where the cross-built libraries are kept, outside any clone.
kxb_cache_dir=${KXB_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kxb710}

# A Debian version without its epoch, Debian revision and repack or rebuild
# suffix (+dfsg, +bN): 1:6.4.2+dfsg-10 gives 6.4.2.
#   kxb_upstream_version DEBIAN_VERSION
kxb_upstream_version() {
    local version=${1#*:}
    version=${version%%+*}
    echo "${version%%-*}"
}

# The folders of library NAME at VERSION built for MinGW-w64: prefix, where it
# is installed, and work, the build folder, which holds the steps' logs and
# stays until the library is installed, so that a run cut short (a stopped CI
# job, a closed terminal) is taken up where it stopped by the next. A library
# installed already is printed, and the script ends there.
#   kxb_mingw_folders NAME VERSION
kxb_mingw_folders() {
    prefix=$kxb_cache_dir/$1-$2-mingw64
    if [[ -f $prefix/.complete ]]; then
        echo "$prefix"
        exit 0
    fi
    work=$kxb_cache_dir/$1-build-$2
    step_logs=$work
}

# Marks the library in prefix installed, removes its build folder and prints
# the prefix, the last line of the script's output.
kxb_mingw_installed() {
    touch "$prefix/.complete"
    cd /
    rm -rf "$work"
    echo "$prefix"
}

# Runs a command with its output in a log of its own, NAME.log in the folder
# step_logs; a step that fails is named, with the end of its log.
#   step WHAT NAME COMMAND...
step() {
    local what=$1 log=$step_logs/$2.log
    shift 2
    "$@" >"$log" 2>&1 || {
        echo "${0##*/}: $what failed; the end of its log:" >&2
        tail -n 50 "$log" >&2
        exit 1
    }
}

# Fetches Debian's source package PACKAGE at VERSION into the folder WORK and
# prints the path of the unpacked source. A source entry for each of the
# machine's own package entries is listed for the time of the download only,
# and taken out again however the download ends. WORK is kept once the source
# is in it, so that a later run after a build cut short does not fetch it
# again. Called in a subshell ($(...)): the entry's removal is tied to the
# subshell's end, and the folder it changes into is its own.
#   kxb_debian_source PACKAGE VERSION WORK
kxb_debian_source() {
    local package=$1 version=$2 work=$3 sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    if [[ ! -f $work/.fetched ]]; then
        rm -rf "$work"
        mkdir -p "$work"
        local source_list=/etc/apt/sources.list.d/kxb710-$package-source.sources
        # shellcheck disable=SC2064 # the list's path is fixed now
        trap "$sudo rm -f '$source_list'; $sudo apt-get update -qq >&2 || true" EXIT
        kxb_source_entries /etc/apt | $sudo tee "$source_list" >/dev/null
        if ! grep -q '^URIs:' "$source_list"; then
            echo "${0##*/}: /etc/apt lists no Debian package source to fetch $package from" >&2
            exit 1
        fi
        $sudo apt-get update -qq >&2
        local step_logs=$work
        cd "$work"
        step "fetching the $package source" fetch apt-get source "$package=$version"
        touch "$work/.fetched"
    fi
    local source
    source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
    if [[ -z $source ]]; then
        echo "${0##*/}: no $package source folder in $work" >&2
        exit 1
    fi
    echo "$source"
}
