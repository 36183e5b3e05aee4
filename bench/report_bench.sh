#!/usr/bin/env bash
# The time and peak memory of `kxb710 report` over a line's year: ROWS rows
# (four stations, eight slots each, about 368 bytes a row) from the record
# (CSV), from the journal of attempts (up to a million rows,
# KXB_BENCH_JOURNAL_ROWS) and from the line's database, beside psql running
# the same aggregate (the totals and by station) on the same server in the
# same run, and the server's time as a multiple of psql's.
# Each report runs under an address-space cap, so that a report that would
# take more fails instead of pressing the machine.
#   bench/report_bench.sh BUILD_FOLDER FOLDER ROWS...
# e.g. bench/report_bench.sh build /var/tmp/report-bench 1000000 10000000
# FOLDER holds the rows (about 0.4 GB per million) and a PostgreSQL server
# of the bench's own (scripts/test-postgres.sh).
source "$(dirname "$0")/../scripts/lib/fail-loudly.sh"

build=$(realpath "${1:?the build folder}")
folder=${2:?a folder for the rows}
shift 2
(($# > 0)) || { echo "report_bench.sh: give the numbers of rows" >&2; exit 2; }
here=$(realpath "$(dirname "$0")")
# KXB710 names another kxb710 to measure (an older build, say).
kxb710=${KXB710:-$build/src/cli/kxb710}
cap=${KXB_BENCH_CAP_BYTES:-8589934592}
mkdir -p "$folder"
folder=$(realpath "$folder")
export KXB_TEST_POSTGRES=$folder/postgres

# ROWS rows in the record's layout with the station's column, one attempt
# every 3 s from 2026-01-01: 87 % PASS, a failed board tried again.
make_record() {
    python3 - "$1" "$2" <<'PY'
import sys, datetime
rows, path = int(sys.argv[1]), sys.argv[2]
start = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
fails = ["no answer", "line lost", "no connect", "bad image"]
message = "Do not disconnect the device during the update process which will take several minutes."
sha = "8cb797d536836c648bf854821b024c2dc3a240a07dd89d342a96d2c0ca067372"
with open(path, "w", newline="", buffering=1 << 22) as out:
    out.write("time,host,port,usb_vid_pid,usb_serial,image,image_bytes,blocks,crc32,outcome,"
              "exit_code,seconds,message,image_sha256,attempt_id,board_id,operator,station\r\n")
    board, lines = 0, []
    for i in range(rows):
        moment = (start + datetime.timedelta(seconds=3 * i)).strftime("%Y-%m-%dT%H:%M:%S+00:00")
        station, slot = i % 4, (i // 4) % 8
        failed = i % 100 < 13
        outcome = fails[i % 4] if failed else "completed"
        if i % 100 != 50: board += 1  # one board in a hundred tried again
        seconds = 18.0 + (i * 7919 % 120) / 10.0
        lines.append(f"{moment},pc-{station},/dev/serial/by-path/pci-0000:00:14.0-usb-0:{slot}.1:1.0-port0,"
                     f"0403:6001,FT{slot:06d},firmware/dsp-3.2.k7d,262144,1024,9C4E21A7,{outcome},"
                     f"{7 if failed else 0},{seconds:.1f},{message},{sha},"
                     f"{i:08x}-0000-4000-8000-{i:012x},KXB-{board:08d},op{slot % 3},line-{station}\r\n")
        if len(lines) == 10000:
            out.write("".join(lines)); lines = []
    out.write("".join(lines))
PY
}

# A journal of attempts holding the record's rows as results, column by
# column, as the programs keep them: made empty by the program, loaded by
# sqlite3.
make_journal() {
    local columns=(time host port usb_vid_pid usb_serial image image_bytes blocks crc32 outcome
                   exit_code seconds message image_sha256 attempt_id board_id operator station)
    local select="" i
    for i in "${!columns[@]}"; do
        select+="${select:+ UNION ALL }SELECT attempt_id, $i, '${columns[$i]}', ${columns[$i]} FROM staging"
    done
    rm -f "$2"
    "$build/bench/kxb_report_bench_tables" --journal "$2"
    sqlite3 "$2" <<SQL
.import --csv '$1' staging
BEGIN;
INSERT INTO results (attempt_id, program_id, interrupted)
    SELECT attempt_id, (SELECT program_id FROM programs), 0 FROM staging ORDER BY rowid;
INSERT INTO result_columns (attempt_id, position, name, value) $select;
DROP TABLE staging;
COMMIT;
SQL
}

# "SECONDS PEAK_MB" of a command run under the cap, or "failed" and why.
measure() {
    local times=$folder/times
    if ! /usr/bin/time -o "$times" -f '%e %M' prlimit --as="$cap" -- "$@" >/dev/null 2>&1; then
        echo "failed (over $((cap >> 30)) GB or refused)"
        return
    fi
    awk '{ printf "%.2f s  %.0f MB\n", $1, $2 / 1024 }' "$times"
}

# The totals and by station, as the report shows them, on the server: the
# attempts, each board's first attempt, and the boards' sequences (complete
# when each of their steps passed).
aggregate_sql="
SELECT station, count(*) AS attempts,
       count(*) FILTER (WHERE outcome = 'completed') AS passed,
       count(*) FILTER (WHERE outcome NOT IN ('no port', 'not opened', 'no file', 'bad image',
                                              'wrong sha', 'overflow', 'stopped')) AS reached,
       avg(seconds) FILTER (WHERE outcome NOT IN ('no port', 'not opened', 'no file', 'bad image',
                                                  'wrong sha', 'overflow', 'stopped',
                                                  'interrupted')) AS mean,
       percentile_disc(0.95) WITHIN GROUP (ORDER BY seconds)
           FILTER (WHERE outcome NOT IN ('no port', 'not opened', 'no file', 'bad image',
                                         'wrong sha', 'overflow', 'stopped',
                                         'interrupted')) AS p95
FROM kxb710_record GROUP BY ROLLUP (station);
SELECT station, avg((outcome = 'completed')::int) FROM (
    SELECT DISTINCT ON (board_id) board_id, station, outcome FROM kxb710_record
    WHERE board_id <> '' AND outcome NOT IN ('no port', 'not opened', 'no file', 'bad image',
                                             'wrong sha', 'overflow', 'stopped')
    ORDER BY board_id, time) AS first GROUP BY ROLLUP (station);
SELECT sum(CASE WHEN sequence = '' THEN rows ELSE 1 END),
       sum(CASE WHEN sequence = '' THEN own ELSE (passed_steps = steps)::int END)
FROM (SELECT sequence, max(n) AS steps, count(*) FILTER (WHERE passed) AS passed_steps,
             sum(rows) AS rows, sum(own) AS own
      FROM (SELECT coalesce(sequence_id::text, '') AS sequence,
                   split_part(coalesce(nullif(step, ''), '1/1'), '/', 1) AS k,
                   max(split_part(coalesce(nullif(step, ''), '1/1'), '/', 2)::int) AS n,
                   bool_or(outcome = 'completed') AS passed, count(*) AS rows,
                   count(*) FILTER (WHERE outcome = 'completed' AND
                                    split_part(coalesce(nullif(step, ''), '1/1'), '/', 2) = '1') AS own
            FROM kxb710_record GROUP BY 1, 2) AS by_step GROUP BY sequence) AS sequences;"

port=$("$here/../scripts/test-postgres.sh" start bench)
trap '"$here/../scripts/test-postgres.sh" remove bench >/dev/null 2>&1 || true' EXIT
for rows in "$@"; do
    record=$folder/record-$rows.csv
    [[ -s $record ]] || make_record "$rows" "$record"
    megabytes=$(( $(stat -c %s "$record") / 1000000 ))
    database=rows_$rows
    "$here/../scripts/test-postgres.sh" database bench "$database" >/dev/null
    conninfo="host=127.0.0.1 port=$port user=kxb dbname=$database"
    "$build/bench/kxb_report_bench_tables" "$conninfo"
    psql -q -d "$conninfo" -c "\\copy kxb710_record (time, host, port, usb_vid_pid, usb_serial,
        image, image_bytes, blocks, crc32, outcome, exit_code, seconds, message, image_sha256,
        attempt_id, board_id, operator, station) FROM '$record' WITH (FORMAT csv, HEADER true)"
    psql -q -d "$conninfo" -c "VACUUM ANALYZE kxb710_record"

    echo "== $rows rows ($megabytes MB of record)"
    csv=$(measure "$kxb710" report --record "$record" --by station)
    rate=$(awk -v mb="$megabytes" '$1 + 0 > 0 { printf " (%.0f MB/s)", mb / $1 }' <<<"$csv")
    echo "record (CSV):    $csv$rate"
    # The journal holds a row as 18 rows of its own: at most a million rows.
    if ((rows <= ${KXB_BENCH_JOURNAL_ROWS:-1000000})); then
        journal=$folder/journal-$rows.sqlite3
        [[ -s $journal ]] || make_journal "$record" "$journal"
        echo "journal:         $(measure "$kxb710" report --journal "$journal" --by station)"
    fi
    server=$(measure "$kxb710" report --server "$conninfo" --by station)
    psql=$(measure psql -q -d "$conninfo" -c "$aggregate_sql")
    ratio=$(awk -v psql="${psql%% s*}" '$1 + 0 > 0 && psql + 0 > 0 { printf " (%.2f x psql)", $1 / psql }' <<<"$server")
    echo "server:          $server$ratio"
    echo "psql, the same:  $psql"
done
