#!/usr/bin/env bash
# Starts the dialog application on a virtual X server and saves pictures of
# the main dialog and the About box, for reviews of the layout and of the
# Japanese texts.
#   scripts/screenshots.sh OUTPUT_FOLDER
# The build folder is "build" unless KXB_BUILD_DIR names another; the
# application is built there first when it is missing.
source "$(dirname "$0")/lib/fail-loudly.sh"

if (($# != 1)); then
    echo "usage: $0 OUTPUT_FOLDER" >&2
    exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)

cd "$(dirname "$0")/.."
build=${KXB_BUILD_DIR:-build}
app=$build/src/ui/KXB710Writer
if [[ ! -x $app ]]; then
    cmake -S . -B "$build" -G Ninja -DKXB_BUILD_UI=ON
    cmake --build "$build" --target KXB710Writer
fi

xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -dpi 96 -noreset" \
    "$app" --screenshot-dir "$out"
