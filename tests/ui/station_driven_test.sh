#!/usr/bin/env bash
# The station window end to end, as an operator uses it, on the X display it
# is given. The main dialog's menu opens the station; two slots are typed,
# the image and the record chosen in the file dialogs, the settle time typed
# (5 s instead of the boards' own minutes), the operator's and the station's
# names typed, and Start pressed. A board ID is scanned (typed, then Enter) into the first
# slot's tile before its board is put in. Boards come and go at the slots
# (the simulator's --slot): one board in each slot, both PASS and settle;
# then a board that stops answering in the second slot shows FAIL while the
# first slot writes its next board. The record says the same, with the ID on
# the first slot's first board only and the operator and the station on every
# row.
# Then (not under Wine, nor sanitized) the station alone (--station) takes up the set-up it
# remembers, a second image is added, and a board gets both: the first, an
# update, the second, with a picture of its tile between the two.
# Then the station alone opens a profile of the same slots in a
# folder named in Japanese, with its image, record, journal and command after
# each result beside it, and writes a board. Pictures of each step are saved.
#   station_driven_test.sh PROGRAM SIMULATOR PICTURE_FOLDER
# PROGRAM is KXB710Writer, or KXB710Writer.exe run under Wine; with the
# latter, WINEPREFIX names an initialised prefix whose COM1 and COM2 are
# pointed at the slots.
set -euo pipefail

app=$(realpath "$1")
simulator=$(realpath "$2")
mkdir -p "$3"
pictures=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
under_wine=false
[[ $app == *.exe ]] && under_wine=true

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # Waited for, so that no test after this one starts in the server being killed.
    if $under_wine; then wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# The window's remembered set-up and the journal of attempts stay with this run.
export XDG_CONFIG_HOME=$work/config
export XDG_DATA_HOME=$work/data
# Under Wine the journal's default place is in the prefix, which outlives the
# run: a journal left there by an earlier run would remember boards in this
# run's slots, and hold them as still in.
if $under_wine; then
    rm -rf "${WINEPREFIX:?}"/drive_c/users/*/AppData/Local/kxb710
fi

# The record the window writes to.
record=record.csv

fail() {
    echo "FAIL: $*" >&2
    import -window root "$pictures/failure.png" || true
    local log
    for log in *.out "$record"; do
        [[ -f $log ]] && { echo "--- $log"; cat "$log"; } >&2
    done
    exit 1
}

source "$here/x_session.sh"

# 300 blocks, paced at 115200 baud: a few seconds of writing to be seen.
awk 'BEGIN { for (i = 0; i < 76800; i++) printf "%02X\n", i % 256 }' >image.k7d

# The slots the window is given, and the paths the simulator's boards appear at.
if $under_wine; then
    app_class='^kxb710writer\.exe$'
    slots=(COM1 COM2)
    # Wine opens a COM port's Linux path when the port is opened, so a port
    # whose path is absent does not open: a slot without a board.
    wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/slot-a" /f >/dev/null 2>&1
    wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$work/slot-b" /f >/dev/null 2>&1
    wineserver -k
    wineserver -w
    run=(env -u QT_QPA_PLATFORM wine "$app")
    path_of() { winepath -w "$1"; }
else
    app_class='^KXB710Writer$'
    slots=("$work/slot-a" "$work/slot-b")
    run=("$app")
    path_of() { echo "$1"; }
fi

# Boards for the slot $1 (slot-a, slot-b); the simulator ends once its
# boards have been taken out. Each board stays in for the quiet period after
# its write (40 s) and a little more, or for $board_stay milliseconds.
start_boards() {
    local slot=$1
    shift
    "$simulator" --slot "$work/$slot" --once --baud 115200 --erase-delay 1500 \
        --stay "${board_stay:-45000}" --gap 2000 "$@" >>"$slot.out" 2>&1 &
    pids+=($!)
}

# The record's rows so far: "slot outcome", one a line.
record_rows() {
    [[ -f $record ]] || return 0
    tail -n +2 "$record" | awk -F, '{ print $3, $10 }'
}

# The board_id, operator and station of every row: "board_id|operator|station",
# one a line, for the rows of the slot whose port ends in $1. Counted from
# the row's end, before its step and sequence_id, whatever commas its
# message holds.
record_names() {
    tail -n +2 record.csv | tr -d '\r' |
        awk -F, -v slot="$1" '$3 ~ slot "$" { print $(NF - 4) "|" $(NF - 3) "|" $(NF - 2) }'
}

# Waits up to $2 seconds until the record has $1 rows.
await_rows() {
    for _ in $(seq $((${2:-180} * 2))); do
        (($(record_rows | wc -l) >= $1)) && return 0
        sleep 0.5
    done
    fail "the record did not reach $1 rows"
}

# Waits until the last board of the slot $1 (slot-a, slot-b) has been taken out.
await_slot_empty() {
    for _ in $(seq 120); do
        [[ -e $work/$1 ]] || return 0
        sleep 0.5
    done
    fail "the last board of $1 was not taken out"
}

"${run[@]}" >writer.out 2>&1 &
pids+=($!)

echo "the station from the main dialog's menu"
main=$(window_named '^KXB710Writer$')
if $under_wine; then
    press "$main" alt+space
    sleep 0.5
    # The station's command is the menu's last entry.
    xdotool key Up
else
    # The window manager owns the system menu here: the dialog's own menu.
    xdotool mousemove --window "$main" 6 6 click 3
    sleep 0.5
    xdotool key Down Down
fi
picture main-dialog-menu
xdotool key Return
station=$(window_named '^KXB710Writer Station$')

echo "two slots, the image and the record"
for slot in "${slots[@]}"; do
    press "$station" alt+o
    type_into "$station" "$slot"
    press "$station" Return
done
# Alt and the letter $1 open a file dialog, which is given the file $2.
choose_file() {
    press "$station" "alt+$1"
    local chooser
    chooser=$(window_named '' 30 "$main|$station")
    sleep 1
    press "$chooser" End shift+Home BackSpace
    type_into "$chooser" "$(path_of "$2")"
    press "$chooser" Return
    window_gone '' "$chooser"
}
choose_file i "$work/image.k7d"
choose_file r "$work/record.csv"
# A board that passed updates itself for this long before its slot takes the
# next: long enough for a picture of its tile counting down.
settle_seconds=5
press "$station" alt+e ctrl+a
type_into "$station" "$settle_seconds"
operator='Sato Hanako'
press "$station" alt+n
type_into "$station" "$operator"
station_name='line-3'
press "$station" alt+m
type_into "$station" "$station_name"
picture station-set-up

echo "a board ID scanned, then a board in each slot"
board_id=KX7-000123
press "$station" alt+s
# Start gives the first tile's scan field the focus at once, where a reader
# types, before the slot's first look at its port.
type_into "$station" "$board_id"
press "$station" Return
start_boards slot-a --boards 2
start_boards slot-b --boards 1
sleep 4
picture station-writing

echo "both pass and settle"
await_rows 2
picture station-settling
sleep "$settle_seconds"
picture station-pass
[[ $(record_rows | awk '{ print $2 }' | sort -u) == completed ]] ||
    fail "not every board was completed"

# Where a slot's port stays when its board is swapped (an adapter fixed in
# the fixture; every COM port under Wine), the operator confirms the next
# board with its tile's button, Alt and the slot's number. Pressed while the
# slot's board is still being written, it does nothing.
next_board() {
    sleep 1
    press "$station" "alt+$1"
}

echo "a failing board in the second slot while the first goes on"
# The second slot's first board has gone once its simulator ends; the first
# slot's simulator reports its first board as taken out, and puts the next
# in after the gap.
wait "${pids[-1]}" || fail "the second slot's first board was not written whole"
start_boards slot-b --boards 1 --stall-block 100
next_board 2
for _ in $(seq 120); do
    grep -q 'board 1:' slot-a.out && break
    sleep 0.5
done
sleep 1.5
next_board 1
await_rows 3
picture station-fail
[[ $(record_rows | sed -n 3p) =~ (slot-b|COM2)\ no\ answer$ ]] ||
    fail "the failing board was not recorded as one that stopped answering"

echo "the first slot's second board passes"
await_rows 4
picture station-totals
[[ $(record_rows | sed -n 4p) =~ (slot-a|COM1)\ completed$ ]] ||
    fail "the first slot's second board did not pass"
named="$operator|$station_name"
[[ $(record_names "${slots[0]##*/}") == "$board_id|$named"$'\n'"|$named" ]] ||
    fail "the first slot's rows do not name the scanned board, then no board, the operator and the station"
[[ $(record_names "${slots[1]##*/}") == "|$named"$'\n'"|$named" ]] ||
    fail "the second slot's rows do not name the operator and the station alone"

echo "Close"
press "$station" alt+c
window_gone '^KXB710Writer Station$'
press "$main" Escape
timeout 30 tail --pid="${pids[0]}" -f /dev/null || fail "the program did not end"
status=0
wait "${pids[0]}" || status=$?
((status == 0)) || fail "the program ended with status $status"

# Two images take two quiet periods and an update: about two minutes. The
# window's code is the same on both systems and its Qt Test runs under Wine
# too, so this part runs on the build machine's own system only, and not
# where KXB_DRIVEN_ONE_IMAGE is set (the sanitized build, where its Qt Test
# runs instead).
if ! $under_wine && [[ -z ${KXB_DRIVEN_ONE_IMAGE:-} ]]; then
    echo "the station alone, its set-up remembered, two images into one board"
    # 100 blocks: a short second image.
    awk 'BEGIN { for (i = 0; i < 25600; i++) printf "%02X\n", (i * 7) % 256 }' >second.k7f
    # Both slots empty: a board left in would be written too.
    await_slot_empty slot-a
    await_slot_empty slot-b
    "${run[@]}" --station >>writer.out 2>&1 &
    alone=$!
    pids+=("$alone")
    station=$(window_named '^KXB710Writer Station$')
    choose_file i "$work/second.k7f"
    choose_file r "$work/two.csv"
    record=two.csv
    # A journal of its own: the boards the first part left in these slots are
    # no boards of this one.
    choose_file j "$work/two.sqlite3"
    # Long enough for a picture of the tile between the images.
    press "$station" alt+e ctrl+a
    type_into "$station" 8
    picture station-two-images-set-up
    press "$station" alt+s
    # The board stays in through its update between the images, and a while
    # after the second.
    board_stay=15000 start_boards slot-a --boards 1
    await_rows 1
    picture station-between-images
    await_rows 2
    [[ $(record_rows | awk '{ print $2 }' | tr '\n' ' ') == "completed completed " ]] ||
        fail "the board's two images were not recorded as completed"
    picture station-two-images-pass
    wait "${pids[-1]}" || fail "the board did not get both images whole, each once"
    press "$station" alt+c
    timeout 30 tail --pid="$alone" -f /dev/null || fail "the station alone did not end"
    status=0
    wait "$alone" || status=$?
    ((status == 0)) || fail "the station alone ended with status $status"
fi

echo "the station alone, from a profile in a folder named in Japanese"
# As a technician's folders often are. The command after each result is a
# program beside the profile; it runs in the station's working folder.
folder=$work/書き込み
mkdir "$folder"
cp image.k7d "$folder/"
if $under_wine; then
    hook=after.cmd
    printf '@echo off\r\necho %%KXB_OUTCOME%%>hook.txt\r\n' >"$folder/$hook"
else
    hook=after.sh
    printf '#!/bin/sh\necho "$KXB_OUTCOME" >hook.txt\n' >"$folder/$hook"
    chmod +x "$folder/$hook"
fi
{
    echo 'image = "image.k7d"'
    echo "sha256 = \"$(sha256sum image.k7d | cut -d ' ' -f 1)\""
    printf 'ports = ["%s"]\n' "${slots[0]}"
    echo 'record = "line.csv"'
    echo 'journal = "line.sqlite3"'
    echo 'settle = 0'
    echo "on_result = \"./$hook\""
} >"$folder/line.toml"
record=$folder/line.csv
# The first slot's last board is taken out first.
await_slot_empty slot-a
"${run[@]}" --station "$(path_of "$folder/line.toml")" >>writer.out 2>&1 &
alone=$!
pids+=("$alone")
station=$(window_named '^KXB710Writer Station$')
picture station-from-profile
press "$station" alt+s
start_boards slot-a --boards 1
await_rows 1
[[ $(record_rows) =~ (slot-a|COM1)\ completed$ ]] ||
    fail "the board was not recorded as completed in the record beside the profile"
[[ -f $folder/line.sqlite3 ]] || fail "no journal beside the profile"
for _ in $(seq 100); do
    [[ -s hook.txt ]] && break
    sleep 0.1
done
[[ $(tr -d '\r' <hook.txt) == completed ]] || fail "the command beside the profile was not run"
press "$station" alt+c
timeout 30 tail --pid="$alone" -f /dev/null || fail "the station alone did not end"
status=0
wait "$alone" || status=$?
((status == 0)) || fail "the station alone ended with status $status"
echo "all passed"
