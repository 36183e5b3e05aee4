/*
 * Builds the figures of a report from sums made by the database, in the same structures that the
 * output functions take. ReportFromServer turns the options into one LineSumsAsked, has
 * LineDatabase::Sum fill a LineSums, and converts each set of groups with ReportOfSums. KeyOf
 * links the two sides: it picks the key to sum by and later finds the sums under it, so both uses
 * must agree.
 */
#include "report_server.h"

#include <algorithm>
#include <iterator>

#include "event_words.h"
#include "write_record.h"

using namespace std::chrono;

namespace {

// The outcomes of attempts that reached no board (each word once: two
// outcomes share "stopped").
std::vector<std::string> NoBoardOutcomes() {
    // Drawn from kOutcomeWords, so an outcome added there reaches the database's sums without a
    // change here.
    std::vector<std::string> outcomes;
    for (const OutcomeWord& word : kOutcomeWords) {
        if (!word.reachedBoard && std::find(outcomes.begin(), outcomes.end(), word.name) == outcomes.end()) {
            outcomes.emplace_back(word.name);
        }
    }
    return outcomes;
}

// A slot is summed by the port. None is listed only to complete the switch: ReportFromServer
// doesn't ask for a key then. Without a default case, compilers can warn of a grouping that was
// added but not handled.
LineKey KeyOf(ReportGrouping by) {
    switch (by) {
        case ReportGrouping::Hour:
            return LineKey::Hour;
        case ReportGrouping::Day:
            return LineKey::Day;
        case ReportGrouping::Slot:
            return LineKey::Port;
        case ReportGrouping::Station:
            return LineKey::Station;
        case ReportGrouping::Image:
            return LineKey::Image;
        case ReportGrouping::Operator:
            return LineKey::Operator;
        case ReportGrouping::Step:
            return LineKey::Step;
        case ReportGrouping::None:
        case ReportGrouping::Outcome:
            break;
    }
    return LineKey::Outcome;
}

// A group's name as GroupOf gives it: an hour's or a day's key is the local
// clock's seconds at its start.
std::string NameOf(const std::string& key, ReportGrouping by) {
    if (by != ReportGrouping::Hour && by != ReportGrouping::Day) return key;
    // The key already has the local offset in it, so it is written as if UTC; converting to local
    // time would shift it twice. Key "36000" is ten o'clock, and its name ends in "10:00".
    // std::stoll throws on a key that is no number.
    const std::string moment = MomentText(sys_seconds(seconds(std::stoll(key))), true);
    return by == ReportGrouping::Hour ? moment.substr(0, 13) + ":00" : moment.substr(0, 10);
}

ReportGroup GroupOfSums(std::string name, const LineGroupSums& sums) {
    ReportGroup group;
    group.name = std::move(name);
    group.attempts = int(sums.attempts);
    group.passed = int(sums.passed);
    group.reachedBoard = int(sums.reached);
    for (const auto& [outcome, count] : sums.outcomes) group.outcomes[outcome] = int(count);
    group.boardsWithId = int(sums.boardsWithId);
    // Called once the counts are in place, and given only the sums that the group itself has no
    // field for.
    SetShares(&group, sums.firstPassed, sums.timed, sums.tenthsSum, sums.p95Tenths);
    return group;
}

// The report of groups summed by `by`, whose whole is `whole`. The groups
// are in the order of their names, as a tally puts them.
Report ReportOfSums(ReportOptions options, ReportGrouping by,
                    const std::map<std::string, LineGroupSums>& groups,
                    const LineGroupSums& whole) {
    Report report;
    options.by = by;
    report.options = options;
    // Sorted anew by the displayed name, because the keys of hours and days are numbers held as
    // text, which sort differently: "1000" comes before "999".
    std::map<std::string, ReportGroup> named;
    for (const auto& [key, sums] : groups) {
        std::string name = NameOf(key, by);
        named.emplace(name, GroupOfSums(name, sums));
    }
    for (auto& [name, group] : named) report.groups.push_back(std::move(group));
    report.whole = GroupOfSums("", whole);
    // Each count is part of the one before it: 20 attempts, 17 that reached a board and 16 timed
    // leave out 3 and 1.
    report.leftOutOfYield = int(whole.attempts - whole.reached);
    report.leftOutOfTimes = int(whole.reached - whole.timed);
    return report;
}

}  // namespace

// Writes to *report only after the sums have come, so a failure leaves it as the caller passed it.
bool ReportFromServer(LineDatabase& database, const ReportOptions& options, bool withPage,
                      milliseconds statementWait, ServerReport* report, std::string* failure) {
    LineSumsAsked asked{.since = options.since,
                        .until = options.until,
                        .noBoardOutcomes = NoBoardOutcomes(),
                        .passOutcome = OutcomeName(WriteOutcome::Completed),
                        .untimedOutcome = OutcomeName(WriteOutcome::Interrupted)};
    if (options.by != ReportGrouping::None) asked.by = KeyOf(options.by);
    if (withPage) {
        // Over time both ways: which one the page draws, its span tells.
        asked.countedBy = {LineKey::Hour, LineKey::Day, LineKey::Station, LineKey::Port,
                           LineKey::Outcome, LineKey::Step};
    }
    // A function rather than one fixed offset, since local time can change its offset within the
    // range, as with daylight saving.
    if (!options.utc)
        asked.offsetAt = [](sys_seconds moment) { return LocalTimeAt(moment).utcOffset; };
    LineSums sums;
    if (!database.Sum(asked, statementWait, &sums, failure)) return false;
    report->anyRows = sums.anyRows;
    report->skipped = sums.unreadable;
    ReportPageFigures& figures = report->figures;
    figures.asAsked = ReportOfSums(options, options.by, sums.groups, sums.whole);
    // Only the figures asked for get the boards, as the page takes its board totals from them and
    // the charts show none.
    SetBoards(&figures.asAsked, sums.sequences, sums.completeSequences);
    if (!withPage) return true;
    const auto counted = [&](ReportGrouping by) {
        return ReportOfSums(options, by, sums.counted[KeyOf(by)], sums.whole);
    };
    // The same rule as in ReportPageTally::Figures, so the page picks the same chart from either
    // source. Both ways were summed already, so the choice needs no second query.
    const bool hourly = HourlyOverTime(options, sums.first, sums.last);
    figures.overTime = counted(hourly ? ReportGrouping::Hour : ReportGrouping::Day);
    figures.byStation = counted(ReportGrouping::Station);
    figures.bySlot = counted(ReportGrouping::Slot);
    figures.byOutcome = counted(ReportGrouping::Outcome);
    figures.byStep = counted(ReportGrouping::Step);
    return true;
}
