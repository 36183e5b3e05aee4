#!/usr/bin/env bash
# The Windows writer end to end under Wine: COM1 of the Wine prefix is mapped
# to the pseudo-terminal of the device simulator (a Linux program), and
# kxb710.exe writes through it.
#   wine_write_test.sh KXB710_EXE COM_PORT_TEST_EXE SIMULATOR IMAGE TEST_POSTGRES SERVERS HOOK_PROBE_EXE
# WINEPREFIX names an initialised prefix; its COM1 is changed. TEST_POSTGRES
# is scripts/test-postgres.sh, which starts a PostgreSQL server on the Linux
# side for the write to send its result to; SERVERS its folder. HOOK_PROBE_EXE
# stands in for a user's command after each result (tests/hook).
set -euo pipefail

kxb710=$1
com_port_test=$2
simulator=$3
image=$4
test_postgres=$5
export KXB_TEST_POSTGRES=$6
hook_probe=$7

# The image goes by a relative name: the Windows build of the command line
# takes a leading "/" for an option, as Windows programs do.
source "$(dirname "$0")/wine_com1.sh"
cp "$image" image.k7d

# Runs kxb710.exe write with short limits; sets `status`.
write_image() {
    status=0
    timeout 120 wine "$kxb710" write "$@" --erase-timeout 5 --ack-timeout 2 \
        --wake-limit 500 --quiet-period 300 image.k7d >writer.out 2>&1 || status=$?
}

# COM1 as the FTDI driver would describe an adapter left at its default
# latency timer; set_ftdi_adapter without a value removes it again.
set_ftdi_adapter() {
    local device='HKLM\System\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6001+KXBTEST'
    wine reg delete "$device" /f >/dev/null 2>&1 || true
    [[ $# -eq 0 ]] && return
    local parameters="$device\0000\Device Parameters"
    wine reg add "$parameters" /v PortName /t REG_SZ /d COM1 /f >/dev/null 2>&1
    wine reg add "$parameters" /v LatencyTimer /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}

echo "full write through COM1, behind an FTDI adapter with a 16 ms latency timer"
start_simulator --once --expect image.k7d
set_ftdi_adapter 16
write_image --port 1
set_ftdi_adapter
[[ $status -eq 0 ]] || fail "kxb710.exe ended with $status"
grep -q "latency timer is 16 ms" writer.out || fail "no warning about the latency timer"
expect_image_delivered

echo "a result that reaches the line's database on the Linux side"
port=$("$test_postgres" start wine)
"$test_postgres" database wine line
server="host=127.0.0.1 port=$port dbname=line user=kxb"
start_simulator --once --expect image.k7d
write_image --port 1 --journal journal.sqlite3 --board-id KX7-000042 --server "$server"
received=$(psql "$server" -At -c "SELECT board_id || ' ' || outcome FROM kxb710_record" 2>&1 || true)
"$test_postgres" remove wine
[[ $status -eq 0 ]] || fail "kxb710.exe ended with $status"
[[ $received == "KX7-000042 completed" ]] || fail "the server received: $received"
expect_image_delivered

echo "image, record, journal, profile and hook in a folder named in Japanese"
# A technician's folders often are. The write runs in that folder, its hook
# beside it; the station then runs from the profile written there.
folder=書き込み
mkdir "$folder"
cp image.k7d "$folder/画像.k7d"
cp "$hook_probe" "$folder/"
hook="./$(basename "$hook_probe") read-input 結果.json"
start_simulator --once --expect image.k7d
status=0
(cd "$folder" && timeout 120 wine "$kxb710" write --port 1 --erase-timeout 5 --ack-timeout 2 \
    --wake-limit 500 --quiet-period 300 --record 記録.csv --journal 記録.sqlite3 \
    --board-id KX7-000043 --on-result "$hook" 画像.k7d) >writer.out 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "kxb710.exe ended with $status in the folder named in Japanese"
expect_image_delivered
grep -q ',completed,' "$folder/記録.csv" || fail "no completed row in the record there"
grep -q 'KX7-000043' "$folder/結果.json" || fail "the hook there was not given the result"
(cd "$folder" && wine "$kxb710" journal --journal 記録.sqlite3) >writer.out 2>&1 ||
    fail "the journal there cannot be read"
grep -q 'KX7-000043' writer.out || fail "the journal there does not hold the result"
wine "$kxb710" station --write-profile "$folder/局.toml" --port 1 --record "$folder/記録.csv" \
    --journal "$folder/記録.sqlite3" --on-result "./$(basename "$hook_probe") read-input 局.json" \
    "$folder/画像.k7d" >writer.out 2>&1 || fail "kxb710.exe wrote no profile there"
start_simulator --once --expect image.k7d
timeout 120 wine "$kxb710" station --profile "$folder/局.toml" --settle 0 --erase-timeout 5 \
    --ack-timeout 2 --wake-limit 500 --quiet-period 300 </dev/null >writer.out 2>&1 &
station_pid=$!
cleanup_steps+=('kill "$station_pid" 2>/dev/null')
expect_image_delivered 60
for _ in $(seq 100); do
    [[ -f 局.json ]] && break
    sleep 0.1
done
kill "$station_pid" 2>/dev/null || true
wait "$station_pid" 2>/dev/null || true
[[ $(grep -c ',completed,' "$folder/記録.csv") -eq 2 ]] ||
    fail "the station from the profile there left no second completed row in the record there"
[[ -f 局.json ]] || fail "the profile's hook beside it was not run"

echo "no connect, port typed as a COM name"
start_simulator --silent
write_image --port com1
stop_simulator
[[ $status -eq 6 ]] || fail "kxb710.exe ended with $status, not 6"
grep -q 'No Connect' writer.out || fail "no \"No Connect\""
! grep -q "latency timer" writer.out || fail "a latency warning without an FTDI adapter"

echo "line lost during the blocks"
start_simulator --once --hang-up-after 3
write_image --port 1
stop_simulator
[[ $status -eq 7 ]] || fail "kxb710.exe ended with $status, not 7"
grep -q 'connection to the device was lost' writer.out || fail "the loss was not noticed"

start_simulator --erase-delay 300
echo "port list"
wine "$kxb710" ports >writer.out 2>&1 || fail "kxb710.exe ports failed"
grep -qF '\\.\COM1' writer.out || fail "COM1 is not listed"

echo "port table on COM1"
timeout 60 wine "$com_port_test" >writer.out 2>&1 || fail "the port table tests failed"
stop_simulator

echo "all passed"
