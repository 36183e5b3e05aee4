#!/usr/bin/env bash
# The bash completion of kxb710, driven as bash drives it at a TAB: the
# commands, each command's options, the values of --by, the ports present
# after --port, and image files (and folders) for the image.
#   completion_test.sh PROGRAM_FOLDER COMPLETION_FILE
set -u
PATH=$1:$PATH
source "$2"

failures=0
# Completes the words given (the last is the one being typed) and checks
# that every expected word is offered and no word refused is.
check() {
    local name=$1 expected=$2 refused=$3
    shift 3
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kxb710
    local offered=" ${COMPREPLY[*]} " word
    for word in $expected; do
        if [[ $offered != *" $word "* ]]; then
            echo "$name: \"$word\" not offered; offered:$offered"
            failures=$((failures + 1))
        fi
    done
    for word in $refused; do
        if [[ $offered == *" $word "* ]]; then
            echo "$name: \"$word\" offered; offered:$offered"
            failures=$((failures + 1))
        fi
    done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/images"
touch "$scratch/dsp.k7d" "$scratch/fpga.k7f" "$scratch/notes.txt" "$scratch/line.csv"

check "commands" "write station report journal info ports" "" kxb710 ""
check "commands by prefix" "station" "write" kxb710 st
check "write's options" "--port --record --sha256 --board-id --on-result --json --server" \
    "--profile" kxb710 write --
check "station's options" "--profile --settle --rewrite --server --on-result" "" \
    kxb710 station --port 1 --
check "after a value" "--port" "" kxb710 write --port 33 --po
check "--by" "hour day slot station image operator outcome" "" kxb710 report --by ""
check "image files" "$scratch/dsp.k7d $scratch/fpga.k7f $scratch/images" \
    "$scratch/notes.txt $scratch/line.csv" kxb710 write --port 1 "$scratch/"
check "a record takes any file" "$scratch/line.csv $scratch/notes.txt" "" \
    kxb710 write --record "$scratch/"
check "no value offered for a checksum" "" "$scratch/dsp.k7d" \
    kxb710 write --sha256 "$scratch/"

# The ports present, as `kxb710 ports` lists them.
ports=$(kxb710 ports 2>/dev/null | awk '{ print $2 }' | tr '\n' ' ')
check "ports" "$ports" "" kxb710 write --port ""
check "ports by prefix" "" "$scratch/dsp.k7d" kxb710 write --port /dev/

if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "completion: every case passed"
