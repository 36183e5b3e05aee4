# Source entries (deb-src) for the machine's own package entries, whichever
# form the machine lists them in: classic one-line entries in sources.list and
# sources.list.d/*.list, deb822 stanzas in sources.list.d/*.sources, or both.
#   kxb_source_entries APT_DIR    prints a deb822 file of deb-src stanzas
# APT_DIR is /etc/apt, or a copy of it in a test. Entries that are switched
# off (Enabled: no) or only list sources already stay out; the project's own
# file (kxb710-*) is never read back.

# One classic line "deb [options] URI SUITE [COMPONENT...]" as a stanza.
kxb_classic_line_as_stanza() {
    local line=$1 options=""
    line=${line#deb}
    line=${line#"${line%%[![:space:]]*}"}
    if [[ $line == \[* ]]; then
        options=${line%%]*}
        options=${options#[}
        line=${line#*]}
    fi
    local -a words
    read -r -a words <<<"$line"
    ((${#words[@]} >= 2)) || return 0
    echo "Types: deb-src"
    echo "URIs: ${words[0]}"
    echo "Suites: ${words[1]}"
    if ((${#words[@]} > 2)); then echo "Components: ${words[*]:2}"; fi
    local option
    for option in $options; do
        case $option in
        signed-by=*) echo "Signed-By: ${option#signed-by=}" ;;
        trusted=*) echo "Trusted: ${option#trusted=}" ;;
        esac
    done
    echo
}

# The deb822 stanzas of one file with their type set to deb-src; comments and
# switched-off stanzas dropped.
kxb_deb822_as_source_stanzas() {
    awk '
        function flush() {
            if (n > 0 && binary && enabled) {
                for (i = 1; i <= n; i++) print lines[i]
                print ""
            }
            n = 0; binary = 0; enabled = 1
        }
        BEGIN { n = 0; binary = 0; enabled = 1 }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        /^Types:/ {
            if ($0 ~ /[[:space:]]deb([[:space:]]|$)/) binary = 1
            lines[++n] = "Types: deb-src"; next
        }
        /^Enabled:[[:space:]]*(no|false)/ { enabled = 0; next }
        { lines[++n] = $0 }
        END { flush() }
    ' "$1"
}

kxb_source_entries() {
    local apt_dir=$1 file line
    for file in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list; do
        [[ -f $file && ${file##*/} != kxb710-* ]] || continue
        while IFS= read -r line || [[ -n $line ]]; do
            if [[ $line =~ ^[[:space:]]*deb[[:space:]] ]]; then
                kxb_classic_line_as_stanza "${line#"${line%%[![:space:]]*}"}"
            fi
        done <"$file"
    done
    for file in "$apt_dir"/sources.list.d/*.sources; do
        [[ -f $file && ${file##*/} != kxb710-* ]] || continue
        kxb_deb822_as_source_stanzas "$file"
    done
}
