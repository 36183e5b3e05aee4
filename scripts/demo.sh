#!/usr/bin/env bash
# Installs what is missing, builds, and writes the bundled sample image into a
# simulated KXB710 (paced like a real line at 115200 baud), showing the
# progress and the completion text. Exits with the writer's status.
cd "$(dirname "$0")/.."
source scripts/lib/fail-loudly.sh

scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target kxb710 kxb710-sim

image=samples/sample.k7d
sim_out=$(mktemp)
sim_pid=""
cleanup() {
    if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid"
        wait "$sim_pid" || true
    fi
    rm -f "$sim_out"
}
trap cleanup EXIT

build/src/sim/kxb710-sim --baud 115200 --erase-delay 1500 --once --expect "$image" >"$sim_out" &
sim_pid=$!

# The simulator's first line is the device path the writer opens.
port=""
for _ in $(seq 100); do
    port=$(head -n 1 "$sim_out")
    [[ -n "$port" ]] && break
    sleep 0.1
done
if [[ -z "$port" ]]; then
    echo "demo: the device simulator did not start" >&2
    exit 1
fi

echo "== kxb710 info $image"
build/src/cli/kxb710 info "$image"
echo
echo "== kxb710 write --port $port $image"
echo "   (the write ends with a 40 s quiet period, as on a real device)"
# The writer leaves its trace file "log.txt" in the current directory.
status=0
(cd build && src/cli/kxb710 write --port "$port" "../$image") || status=$?

echo
echo "== What the simulated device received"
wait "$sim_pid" || true
sim_pid=""
tail -n +2 "$sim_out"
exit "$status"
