#!/usr/bin/env bash
# The report's page as a person sees it: made by kxb710 from a line's record,
# opened in a real browser (Chromium, headless), its charts drawn, and a
# picture of it kept.
#   report_page_test.sh KXB710 RECORD.csv CHROMIUM OUTPUT_FOLDER
set -euo pipefail
kxb710=$1 record=$2 chromium=$3 out=$4
mkdir -p "$out"
out=$(realpath "$out")
page=$out/report.html
picture=$out/report.png

# From the record's folder, so that the page names the record as a user would.
(cd "$(dirname "$record")" && "$kxb710" report --record "$(basename "$record")" --utc \
    --html "$page" >/dev/null)

# Chromium refuses to run as root without --no-sandbox; the page needs no
# network, which the browser is not given either.
browser=("$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars
         --no-first-run --user-data-dir="$out/profile" --proxy-server=127.0.0.1:9)
dom=$("${browser[@]}" --dump-dom "file://$page" 2>/dev/null)

fail() { echo "report_page_test: $*" >&2; exit 1; }
[[ $(grep -o '<svg' <<<"$dom" | wc -l) -eq 4 ]] || fail "the page does not hold its four charts"
grep -q 'Boards and yield by hour' <<<"$dom" || fail "no chart over time"
grep -q '<td>All</td><td>406</td><td>347</td>' <<<"$dom" || fail "the table's whole is not 406 attempts, 347 PASS"
grep -q 'line3-b' <<<"$dom" || fail "no station line3-b"
grep -Eq 'Made [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} from the record line-record.csv' <<<"$dom" ||
    fail "the page does not say when and from what it was made"

"${browser[@]}" --window-size=1000,1560 --screenshot="$picture" "file://$page" >/dev/null 2>&1
[[ -s $picture ]] || fail "no picture was taken"
# A page the browser drew has its bars' colours; a blank one has none.
if command -v convert >/dev/null; then
    colours=$(convert "$picture" -format '%k' info:)
    ((colours > 50)) || fail "the picture has $colours colours: nothing was drawn"
fi
echo "the page and its picture: $page, $picture"
