#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "write_record.h"

using namespace std::chrono;

namespace {

constexpr struct {
    ReportGrouping grouping;
    const char* name;
} kGroupings[] = {
    {ReportGrouping::None, "none"},         {ReportGrouping::Hour, "hour"},
    {ReportGrouping::Day, "day"},           {ReportGrouping::Slot, "slot"},
    {ReportGrouping::Station, "station"},   {ReportGrouping::Image, "image"},
    {ReportGrouping::Operator, "operator"}, {ReportGrouping::Outcome, "outcome"},
};

// The outcomes of attempts that never reached a board.
constexpr const char* kNoBoardOutcomes[] = {"no port",   "not opened", "no file", "bad image",
                                            "wrong sha", "overflow",   "stopped"};

ReportGroup Summed(std::string name, const std::vector<const RecordedAttempt*>& attempts) {
    ReportGroup group;
    group.name = std::move(name);
    std::vector<double> seconds;
    // Each board's first attempt that reached it, by time.
    std::map<std::string, const RecordedAttempt*> firstByBoard;
    for (const RecordedAttempt* attempt : attempts) {
        ++group.attempts;
        ++group.outcomes[attempt->outcome];
        if (!ReachedABoard(attempt->outcome)) continue;
        ++group.reachedBoard;
        if (attempt->outcome == kPassOutcome) ++group.passed;
        if (attempt->outcome != kInterruptedOutcome) seconds.push_back(attempt->seconds);
        if (attempt->boardId.empty()) continue;
        const auto [first, added] = firstByBoard.emplace(attempt->boardId, attempt);
        if (!added && attempt->time < first->second->time) first->second = attempt;
    }
    if (group.reachedBoard > 0) group.yield = double(group.passed) / group.reachedBoard;
    group.boardsWithId = static_cast<int>(firstByBoard.size());
    if (!firstByBoard.empty()) {
        const auto firstPassed =
            std::count_if(firstByBoard.begin(), firstByBoard.end(),
                          [](const auto& board) { return board.second->outcome == kPassOutcome; });
        group.firstPassYield = double(firstPassed) / double(firstByBoard.size());
    }
    if (!seconds.empty()) {
        double sum = 0;
        for (const double s : seconds) sum += s;
        group.meanSeconds = sum / double(seconds.size());
        std::sort(seconds.begin(), seconds.end());
        // Nearest rank: the smallest value with at least 95 % at or below it.
        const auto rank = static_cast<std::size_t>(std::ceil(0.95 * double(seconds.size())));
        group.p95Seconds = seconds[std::max<std::size_t>(rank, 1) - 1];
    }
    return group;
}

}  // namespace

std::optional<ReportGrouping> ParseGrouping(const std::string& word) {
    for (const auto& known : kGroupings) {
        if (word == known.name) return known.grouping;
    }
    return std::nullopt;
}

const char* GroupingName(ReportGrouping grouping) {
    for (const auto& known : kGroupings) {
        if (grouping == known.grouping) return known.name;
    }
    return "";
}

bool ReachedABoard(const std::string& outcome) {
    return std::none_of(std::begin(kNoBoardOutcomes), std::end(kNoBoardOutcomes),
                        [&](const char* none) { return outcome == none; });
}

std::string MomentText(sys_seconds moment, bool utc) {
    const sys_seconds shown = utc ? moment : moment + LocalTimeAt(moment).utcOffset;
    const sys_days day = floor<days>(shown);
    const year_month_day date(day);
    const hh_mm_ss clock(shown - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02lld", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), long(clock.hours().count()),
                  long(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
    return text;
}

std::string GroupOf(const RecordedAttempt& attempt, ReportGrouping by, bool utc) {
    switch (by) {
        case ReportGrouping::None:
            return "";
        case ReportGrouping::Hour:
            return MomentText(attempt.time, utc).substr(0, 13) + ":00";
        case ReportGrouping::Day:
            return MomentText(attempt.time, utc).substr(0, 10);
        case ReportGrouping::Slot:
            return attempt.port;
        case ReportGrouping::Station:
            return attempt.station;
        case ReportGrouping::Image:
            return attempt.image;
        case ReportGrouping::Operator:
            return attempt.operatorName;
        case ReportGrouping::Outcome:
            return attempt.outcome;
    }
    return "";
}

Report MakeReport(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options) {
    Report report;
    report.options = options;
    std::vector<const RecordedAttempt*> inRange;
    std::map<std::string, std::vector<const RecordedAttempt*>> byGroup;
    for (const RecordedAttempt& attempt : attempts) {
        if (options.since && attempt.time < *options.since) continue;
        if (options.until && attempt.time >= *options.until) continue;
        inRange.push_back(&attempt);
        if (!ReachedABoard(attempt.outcome)) ++report.leftOutOfYield;
        if (attempt.outcome == kInterruptedOutcome) ++report.leftOutOfTimes;
        if (options.by != ReportGrouping::None) {
            byGroup[GroupOf(attempt, options.by, options.utc)].push_back(&attempt);
        }
    }
    for (const auto& [name, members] : byGroup) report.groups.push_back(Summed(name, members));
    report.whole = Summed("", inRange);
    return report;
}
