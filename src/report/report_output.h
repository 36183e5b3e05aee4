// A report as a person reads it on a terminal, as JSON Lines, and as one
// self-contained HTML page with charts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json_lines.h"
#include "record_reader.h"
#include "report.h"

// A table: one line per group, then the whole; the outcomes; and what the
// yield leaves out.
std::string ReportTable(const Report& report);

// One object of type "report_group" per group, then one of type "report"
// for the whole.
std::vector<JsonObject> ReportJson(const Report& report);

// What the page shows: the figures asked for (its totals and its table),
// and the counts of its charts.
struct ReportPageFigures {
    Report asAsked = {};
    Report overTime = {};  // by the hour or the day (HourlyOverTime)
    Report byStation = {};
    Report bySlot = {};
    Report byOutcome = {};
    Report byStep = {};  // the steps of the boards' sequences of images
};

// Whether the chart over time goes by the hour: as asked by the hour or the
// day; otherwise when the attempts (the first at `first`, the last at
// `last`; none without attempts) span a week at most.
bool HourlyOverTime(const ReportOptions& options, std::optional<std::chrono::sys_seconds> first,
                    std::optional<std::chrono::sys_seconds> last);

// One page that needs nothing else to open (no network, no script): the
// totals, charts drawn as SVG of the boards and the yield over time, per
// station and per slot, the failures by outcome, and the table. The page
// says it was made at `madeAt` from `source` (where the attempts came from).
std::string ReportPageHtml(const ReportPageFigures& figures, const std::string& source,
                           std::chrono::sys_seconds madeAt);

// The page of `attempts`.
std::string ReportHtml(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options,
                       const std::string& source, std::chrono::sys_seconds madeAt);

// The page's figures summed an attempt at a time, for a source too long to
// hold: a tally for each of its charts (their counts only) and one of the
// figures asked for, each attempt's range looked at once.
class ReportPageTally {
  public:
    explicit ReportPageTally(const ReportOptions& options);
    void Add(const RecordedAttempt& attempt);
    ReportPageFigures Figures() const;

  private:
    // `options` by `by`, over every attempt: the range is the page's to apply.
    static ReportOptions By(ReportOptions options, ReportGrouping by);

    ReportOptions options_;
    // Over time both ways until the span is known.
    ReportTally byHour_, byDay_, byStation_, bySlot_, byOutcome_, byStep_, asAsked_;
    std::optional<std::chrono::sys_seconds> first_, last_;
};
