# Sourced by the end-to-end tests under Wine: the device simulator (a Linux
# program) on a pseudo-terminal that COM1 of the Wine prefix is mapped to,
# and a scratch folder the test works in. WINEPREFIX names an initialised
# prefix; its COM1 is changed.

work=$(mktemp -d)
sim_pid=""
cleanup_steps=()
cleanup() {
    local step
    for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
    if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; fi
    # The server ends after this returns; the tests after this one would
    # otherwise start in the server being killed, and be killed with it.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# A test that takes pictures (into $pictures) also keeps the screen it failed on.
fail() {
    echo "FAIL: $*" >&2
    if [[ -n ${pictures:-} ]]; then import -window root "$pictures/failure.png" || true; fi
    local log
    for log in sim.out writer.out; do
        [[ -f $log ]] && { echo "--- $log"; cat "$log"; } >&2
    done
    exit 1
}

# Starts the simulator with the given options and points COM1 at its
# pseudo-terminal. Wine reads its port mapping from the registry when its
# server starts (a symlink in dosdevices would be rewritten from there), so
# the server is restarted.
start_simulator() {
    "$simulator" "$@" >sim.out 2>&1 &
    sim_pid=$!
    local pty=""
    for _ in $(seq 100); do
        pty=$(head -n 1 sim.out)
        [[ $pty == /dev/* ]] && break
        sleep 0.05
    done
    [[ $pty == /dev/* ]] || fail "the simulator printed no pseudo-terminal"
    wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$pty" /f >/dev/null 2>&1
    wineserver -k
    wineserver -w
    # The server opens the terminal as its controlling one and is sent SIGHUP
    # when the simulator hangs up; it then dumps its objects to stderr.
    wineserver 2>>wineserver.log
}

stop_simulator() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

# Waits for the simulator to end its one session; fails unless the device got
# the expected image.
expect_image_delivered() {
    timeout "${1:-10}" tail --pid="$sim_pid" -f /dev/null || fail "the simulator did not end the session"
    local sim_status=0
    wait "$sim_pid" || sim_status=$?
    sim_pid=""
    [[ $sim_status -eq 0 ]] && grep -q '^matches ' sim.out || fail "the device did not get the image"
}
