#!/usr/bin/env bash
# The Windows installer under Wine, in a copy of an initialised prefix: a
# silent install puts both programs, their libraries, the Start-menu shortcuts
# (the dialog, and its station) and an uninstaller in place; the installed
# programs start; a silent uninstall removes them again. Runs on the X
# display it is given.
#   wine_installer_test.sh INSTALLER_EXE WINEPREFIX
set -euo pipefail

installer=$(realpath "$1")
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -a "$2" "$WINEPREFIX"

fail() {
    echo "FAIL: $*"
    exit 1
}

echo "silent install"
timeout 120 wine "$installer" /S || fail "the installer ended with $?"
wineserver -w
folder="$WINEPREFIX/drive_c/Program Files/KXB710Writer"
for file in bin/KXB710Writer.exe bin/kxb710.exe bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll \
    bin/platforms/qwindows.dll bin/styles/qwindowsvistastyle.dll bin/libstdc++-6.dll \
    Uninstall.exe; do
    [[ -f "$folder/$file" ]] || fail "$file was not installed"
done
[[ ! -e "$folder/bin/Qt6Test.dll" ]] || fail "a test library was installed"
[[ -f "$folder/bin/KXB710Writer Station.cmd" ]] || fail "the station's command file was not installed"
# The shortcuts of a Start menu, by name.
shortcut() { find "$WINEPREFIX/drive_c" -name "$1.lnk" -path '*Start Menu*'; }
[[ -n $(shortcut KXB710Writer) ]] || fail "no Start-menu shortcut"
station=$(shortcut 'KXB710Writer Station')
[[ -n $station ]] || fail "no Start-menu shortcut for the station"
# A shortcut keeps its target and arguments in UTF-16: without the zero bytes
# their ASCII shows.
link=$(tr -d '\0' <"$station")
[[ $link == *KXB710Writer.exe* ]] || fail "the station's shortcut starts no KXB710Writer.exe"
[[ $link == *--station* ]] || fail "the station's shortcut has no --station"

echo "the installed programs start"
timeout 60 wine "$folder/bin/kxb710.exe" --help >"$work/help.out" 2>&1 || fail "kxb710.exe --help failed"
grep -q 'write' "$work/help.out" || fail "kxb710.exe printed no help"
wine "$folder/bin/KXB710Writer.exe" &
app=$!
dialog=""
for _ in $(seq 600); do
    dialog=$(xdotool search --onlyvisible --name '^KXB710Writer$' 2>/dev/null | head -n 1) || true
    [[ -n $dialog ]] && break
    sleep 0.1
done
[[ -n $dialog ]] || fail "the installed dialog did not open"
xdotool key --window "$dialog" Escape
timeout 30 tail --pid="$app" -f /dev/null || fail "the installed dialog did not close"
wait "$app" || fail "the installed dialog ended with $?"

echo "silent uninstall"
# "_?=" keeps the uninstaller in place, so it runs to its end before wine returns.
timeout 120 wine "$folder/Uninstall.exe" /S "_?=C:\\Program Files\\KXB710Writer" ||
    fail "the uninstaller ended with $?"
wineserver -w
[[ ! -e "$folder/bin" ]] || fail "the programs are still there after the uninstall"
[[ -z $(shortcut KXB710Writer) ]] || fail "the Start-menu shortcut is still there after the uninstall"
[[ -z $(shortcut 'KXB710Writer Station') ]] ||
    fail "the station's shortcut is still there after the uninstall"

echo "all passed"
