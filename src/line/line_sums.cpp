// The line's database sums a report's rows in SQL: a row tells an attempt
// as the report reads it from a record (a time, and seconds that are a
// number of at least 0), its outcome and group as the record's text gives
// them, a NULL read as an empty text.
#include <algorithm>
#include <string>

#include "line_database.h"

using namespace std::chrono;

namespace {

std::string Literal(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

std::string Moment(sys_seconds moment) {
    return "to_timestamp(" + std::to_string(moment.time_since_epoch().count()) + ")";
}

// The local clock's offset from each moment on between `first` and `last`,
// earliest first. A clock changes its offset hours apart at the most often:
// each change is looked for hour by hour, then to the second.
using Clock = std::vector<std::pair<sys_seconds, seconds>>;
Clock ClockBetween(const LineSumsAsked& asked, sys_seconds first, sys_seconds last) {
    Clock clock{{first, asked.offsetAt(first)}};
    for (sys_seconds from = first; from < last; from += hours(1)) {
        const sys_seconds to = std::min(from + hours(1), last);
        if (asked.offsetAt(to) == clock.back().second) continue;
        sys_seconds before = from, after = to;  // the change falls in (before, after]
        while (after - before > seconds(1)) {
            const sys_seconds middle = before + (after - before) / 2;
            (asked.offsetAt(middle) == clock.back().second ? before : after) = middle;
        }
        clock.emplace_back(after, asked.offsetAt(after));
    }
    return clock;
}

// What the statements need to know of the table and the clock.
struct Table {
    Clock clock;
    // Whether the table has the columns `step` and `sequence_id`: a table
    // made before them holds rows of single images alone, each a sequence
    // of its own.
    bool hasStep = false;
};

// The time as the local clock shows it, in seconds since 1970.
std::string LocalSeconds(const Clock& clock) {
    if (clock.empty()) return "date_part('epoch', time)";
    if (clock.size() == 1) {
        return "(date_part('epoch', time) + " + std::to_string(clock[0].second.count()) + ")";
    }
    std::string offset = "CASE";
    for (std::size_t i = 1; i < clock.size(); ++i) {
        offset += " WHEN time < " + Moment(clock[i].first) + " THEN " +
                  std::to_string(clock[i - 1].second.count());
    }
    offset += " ELSE " + std::to_string(clock.back().second.count()) + " END";
    return "(date_part('epoch', time) + " + offset + ")";
}

std::string KeyOf(LineKey key, const Table& table) {
    switch (key) {
        case LineKey::Hour:
            return "(floor(" + LocalSeconds(table.clock) + " / 3600)::bigint * 3600)::text";
        case LineKey::Day:
            return "(floor(" + LocalSeconds(table.clock) + " / 86400)::bigint * 86400)::text";
        case LineKey::Port:
            return "coalesce(port, '')";
        case LineKey::Station:
            return "coalesce(nullif(station, ''), host, '')";
        case LineKey::Image:
            return "coalesce(image, '')";
        case LineKey::Operator:
            return "coalesce(operator, '')";
        case LineKey::Outcome:
            return "coalesce(outcome, '')";
        case LineKey::Step:
            return table.hasStep ? "coalesce(nullif(step, ''), '1/1')" : "'1/1'";
    }
    return "''";
}

// Rows the report reads as an attempt: a time, and seconds it reads as a
// number of at least 0 (not NaN, not infinite).
constexpr char kReadable[] =
    "coalesce(time IS NOT NULL AND seconds >= 0 AND seconds::float8 < 'Infinity', false)";

std::string InRange(const LineSumsAsked& asked) {
    std::string range = "true";
    if (asked.since) range += " AND time >= " + Moment(*asked.since);
    if (asked.until) range += " AND time < " + Moment(*asked.until);
    return range;
}

// The groupings that need a set of their own in the sums: not the one
// asked, and not the outcome, which every set is split by.
std::vector<LineKey> OwnSets(const LineSumsAsked& asked) {
    std::vector<LineKey> own;
    for (const LineKey key : asked.countedBy) {
        if (key == asked.by || key == LineKey::Outcome) continue;
        if (std::find(own.begin(), own.end(), key) == own.end()) own.push_back(key);
    }
    return own;
}

// The rows of the range, and those without a time (which no range holds,
// but which the report tells of), with what each sum needs.
std::string Rows(const LineSumsAsked& asked, const Table& table) {
    std::string reached = "true";
    if (!asked.noBoardOutcomes.empty()) {
        reached = "coalesce(outcome, '') NOT IN (";
        for (std::size_t i = 0; i < asked.noBoardOutcomes.size(); ++i) {
            reached += (i == 0 ? "" : ", ") + Literal(asked.noBoardOutcomes[i]);
        }
        reached += ")";
    }
    std::string rows = "SELECT " + (asked.by ? KeyOf(*asked.by, table) : std::string("''")) +
                       " AS asked, coalesce(outcome, '') AS outcome";
    const std::vector<LineKey> own = OwnSets(asked);
    for (std::size_t i = 0; i < own.size(); ++i) {
        rows += ", " + KeyOf(own[i], table) + " AS counted" + std::to_string(i);
    }
    rows +=
        std::string(", ") + kReadable + " AS readable, " + reached +
        " AS reached, coalesce(outcome, '') = " + Literal(asked.passOutcome) +
        " AS passed, coalesce(outcome, '') <> " + Literal(asked.untimedOutcome) +
        " AS has_time, round(seconds * 10)::bigint AS tenths, coalesce(board_id, '') AS "
        "board, time, received_at, ctid AS place, " +
        (table.hasStep ? "coalesce(step, '') AS step_text, coalesce(sequence_id::text, '') AS sequence"
                       : "'' AS step_text, '' AS sequence") +
        " FROM kxb710_record";
    if (asked.since || asked.until) rows += " WHERE (" + InRange(asked) + ") OR time IS NULL";
    return rows;
}

std::int64_t Integer(const std::optional<std::string>& value) {
    return value ? std::stoll(*value) : 0;
}

void AddCounts(LineGroupSums* to, const LineGroupSums& from) {
    for (const auto& [outcome, count] : from.outcomes) to->outcomes[outcome] += count;
    to->attempts += from.attempts;
    to->passed += from.passed;
    to->reached += from.reached;
    to->timed += from.timed;
    to->tenthsSum += from.tenthsSum;
}

// Sums the counts: each group of the asked grouping by outcome, and each
// of the others.
bool SumCounts(PgConnection& connection, const LineSumsAsked& asked, const Table& table,
               const PgDeadline& deadline, LineSums* sums, std::int64_t* unreadable,
               std::string* failure) {
    const std::vector<LineKey> own = OwnSets(asked);
    std::string columns = "asked, outcome";
    std::string sets = "(asked, outcome)";
    for (std::size_t i = 0; i < own.size(); ++i) {
        columns += ", counted" + std::to_string(i);
        sets += ", (counted" + std::to_string(i) + ")";
    }
    const std::string sql =
        "SELECT GROUPING(" + columns + ")::int, " + columns +
        ", count(*) FILTER (WHERE readable), count(*) FILTER (WHERE readable AND passed), "
        "count(*) FILTER (WHERE readable AND reached), count(*) FILTER (WHERE readable AND "
        "reached AND has_time), coalesce(sum(tenths) FILTER (WHERE readable AND reached AND "
        "has_time), 0), count(*) FILTER (WHERE NOT readable) FROM (" +
        Rows(asked, table) + ") AS rows GROUP BY GROUPING SETS (" + sets + ")";
    PgRows found;
    if (!connection.Run(sql, {}, deadline, &found, failure)) return false;
    const std::size_t keys = 2 + own.size();
    for (const auto& row : found.rows) {
        const std::int64_t grouped = Integer(row[0]);
        LineGroupSums counts;
        counts.attempts = Integer(row[keys + 1]);
        counts.passed = Integer(row[keys + 2]);
        counts.reached = Integer(row[keys + 3]);
        counts.timed = Integer(row[keys + 4]);
        counts.tenthsSum = Integer(row[keys + 5]);
        // GROUPING's bits, the first column's highest: 0 where grouped by it.
        const auto groupedBy = [&](std::size_t column) {
            return (grouped & (std::int64_t(1) << (keys - 1 - column))) == 0;
        };
        if (groupedBy(0)) {
            *unreadable += Integer(row[keys + 6]);
            if (counts.attempts == 0) continue;  // rows that tell no attempt alone
            const std::string outcome = row[2].value_or("");
            counts.outcomes[outcome] = counts.attempts;
            AddCounts(&sums->whole, counts);
            if (asked.by) AddCounts(&sums->groups[row[1].value_or("")], counts);
            LineGroupSums byOutcome = counts;
            byOutcome.outcomes.clear();
            AddCounts(&sums->counted[LineKey::Outcome][outcome], byOutcome);
            continue;
        }
        if (counts.attempts == 0) continue;
        for (std::size_t i = 0; i < own.size(); ++i) {
            if (groupedBy(2 + i)) sums->counted[own[i]][row[3 + i].value_or("")] = counts;
        }
    }
    for (const LineKey key : asked.countedBy) {
        if (key != asked.by) continue;
        for (const auto& [name, group] : sums->groups) {
            LineGroupSums counts;
            AddCounts(&counts, group);
            counts.outcomes.clear();
            sums->counted[key][name] = counts;
        }
    }
    const bool outcomeCounted = std::find(asked.countedBy.begin(), asked.countedBy.end(),
                                          LineKey::Outcome) != asked.countedBy.end();
    if (!outcomeCounted) sums->counted.erase(LineKey::Outcome);
    return true;
}

// The 95th percentile of the timed attempts' tenths, of each group and of
// the whole: percentile_disc is the nearest rank.
bool SumPercentiles(PgConnection& connection, const LineSumsAsked& asked, const Table& table,
                    const PgDeadline& deadline, LineSums* sums, std::string* failure) {
    const std::string sql =
        std::string(asked.by ? "SELECT GROUPING(asked)::int, asked" : "SELECT 1, ''") +
        ", percentile_disc(0.95) WITHIN GROUP (ORDER BY tenths) FROM (" + Rows(asked, table) +
        ") AS rows WHERE readable AND reached AND has_time" +
        (asked.by ? " GROUP BY GROUPING SETS ((asked), ())" : "");
    PgRows found;
    if (!connection.Run(sql, {}, deadline, &found, failure)) return false;
    for (const auto& row : found.rows) {
        if (!row[2]) continue;
        const bool whole = Integer(row[0]) != 0 || !asked.by;
        LineGroupSums& group = whole ? sums->whole : sums->groups[row[1].value_or("")];
        group.p95Tenths = Integer(row[2]);
    }
    return true;
}

// Each board's first attempt that reached it (by time, then as the rows
// came), in each group and in the whole: whether it passed.
bool SumFirstAttempts(PgConnection& connection, const LineSumsAsked& asked, const Table& table,
                      const PgDeadline& deadline, LineSums* sums, std::string* failure) {
    const auto firsts = [&](bool grouped, PgRows* found) {
        const std::string key = grouped ? "asked, " : "";
        return connection.Run(
            "SELECT " + std::string(grouped ? "asked" : "''") +
                ", count(*), count(*) FILTER (WHERE passed) FROM (SELECT DISTINCT ON (" + key +
                "board) " + key + "passed FROM (" + Rows(asked, table) +
                ") AS rows WHERE readable AND reached AND board <> '' ORDER BY " + key +
                "board, time, received_at, place) AS firsts" + (grouped ? " GROUP BY asked" : ""),
            {}, deadline, found, failure);
    };
    for (const bool grouped : {false, true}) {
        if (grouped && !asked.by) break;
        PgRows found;
        if (!firsts(grouped, &found)) return false;
        for (const auto& row : found.rows) {
            LineGroupSums& group = grouped ? sums->groups[row[0].value_or("")] : sums->whole;
            group.boardsWithId = Integer(row[1]);
            group.firstPassed = Integer(row[2]);
        }
    }
    return true;
}

// The boards' sequences of the whole and the complete ones: those whose
// steps 1..n all passed, n the most any of their rows tells. A step is
// "k/n" as StepOf reads it; any other text is a single image. A row without
// a sequence is one of its own, complete when it passed as a single image.
// Grouped by sequence and step, then by sequence, with no DISTINCT, so that
// the server hashes the groups instead of sorting the rows.
bool SumSequences(PgConnection& connection, const LineSumsAsked& asked, const Table& table,
                  const PgDeadline& deadline, LineSums* sums, std::string* failure) {
    constexpr char kPart[] = "split_part(step_text, '/', ";
    const std::string valid = std::string("CASE WHEN step_text ~ '^[0-9]{1,4}/[0-9]{1,4}$' THEN ") +
                              kPart + "1)::int BETWEEN 1 AND " + kPart + "2)::int ELSE false END";
    const std::string steps = std::string("SELECT sequence, passed, CASE WHEN valid THEN ") +
                              kPart + "1)::int ELSE 1 END AS k, CASE WHEN valid THEN " + kPart +
                              "2)::int ELSE 1 END AS n FROM (SELECT sequence, passed, step_text, " +
                              valid + " AS valid FROM (" + Rows(asked, table) +
                              ") AS rows WHERE readable) AS valid";
    const std::string sql =
        "SELECT coalesce(sum(CASE WHEN sequence = '' THEN rows ELSE 1 END), 0), "
        "coalesce(sum(CASE WHEN sequence = '' THEN own_complete ELSE (passed_steps = steps)::int "
        "END), 0) FROM (SELECT sequence, max(n) AS steps, count(*) FILTER (WHERE passed) AS "
        "passed_steps, sum(rows) AS rows, sum(own_complete) AS own_complete FROM (SELECT "
        "sequence, k, max(n) AS n, bool_or(passed) AS passed, count(*) AS rows, count(*) FILTER "
        "(WHERE passed AND n = 1) AS own_complete FROM (" +
        steps + ") AS steps GROUP BY sequence, k) AS by_step GROUP BY sequence) AS sequences";
    PgRows found;
    if (!connection.Run(sql, {}, deadline, &found, failure)) return false;
    sums->sequences = Integer(found.rows.at(0)[0]);
    sums->completeSequences = Integer(found.rows.at(0)[1]);
    return true;
}

// The numbers of the rows that tell no attempt, as EachRow counts them.
bool ListUnreadable(PgConnection& connection, const LineSumsAsked& asked,
                    const PgDeadline& deadline, LineSums* sums, std::string* failure) {
    const std::string sql =
        std::string(
            "SELECT number, time IS NULL FROM (SELECT row_number() OVER (ORDER BY time, "
            "received_at) AS number, time, ") +
        kReadable + " AS readable, " + InRange(asked) +
        " AS in_range FROM kxb710_record) AS rows WHERE NOT readable AND (in_range OR time "
        "IS NULL) ORDER BY number";
    PgRows found;
    if (!connection.Run(sql, {}, deadline, &found, failure)) return false;
    for (const auto& row : found.rows) {
        sums->unreadable.push_back(
            "row " + row[0].value_or("") + ": " +
            (row[1] == "t" ? "no time it can read" : "no seconds it can read"));
    }
    return true;
}

}  // namespace

bool LineDatabase::Sum(const LineSumsAsked& asked, milliseconds statementWait, LineSums* sums,
                       std::string* failure) {
    *sums = LineSums();
    const auto deadline = [statementWait] { return PgDeadline::In(statementWait); };
    // One snapshot for every statement, while stations go on adding rows.
    if (!connection_->Run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, deadline(),
                          nullptr, failure)) {
        return false;
    }
    const auto fail = [&] {
        std::string ignored;
        connection_->Run("ROLLBACK", {}, deadline(), nullptr, &ignored);
        return false;
    };
    std::string state;
    const std::string spanSql =
        std::string(
            "SELECT EXISTS (SELECT FROM kxb710_record), extract(epoch FROM "
            "min(time))::bigint, extract(epoch FROM max(time))::bigint FROM "
            "kxb710_record WHERE ") +
        InRange(asked) + " AND " + kReadable;
    PgRows span;
    if (!connection_->Run(spanSql, {}, deadline(), &span, failure, &state)) {
        // No table yet: no station has sent a row.
        if (state != "42P01") return fail();
        failure->clear();
        fail();
        return true;
    }
    const auto& flags = span.rows.at(0);
    sums->anyRows = flags[0] == "t";
    if (flags[1]) sums->first = sys_seconds(seconds(Integer(flags[1])));
    if (flags[2]) sums->last = sys_seconds(seconds(Integer(flags[2])));
    Table table;
    if (asked.offsetAt && sums->first) table.clock = ClockBetween(asked, *sums->first, *sums->last);
    const std::string stepSql =
        "SELECT count(*) = 2 FROM pg_attribute WHERE attrelid = 'kxb710_record'::regclass AND "
        "attname IN ('step', 'sequence_id') AND NOT attisdropped";
    PgRows step;
    if (!connection_->Run(stepSql, {}, deadline(), &step, failure)) return fail();
    table.hasStep = step.rows.at(0)[0] == "t";
    std::int64_t unreadable = 0;
    if (!SumCounts(*connection_, asked, table, deadline(), sums, &unreadable, failure) ||
        !SumPercentiles(*connection_, asked, table, deadline(), sums, failure) ||
        !SumFirstAttempts(*connection_, asked, table, deadline(), sums, failure) ||
        !SumSequences(*connection_, asked, table, deadline(), sums, failure) ||
        (unreadable > 0 && !ListUnreadable(*connection_, asked, deadline(), sums, failure))) {
        return fail();
    }
    return connection_->Run("COMMIT", {}, deadline(), nullptr, failure) || fail();
}
