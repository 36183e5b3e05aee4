#!/usr/bin/env bash
# Runs the dialog's Qt Test program under Wine on a virtual X server of its
# own, and prints its results: under Wine they do not reach the terminal, so
# they go through a file.
#   run_under_wine.sh TEST_EXE [QTEST_ARGUMENTS...]
# WINEPREFIX names an initialised prefix.
set -uo pipefail
results=$(mktemp --suffix=.txt)
trap 'rm -f "$results"' EXIT
# A Wine session started without the X server (by a test before this one)
# would leave the dialog without windows: wait until it has ended.
wineserver -w
# Drive Z: is the root folder. (winepath would start the Wine session before
# the X server is there, and the dialog could then open no window.)
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -noreset" \
    wine "$1" -o "Z:${results//\//\\},txt" "${@:2}" 2>/dev/null
status=$?
cat "$results"
exit $status
