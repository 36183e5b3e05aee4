// What a quality engineer asks of the record: attempts by outcome, yield,
// first-pass yield and the time per board, for the whole and by group.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record_reader.h"

// How the attempts are grouped.
enum class ReportGrouping { None, Hour, Day, Slot, Station, Image, Operator, Outcome };

// "hour", "day", ...; nullopt for a word that is none of them.
std::optional<ReportGrouping> ParseGrouping(const std::string& word);
const char* GroupingName(ReportGrouping grouping);

struct ReportOptions {
    std::optional<std::chrono::sys_seconds> since = std::nullopt;  // attempts at or after it
    std::optional<std::chrono::sys_seconds> until = std::nullopt;  // attempts before it
    ReportGrouping by = ReportGrouping::None;
    bool utc = false;  // hours and days in UTC, not the system's local time
};

// Whether an outcome tells of a board: refusals before a port opened (the
// image, the port) and stopped attempts are no board's result.
bool ReachedABoard(const std::string& outcome);
inline constexpr char kPassOutcome[] = "completed";
// An attempt cut off by its program's end: it reached its board, but its
// row has no time of its own.
inline constexpr char kInterruptedOutcome[] = "interrupted";

struct ReportGroup {
    std::string name;  // the group's key; "" for the whole
    int attempts = 0;
    int passed = 0;
    int reachedBoard = 0;  // the yield's denominator
    std::map<std::string, int> outcomes;
    std::optional<double> yield;  // passed / reachedBoard; none without a board
    // Boards with an ID whose first attempt here passed, of the boards with
    // an ID here; none without such a board.
    std::optional<double> firstPassYield;
    int boardsWithId = 0;
    // Of the attempts that reached a board, but for the interrupted ones;
    // none without such an attempt.
    std::optional<double> meanSeconds;
    std::optional<double> p95Seconds;  // nearest rank
};

struct Report {
    ReportOptions options;
    std::vector<ReportGroup> groups;  // by name; empty without a grouping
    ReportGroup whole;
    int leftOutOfYield = 0;  // attempts that reached no board
    int leftOutOfTimes = 0;  // interrupted attempts: boards reached without a time
};

Report MakeReport(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options);

// The group an attempt falls in: its hour ("2026-12-14 10:00"), its day, its
// port, its station, its image, its operator or its outcome.
std::string GroupOf(const RecordedAttempt& attempt, ReportGrouping by, bool utc);
// "2026-12-14 10:15:30", in local time or UTC.
std::string MomentText(std::chrono::sys_seconds moment, bool utc);
