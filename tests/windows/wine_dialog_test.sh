#!/usr/bin/env bash
# The Windows dialog end to end under Wine, on the X display it is given: COM1
# is mapped to the simulated device, and the test does what a user does. It
# opens the system menu and its About command, clicks "Write DSP", answers
# the Windows file dialog with the image's path, presses Escape during the
# quiet period and keeps the write going, and confirms the completion
# message. The device checks the bytes. Pictures of each step are saved.
#   wine_dialog_test.sh KXB710WRITER_EXE SIMULATOR IMAGE PICTURE_FOLDER
# WINEPREFIX names an initialised prefix; its COM1 is changed.
set -euo pipefail

app=$1
simulator=$2
image=$3
mkdir -p "$4"
pictures=$(cd "$4" && pwd)

here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_com1.sh"
mkdir images
cp "$image" images/image.k7d

app_pid=""
cleanup_steps+=('[[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null')

source "$here/../ui/x_session.sh"
app_class='^kxb710writer\.exe$'

# Clicks a point of the main dialog's client area (354 x 150 in its
# template). The X window also holds the frame Wine draws around it: equal
# borders left, right and below, and the caption above.
click_at() {
    local width height
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
    width=$WIDTH
    height=$HEIGHT
    local border=$(((width - 354) / 2))
    xdotool mousemove --window "$1" $((border + $2)) $((height - 150 - border + $3)) click 1
}

start_simulator --once --expect images/image.k7d --erase-delay 1000 --baud 115200
wine "$app" >writer.out 2>&1 &
app_pid=$!

echo "main dialog and its system menu"
main=$(window_named "^KXB710Writer$")
press "$main" alt+space
sleep 0.5
# The About command is the menu's last entry but one (the station's is last).
xdotool key Up Up
picture main-dialog-system-menu

echo "About command"
xdotool key Return
about=$(window_named "^バージョン情報 KXB710Writer$")
picture about-box
press "$about" Return
window_gone "^バージョン情報 KXB710Writer$"

echo "Write DSP and the file dialog"
click_at "$main" 190 32
chooser=$(window_named "" 60 "$main")
picture file-dialog
press "$chooser" End shift+Home BackSpace
type_into "$chooser" "$(winepath -w images/image.k7d)"
press "$chooser" Return
window_gone "" "$chooser"

echo "Escape during the write, answered No"
sleep 3
press "$main" Escape
question=$(window_named "^KXB710Writer$" 10 "$main")
picture stop-question
press "$question" Return

echo "completion, once the quiet period is over"
window_gone "^KXB710Writer$" "$question"
message=$(window_named "^KXB710Writer$" 90 "$main")
picture completion-message
press "$message" Return
expect_image_delivered
[[ -f log.txt ]] || fail "no log.txt in the folder the dialog started in"

echo "Close"
press "$main" Escape
timeout 30 tail --pid="$app_pid" -f /dev/null || fail "the dialog did not close"
app_status=0
wait "$app_pid" || app_status=$?
app_pid=""
[[ $app_status -eq 0 ]] || fail "KXB710Writer.exe ended with $app_status"

echo "all passed"
