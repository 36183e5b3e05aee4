// What a report asks of the line's database: the server sums the rows by
// group (counts, the 95th percentile, each board's first attempt), so that
// only the groups cross the network, however many rows the table holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A grouping of the rows: by the hour or the day of their time, or by a
// column's value (the station's: its host where it has none; the step's:
// "1/1" where it has none).
enum class LineKey { Hour, Day, Port, Station, Image, Operator, Outcome, Step };

struct LineSumsAsked {
    std::optional<std::chrono::sys_seconds> since = std::nullopt;  // rows at or after it
    std::optional<std::chrono::sys_seconds> until = std::nullopt;  // rows before it
    // The groups given every figure; none: the whole alone.
    std::optional<LineKey> by = std::nullopt;
    // More groupings, given their counts alone (attempts, passed, reached).
    std::vector<LineKey> countedBy = {};
    std::vector<std::string> noBoardOutcomes = {};  // attempts that reached no board
    std::string passOutcome = {};
    std::string untimedOutcome = {};  // reached a board, but has no time of its own
    // The local clock's offset from UTC at a moment, by which hours and days
    // are told; empty: UTC.
    std::function<std::chrono::seconds(std::chrono::sys_seconds)> offsetAt = nullptr;
};

// The sums of one group. An hour's or a day's key is the local clock's
// seconds since 1970 at its start, in decimal.
struct LineGroupSums {
    std::map<std::string, std::int64_t> outcomes;  // attempts by outcome
    std::int64_t attempts = 0;
    std::int64_t passed = 0;
    std::int64_t reached = 0;    // attempts that reached a board
    std::int64_t timed = 0;      // of those, the ones with a time of their own
    std::int64_t tenthsSum = 0;  // of the timed attempts' seconds, in tenths
    // Nearest rank, in tenths; none without a timed attempt, or for counts alone.
    std::optional<std::int64_t> p95Tenths;
    std::int64_t boardsWithId = 0;  // boards with an ID among the attempts that reached one
    std::int64_t firstPassed = 0;   // of those, the boards whose first attempt passed
};

struct LineSums {
    bool anyRows = false;  // whether the table holds a row at all, in the range or not
    // The earliest and the latest time of the rows summed; none without rows.
    std::optional<std::chrono::sys_seconds> first, last;
    LineGroupSums whole;
    // The boards' sequences of the whole (a row without a sequence_id is one
    // of its own) and those whose steps all passed.
    std::int64_t sequences = 0;
    std::int64_t completeSequences = 0;
    std::map<std::string, LineGroupSums> groups;                      // by `by`, with every figure
    std::map<LineKey, std::map<std::string, LineGroupSums>> counted;  // by each of `countedBy`
    // The rows of the range (and those with no time) that tell no attempt,
    // numbered as EachRow gives them: "row 7: no time it can read".
    std::vector<std::string> unreadable;
};
