// A report as a person reads it on a terminal, as JSON Lines, and as one
// self-contained HTML page with charts.
#pragma once

#include <chrono>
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

// One page that needs nothing else to open (no network, no script): the
// totals, charts drawn as SVG of the boards and the yield over time, per
// station and per slot, the failures by outcome, and the table. The chart
// over time is by the hour or the day as `options` group, else as the
// attempts' span suits. The page says it was made at `madeAt` from `source`
// (where the attempts came from).
std::string ReportHtml(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options,
                       const std::string& source, std::chrono::sys_seconds madeAt);

// The same page made an attempt at a time, for a source too long to hold:
// a tally for each of its charts (their counts only) and one of the figures
// asked for the table.
class ReportPageTally {
  public:
    explicit ReportPageTally(const ReportOptions& options);
    void Add(const RecordedAttempt& attempt);
    std::string Html(const std::string& source, std::chrono::sys_seconds madeAt) const;

  private:
    static ReportOptions By(ReportOptions options, ReportGrouping by);

    ReportOptions options_;
    // Over time both ways until the span is known.
    ReportTally byHour_, byDay_, byStation_, bySlot_, byOutcome_, asAsked_;
    std::chrono::sys_seconds first_ = std::chrono::sys_seconds::max();
    std::chrono::sys_seconds last_ = std::chrono::sys_seconds::min();
};
