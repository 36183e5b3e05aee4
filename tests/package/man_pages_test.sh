#!/usr/bin/env bash
# The man pages as man shows them: each renders without a warning, has the
# sections a reader looks for, and holds every command and option of the
# program's own help, so that it cannot have drifted from it.
#   man_pages_test.sh MAN_FOLDER KXB710 KXB710_SIM
set -u
folder=$1 kxb710=$2 sim=$3
failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}

# The page rendered for a reader, one line per line, without hyphenation.
rendered() {
    MANWIDTH=200 man --warnings -l "$1" 2>"$folder/warnings.txt" | col -b
}

for page in kxb710.1.gz kxb710-sim.1.gz KXB710Writer.1.gz; do
    [[ -f $folder/$page ]] || { fail "$page was not made"; continue; }
    text=$(rendered "$folder/$page")
    [[ -s $folder/warnings.txt ]] && fail "$page: man warns: $(cat "$folder/warnings.txt")"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
        [[ $page == kxb710-sim.1.gz && ($section == FILES) ]] && continue
        grep -q "^$section\$" <<<"$text" || fail "$page: no $section section"
    done
    if [[ $page != kxb710-sim.1.gz ]]; then
        grep -q '^ENVIRONMENT$' <<<"$text" || fail "$page: no ENVIRONMENT section"
    fi
done

text=$(rendered "$folder/kxb710.1.gz")
commands=$("$kxb710" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p')
[[ -n $commands ]] || fail "kxb710 --help lists no commands"
for command in $commands; do
    grep -q "^ *kxb710 $command\$" <<<"$text" || fail "kxb710.1: no section for $command"
    for option in $("$kxb710" "$command" --help | sed -n -E 's/^ +(-[a-zA-Z],)?(--[a-z0-9-]+).*/\2/p'); do
        grep -q -- "$option" <<<"$text" || fail "kxb710.1: $command's $option is missing"
    done
done
# The exit codes of the help, each under EXIT STATUS.
status=$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$text")
for code in $("$kxb710" --help | sed -n '/^Exit codes:/,$s/^  \([0-9]\+\) .*/\1/p'); do
    grep -q "^ *$code " <<<"$status" || fail "kxb710.1: exit code $code is not under EXIT STATUS"
done
# Nothing of the machine the page was made on.
grep -q -F -e "this computer's name, $(hostname)" -e "$HOME/.local" <<<"$text" &&
    fail "kxb710.1 names this machine"

sim_text=$(rendered "$folder/kxb710-sim.1.gz")
for option in $("$sim" --help | sed -n -E 's/^ +(-[a-zA-Z],)?(--[a-z0-9-]+).*/\2/p'); do
    grep -q -- "$option" <<<"$sim_text" || fail "kxb710-sim.1: $option is missing"
done

rm -f "$folder/warnings.txt"
if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "man pages: every check passed"
