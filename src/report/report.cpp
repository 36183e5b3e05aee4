#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "event_words.h"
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

void GroupTally::Add(const RecordedAttempt& attempt) {
    ++counts_.attempts;
    ++counts_.outcomes[attempt.outcome];
    if (!OutcomeReachedABoard(attempt.outcome)) return;
    ++counts_.reachedBoard;
    const bool passed = attempt.outcome == OutcomeName(WriteOutcome::Completed);
    if (passed) ++counts_.passed;
    if (countsOnly_) return;
    if (attempt.outcome != OutcomeName(WriteOutcome::Interrupted)) {
        secondsSum_ += attempt.seconds;
        ++timed_;
        ++countByTenths_[std::llround(attempt.seconds * 10)];
    }
    if (attempt.boardId.empty()) return;
    // Each board's first attempt that reached it, by time; of two at the
    // same time, the one read first.
    const auto [first, added] =
        firstByBoard_.try_emplace(attempt.boardId, FirstAttempt{attempt.time, passed});
    if (!added && attempt.time < first->second.time) first->second = {attempt.time, passed};
}

ReportGroup GroupTally::Summed(std::string name) const {
    ReportGroup group = counts_;
    group.name = std::move(name);
    if (group.reachedBoard > 0) group.yield = double(group.passed) / group.reachedBoard;
    group.boardsWithId = static_cast<int>(firstByBoard_.size());
    if (!firstByBoard_.empty()) {
        const auto firstPassed =
            std::count_if(firstByBoard_.begin(), firstByBoard_.end(),
                          [](const auto& board) { return board.second.passed; });
        group.firstPassYield = double(firstPassed) / double(firstByBoard_.size());
    }
    if (timed_ > 0) {
        group.meanSeconds = secondsSum_ / double(timed_);
        // Nearest rank: the smallest value with at least 95 % at or below it.
        const auto rank =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(0.95 * double(timed_))));
        std::int64_t atOrBelow = 0;
        for (const auto& [tenths, count] : countByTenths_) {
            atOrBelow += count;
            if (atOrBelow < rank) continue;
            group.p95Seconds = double(tenths) / 10;
            break;
        }
    }
    return group;
}

void ReportTally::Add(const RecordedAttempt& attempt) {
    if (options_.since && attempt.time < *options_.since) return;
    if (options_.until && attempt.time >= *options_.until) return;
    if (!OutcomeReachedABoard(attempt.outcome)) ++leftOutOfYield_;
    if (attempt.outcome == OutcomeName(WriteOutcome::Interrupted)) ++leftOutOfTimes_;
    whole_.Add(attempt);
    if (options_.by != ReportGrouping::None) {
        groups_.try_emplace(GroupOf(attempt, options_.by, options_.utc), countsOnly_)
            .first->second.Add(attempt);
    }
}

Report ReportTally::Made() const {
    Report report;
    report.options = options_;
    for (const auto& [name, tally] : groups_) report.groups.push_back(tally.Summed(name));
    report.whole = whole_.Summed("");
    report.leftOutOfYield = leftOutOfYield_;
    report.leftOutOfTimes = leftOutOfTimes_;
    return report;
}

Report MakeReport(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options) {
    ReportTally tally(options);
    for (const RecordedAttempt& attempt : attempts) tally.Add(attempt);
    return tally.Made();
}
