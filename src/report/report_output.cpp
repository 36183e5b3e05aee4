/*
 * Turns report figures into a text table, JSON Lines objects and an HTML page with SVG charts.
 * ReportTable and ReportJson format one Report directly. For the page, ReportHtml feeds attempts
 * one by one to a ReportPageTally and hands its Figures to ReportPageHtml, which also takes
 * figures summed by a server. Rates and times come in as optionals, and a missing one shows as "-"
 * or null, so it can't be mistaken for zero. The helpers in the unnamed namespace keep labels,
 * numbers and escaping alike across the charts and tables.
 */
#include "report_output.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "decimal_text.h"
#include "event_words.h"

using namespace std::chrono;

namespace {

// The share is a fraction, so 0.25 reads "25.0 %". The dash means there was nothing to take a
// share of, which differs from "0.0 %".
std::string Percent(const std::optional<double>& share) {
    return share ? DecimalText(*share * 100, 1) + " %" : "-";
}

// The unit is left to the caller: the column headings name it, and the page's totals append it.
std::string Seconds(const std::optional<double>& seconds) {
    return seconds ? DecimalText(*seconds, 1) : "-";
}

// Width is counted in bytes, as ReportTable measures its names. A text that is already wide enough
// comes back uncut, so a long value pushes its row to the right rather than losing digits.
std::string Padded(std::string text, std::size_t width, bool right = false) {
    // This return also keeps the subtraction below from wrapping round, since both sizes are
    // unsigned.
    if (text.size() >= width) return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

// For people only: GroupJson writes the empty name as it is. The tables label the whole
// themselves, because its name may be empty too.
std::string GroupLabel(const ReportGroup& group) {
    return group.name.empty() ? "(none)" : group.name;
}

// Empty when nothing was left out, which the callers test before they add a blank line or a
// paragraph. Each sentence ends its own line, so either can stand alone.
std::string LeftOutNote(const Report& report) {
    std::string note;
    if (report.leftOutOfYield > 0) {
        note += std::to_string(report.leftOutOfYield) +
                " attempts reached no board (refused before a port opened, or stopped) and are "
                "left out of the yields and times.\n";
    }
    if (report.leftOutOfTimes > 0) {
        note += std::to_string(report.leftOutOfTimes) +
                " attempts were interrupted (their program ended in the middle of them): they "
                "count as boards reached, but have no time and are left out of the times.\n";
    }
    return note;
}

// "Boards complete: 1 of 4, board yield 25.0 %": each board's pass through
// its sequence of images.
std::string BoardsLine(const Report& report) {
    return "Boards complete: " + std::to_string(report.boardsComplete) + " of " +
           std::to_string(report.boardsWithSequence) + ", board yield " +
           Percent(report.boardYield);
}

// Serves both a group and the whole: `type` decides which, and `report` gives only the grouping.
// The object is returned by value so that ReportJson can chain the whole's extra counts onto it.
JsonObject GroupJson(const char* type, const ReportGroup& group, const Report& report) {
    JsonObject outcomes;
    for (const auto& [outcome, count] : group.outcomes) outcomes.Integer(outcome, count);
    // A missing value is written as null instead of being dropped, so a reader finds the same keys
    // on every line.
    const auto share = [](JsonObject& object, const char* name,
                          const std::optional<double>& value) {
        if (value) {
            object.Number(name, *value);
        } else {
            object.Null(name);
        }
    };
    JsonObject line = JsonEvent(type);
    line.String("by", GroupingName(report.options.by));
    // Made a std::string because == on two char pointers would compare addresses, not words. The
    // whole has no "group" key, which keeps it apart from a group whose name is empty.
    if (std::string(type) == "report_group") line.String("group", group.name);
    line.Integer("attempts", group.attempts)
        .Integer("passed", group.passed)
        .Integer("reached_board", group.reachedBoard)
        .Integer("boards_with_id", group.boardsWithId);
    share(line, "yield", group.yield);
    share(line, "first_pass_yield", group.firstPassYield);
    share(line, "mean_seconds", group.meanSeconds);
    share(line, "p95_seconds", group.p95Seconds);
    line.Object("outcomes", outcomes);
    return line;
}

// Both kinds of quote are replaced, so the result fits in an attribute as well as between tags.
// Each input character is looked at once, so the ampersands written here are not escaped a second
// time. Text should pass through here once only, or the entities themselves would show.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
                break;
        }
    }
    return escaped;
}

// Coordinates and lengths in the drawings, to a tenth of a unit.
std::string Number(double value) { return DecimalText(value, 1); }

// Shared by the charts and the page's legend, so a colour changed here stays the same in both.
constexpr char kPassColour[] = "#1b8a2f";
constexpr char kFailColour[] = "#c62828";
constexpr char kYieldColour[] = "#1f4fa8";

// Boards over time as stacked columns (PASS below, the rest above), the
// yield as a line against the right-hand scale.
std::string TimeChart(const std::vector<ReportGroup>& buckets) {
    // In the units of the viewBox, which the page's style stretches to its full width. The margins
    // leave a plot of 820 by 230, and as y grows downwards in SVG, its base line lies at 20 + 230
    // = 250.
    const int width = 960, height = 320, left = 90, right = 50, top = 20, bottom = 70;
    const int plotWidth = width - left - right, plotHeight = height - top - bottom;
    // Starts at 1, not 0, because the column heights are divided by it, and there may be no bucket
    // or none that reached a board.
    int most = 1;
    for (const ReportGroup& bucket : buckets) most = std::max(most, bucket.reachedBoard);
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << width << ' ' << height
        << "' role='img' aria-label='Boards and yield over time'>";
    svg << "<line x1='" << left << "' y1='" << top + plotHeight << "' x2='" << left + plotWidth
        << "' y2='" << top + plotHeight << "' stroke='#555'/>";
    svg << "<text x='" << left - 6 << "' y='" << top + 4 << "' text-anchor='end'>" << most
        << "</text><text x='" << left - 6 << "' y='" << top + plotHeight
        << "' text-anchor='end'>0</text>";
    svg << "<text x='" << left + plotWidth + 6 << "' y='" << top + 4 << "' fill='" << kYieldColour
        << "'>100 %</text><text x='" << left + plotWidth + 6 << "' y='" << top + plotHeight
        << "' fill='" << kYieldColour << "'>0 %</text>";
    // Buckets share the width equally by their position, not by their time, so an hour or a day
    // without a bucket leaves no gap. Four buckets get 205 units each, with a column of 143.5 in
    // the middle.
    const double slot = buckets.empty() ? plotWidth : double(plotWidth) / double(buckets.size());
    // The floor of 2 units takes over beyond 287 buckets, where seven tenths of a slot would be
    // thinner than that.
    const double barWidth = std::max(2.0, slot * 0.7);
    // Gathered apart from the columns and written after the loop, since SVG paints later elements
    // over earlier ones: the line lies over the columns, and the points over the line.
    std::string yieldLine;
    // Each point drawn as well: a line of one point shows nothing.
    std::string yieldPoints;
    // Thins out the labels under the axis. Up to 23 buckets are all labelled; 30 give 30 / 12 = 2,
    // so every second one is.
    const std::size_t labelEvery = std::max<std::size_t>(1, buckets.size() / 12);
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const ReportGroup& bucket = buckets[i];
        const double x = left + slot * double(i) + (slot - barWidth) / 2;
        // Scaled so that the fullest bucket fills the plot. With `most` at 10, a bucket of 8
        // boards with 6 passed gets 6 * 230 / 10 = 138 for PASS and 46 for FAIL. The conversion to
        // double comes first, so no fraction is lost to integer division.
        const double passHeight = double(bucket.passed) * plotHeight / most;
        const double failHeight = double(bucket.reachedBoard - bucket.passed) * plotHeight / most;
        const double base = top + plotHeight;
        svg << "<rect x='" << Number(x) << "' y='" << Number(base - passHeight) << "' width='"
            << Number(barWidth) << "' height='" << Number(passHeight) << "' fill='" << kPassColour
            << "'><title>" << Escaped(bucket.name) << ": PASS " << bucket.passed
            << "</title></rect>";
        // Stands on top of the PASS column: in the same example its upper edge is at 250 - 138 -
        // 46 = 66.
        svg << "<rect x='" << Number(x) << "' y='" << Number(base - passHeight - failHeight)
            << "' width='" << Number(barWidth) << "' height='" << Number(failHeight) << "' fill='"
            << kFailColour << "'><title>" << Escaped(bucket.name) << ": FAIL "
            << bucket.reachedBoard - bucket.passed << "</title></rect>";
        // A bucket without a yield adds no point, so the line runs straight from the bucket before
        // it to the one after, instead of dropping to zero.
        if (bucket.yield) {
            const std::string cx = Number(x + barWidth / 2);
            // Turned over because y grows downwards: a yield of 1 lies at 20, a yield of 0 at 250,
            // and 0.75 at 20 + 230 * 0.25 = 77.5.
            const std::string cy = Number(top + plotHeight * (1 - *bucket.yield));
            yieldLine += cx + "," + cy + " ";
            yieldPoints += "<circle cx='" + cx + "' cy='" + cy + "' r='3' fill='" + kYieldColour +
                           "'><title>" + Escaped(bucket.name) + ": yield " + Percent(bucket.yield) +
                           "</title></circle>";
        }
        // The text ends at the middle of its column and is turned about that same point, so
        // slanted labels still point at their columns.
        if (i % labelEvery == 0) {
            svg << "<text x='" << Number(x + barWidth / 2) << "' y='" << base + 14
                << "' text-anchor='end' transform='rotate(-35 " << Number(x + barWidth / 2) << ' '
                << base + 14 << ")'>" << Escaped(bucket.name) << "</text>";
        }
    }
    if (!yieldLine.empty()) {
        svg << "<polyline points='" << yieldLine << "' fill='none' stroke='" << kYieldColour
            << "' stroke-width='2'/>";
    }
    svg << yieldPoints << "</svg>";
    return svg.str();
}

// A label that fits beside its bar: a long one (a path under
// /dev/serial/by-path/) keeps its end, which tells the slots apart.
std::string ShortLabel(const std::string& label) {
    constexpr std::size_t kMost = 36;
    if (label.size() <= kMost) return label;
    // Keeps the last 35 bytes, the ellipsis standing for the rest: a label of 50 bytes is cut at
    // 15. The loop then moves the cut past UTF-8 continuation bytes, whose top two bits are 10, so
    // the kept part can only get shorter.
    std::size_t start = label.size() - (kMost - 1);
    // Not inside a character of several bytes.
    while (start < label.size() && (static_cast<unsigned char>(label[start]) & 0xC0) == 0x80) {
        ++start;
    }
    return "\xE2\x80\xA6" + label.substr(start);  // "…"
}

// One horizontal bar per group: PASS and FAIL stacked with the yield after
// it, or (`countsOnly`) the number of attempts alone.
std::string BarChart(const std::vector<ReportGroup>& groups, const char* label, bool countsOnly) {
    const int width = 960, rowHeight = 26, left = 260, right = 120;
    // Grows with the rows: three groups give 3 * 26 + 10 = 88. Without groups there is still the
    // height of one row, so the viewBox stays a usable size.
    const int height = std::max<int>(1, static_cast<int>(groups.size())) * rowHeight + 10;
    // The longest bar spans the 580 units between the margins, and the right margin holds the
    // figures written after it. Starting at 1 keeps the division for `scale` defined when all
    // counts are 0.
    int most = 1;
    for (const ReportGroup& group : groups) {
        most = std::max(most, countsOnly ? group.attempts : group.reachedBoard);
    }
    const double scale = double(width - left - right) / most;
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << width << ' ' << height
        << "' role='img' aria-label='" << label << "'>";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const ReportGroup& group = groups[i];
        const int y = 5 + static_cast<int>(i) * rowHeight;
        // The title holds the full label, shown on hovering, because the visible text may have
        // lost its beginning.
        svg << "<text x='" << left - 8 << "' y='" << y + 17 << "' text-anchor='end'><title>"
            << Escaped(GroupLabel(group)) << "</title>" << Escaped(ShortLabel(GroupLabel(group)))
            << "</text>";
        // Such a bar has no PASS part, so it is drawn whole in the colour of FAIL, with its count
        // 6 units past its end.
        if (countsOnly) {
            svg << "<rect x='" << left << "' y='" << y + 3 << "' width='"
                << Number(group.attempts * scale) << "' height='" << rowHeight - 8 << "' fill='"
                << kFailColour << "'/><text x='" << Number(left + group.attempts * scale + 6)
                << "' y='" << y + 17 << "'>" << group.attempts << "</text>";
            continue;
        }
        // With `most` at 20 the scale is 29, so 15 passed of 20 boards give 435 and 145 units. The
        // second bar starts where the first ends, and the figures at 260 + 435 + 145 + 6 = 846.
        const double pass = group.passed * scale;
        const double fail = (group.reachedBoard - group.passed) * scale;
        svg << "<rect x='" << left << "' y='" << y + 3 << "' width='" << Number(pass)
            << "' height='" << rowHeight - 8 << "' fill='" << kPassColour << "'/>";
        svg << "<rect x='" << Number(left + pass) << "' y='" << y + 3 << "' width='" << Number(fail)
            << "' height='" << rowHeight - 8 << "' fill='" << kFailColour << "'/>";
        svg << "<text x='" << Number(left + pass + fail + 6) << "' y='" << y + 17 << "'>"
            << group.passed << " / " << group.reachedBoard << " (" << Percent(group.yield)
            << ")</text>";
    }
    svg << "</svg>";
    return svg.str();
}

// The rows of ReportTable in HTML, with the number of boards reached as a further column. Without
// a grouping, the first heading stays blank.
std::string HtmlTable(const Report& report) {
    std::ostringstream html;
    const std::string heading =
        report.options.by == ReportGrouping::None ? "" : GroupingName(report.options.by);
    html << "<table><thead><tr><th>" << Escaped(heading)
         << "</th><th>Attempts</th><th>PASS</th><th>Reached a board</th><th>Yield</th>"
            "<th>First-pass yield</th><th>Mean s</th><th>95th pct s</th></tr></thead><tbody>";
    // Pointers into `report`, which outlives them, so no group is copied. The whole goes last, as
    // the closing row.
    std::vector<const ReportGroup*> rows;
    for (const ReportGroup& group : report.groups) rows.push_back(&group);
    rows.push_back(&report.whole);
    for (const ReportGroup* group : rows) {
        // Told by its address, not by its name, since a group's name can be empty as well.
        const bool whole = group == &report.whole;
        html << (whole ? "<tr class='whole'><td>All</td>"
                       : "<tr><td>" + Escaped(GroupLabel(*group)) + "</td>")
             << "<td>" << group->attempts << "</td><td>" << group->passed << "</td><td>"
             << group->reachedBoard << "</td><td>" << Percent(group->yield) << "</td><td>"
             << Percent(group->firstPassYield) << "</td><td>" << Seconds(group->meanSeconds)
             << "</td><td>" << Seconds(group->p95Seconds) << "</td></tr>";
    }
    html << "</tbody></table>";
    return html.str();
}

}  // namespace

// Builds its rows in two passes: the first finds the widest label, the second writes each row
// padded to it. The outcomes below are those of the whole, whatever the grouping.
std::string ReportTable(const Report& report) {
    std::vector<const ReportGroup*> rows;
    for (const ReportGroup& group : report.groups) rows.push_back(&group);
    rows.push_back(&report.whole);
    // The length of "Total", the label of the last row, which the loop doesn't measure.
    std::size_t nameWidth = 5;
    for (const ReportGroup* group : rows)
        nameWidth = std::max(nameWidth, GroupLabel(*group).size());
    std::ostringstream text;
    const std::string heading =
        report.options.by == ReportGrouping::None ? std::string() : GroupingName(report.options.by);
    text << Padded(heading, nameWidth) << "  Attempts    PASS   Yield  First-pass  Mean s  95% s\n";
    for (const ReportGroup* group : rows) {
        const std::string name = group == &report.whole ? "Total" : GroupLabel(*group);
        text << Padded(name, nameWidth) << "  " << Padded(std::to_string(group->attempts), 8, true)
             << "  " << Padded(std::to_string(group->passed), 6, true) << "  "
             << Padded(Percent(group->yield), 7, true) << "  "
             << Padded(Percent(group->firstPassYield), 10, true) << "  "
             << Padded(Seconds(group->meanSeconds), 6, true) << "  "
             << Padded(Seconds(group->p95Seconds), 5, true) << "\n";
    }
    text << "\n" << BoardsLine(report) << "\n";
    text << "\nOutcome       Attempts\n";
    for (const auto& [outcome, count] : report.whole.outcomes) {
        text << Padded(outcome.empty() ? "(none)" : outcome, 12) << "  "
             << Padded(std::to_string(count), 8, true) << "\n";
    }
    const std::string note = LeftOutNote(report);
    if (!note.empty()) text << "\n" << note;
    return text.str();
}

// Groups keep the order they have in the report. What is counted for the report as a whole, such
// as the boards complete, goes on its last object only.
std::vector<JsonObject> ReportJson(const Report& report) {
    std::vector<JsonObject> lines;
    for (const ReportGroup& group : report.groups) {
        lines.push_back(GroupJson("report_group", group, report));
    }
    lines.push_back(GroupJson("report", report.whole, report)
                        .Integer("left_out_of_yield", report.leftOutOfYield)
                        .Integer("left_out_of_times", report.leftOutOfTimes)
                        .Integer("boards_with_sequence", report.boardsWithSequence)
                        .Integer("boards_complete", report.boardsComplete));
    // Added through back(), as the object is already in the list; null keeps the key there when no
    // board yield could be given.
    if (report.boardYield) {
        lines.back().Number("board_yield", *report.boardYield);
    } else {
        lines.back().Null("board_yield");
    }
    return lines;
}

// For attempts already in memory. They may reach beyond the range of `options`, as the tally drops
// those outside it.
std::string ReportHtml(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options,
                       const std::string& source, sys_seconds madeAt) {
    ReportPageTally page(options);
    for (const RecordedAttempt& attempt : attempts) page.Add(attempt);
    return ReportPageHtml(page.Figures(), source, madeAt);
}

// The grouping asked for wins over the span. Otherwise the span is measured to the second: exactly
// seven days still go by the hour, one second more by the day. Without attempts there is no span,
// and the answer is the day.
bool HourlyOverTime(const ReportOptions& options, std::optional<sys_seconds> first,
                    std::optional<sys_seconds> last) {
    if (options.by == ReportGrouping::Hour || options.by == ReportGrouping::Day) {
        return options.by == ReportGrouping::Hour;
    }
    return first && last && *last - *first <= days(7);
}

// Works on its own copy of the options. Add checks the range once for all the tallies, so they get
// none, and Figures puts it back for display.
ReportOptions ReportPageTally::By(ReportOptions options, ReportGrouping by) {
    options.by = by;
    options.since = options.until = std::nullopt;
    return options;
}

// The tallies marked `true` keep counts only, enough for the charts. asAsked_ goes without the
// mark, because the page's totals and table also show times and complete boards.
ReportPageTally::ReportPageTally(const ReportOptions& options)
    : options_(options),
      byHour_(By(options, ReportGrouping::Hour), true),
      byDay_(By(options, ReportGrouping::Day), true),
      byStation_(By(options, ReportGrouping::Station), true),
      bySlot_(By(options, ReportGrouping::Slot), true),
      byOutcome_(By(options, ReportGrouping::Outcome), true),
      byStep_(By(options, ReportGrouping::Step), true),
      asAsked_(By(options, options.by)) {}

// The range includes `since` and excludes `until`: with `until` at 12:00:00, an attempt at
// 11:59:59 counts and one at 12:00:00 does not. Adjoining ranges therefore never count an attempt
// twice.
void ReportPageTally::Add(const RecordedAttempt& attempt) {
    if (options_.since && attempt.time < *options_.since) return;
    if (options_.until && attempt.time >= *options_.until) return;
    // The first attempt in the range sets both ends, as value_or falls back to its own time. Later
    // ones can only widen the span, so attempts may come in any order.
    first_ = std::min(first_.value_or(attempt.time), attempt.time);
    last_ = std::max(last_.value_or(attempt.time), attempt.time);
    for (ReportTally* tally :
         {&byHour_, &byDay_, &byStation_, &bySlot_, &byOutcome_, &byStep_, &asAsked_}) {
        tally->Add(attempt);
    }
}

ReportPageFigures ReportPageTally::Figures() const {
    // Filled by position, so the order must follow the members of ReportPageFigures. They are all
    // of type Report, and two exchanged ones would compile without a word.
    ReportPageFigures figures{asAsked_.Made(),
                              (HourlyOverTime(options_, first_, last_) ? byHour_ : byDay_).Made(),
                              byStation_.Made(), bySlot_.Made(), byOutcome_.Made(),
                              byStep_.Made()};
    // Each tally of the page counts every attempt it is given; the range is
    // the page's.
    for (Report* report : {&figures.asAsked, &figures.overTime, &figures.byStation, &figures.bySlot,
                           &figures.byOutcome, &figures.byStep}) {
        report->options.since = options_.since;
        report->options.until = options_.until;
    }
    return figures;
}

// Draws whatever figures it is given and applies no range itself: the range and the clock it
// prints come from the options of `asAsked`.
std::string ReportPageHtml(const ReportPageFigures& figures, const std::string& source,
                           sys_seconds madeAt) {
    const ReportOptions& options = figures.asAsked.options;
    const Report& overTime = figures.overTime;
    const Report& byStation = figures.byStation;
    const Report& bySlot = figures.bySlot;
    // A copy, because the completed attempts are taken out of its groups and `figures` must stay
    // as it is.
    Report failures = figures.byOutcome;
    std::erase_if(failures.groups,
                  [](const ReportGroup& group) { return group.name == OutcomeName(WriteOutcome::Completed); });
    const Report& asAsked = figures.asAsked;
    const ReportGroup& whole = asAsked.whole;

    std::ostringstream html;
    html << "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
            "<title>KXB710 write report</title><style>"
            "body{font-family:sans-serif;margin:24px;color:#222;max-width:1000px}"
            "h1{font-size:22px}h2{font-size:17px;margin-top:28px}"
            ".totals{display:flex;gap:18px;flex-wrap:wrap}"
            ".totals div{border:1px solid #ccc;border-radius:6px;padding:8px 14px}"
            ".totals b{display:block;font-size:22px}"
            "svg{width:100%;height:auto;font-size:12px}"
            "table{border-collapse:collapse;margin-top:8px}"
            "td,th{border:1px solid #ccc;padding:4px 8px;text-align:right}"
            "td:first-child,th:first-child{text-align:left}tr.whole{font-weight:bold}"
            ".note{color:#555}.legend span{margin-right:14px}"
            "</style></head><body>";
    // An open end of the range is put in words. Both ends and the time of making use the same
    // clock, which the closing words name.
    html << "<h1>KXB710 write report</h1><p class='note'>Made " << MomentText(madeAt, options.utc)
         << " from " << Escaped(source) << ": attempts "
         << (options.since ? "from " + MomentText(*options.since, options.utc) : "from the start")
         << " "
         << (options.until ? "until " + MomentText(*options.until, options.utc) : "to the end")
         << (options.utc ? " (UTC)" : " (local time)") << ".</p>";
    html << "<div class='totals'><div>Attempts<b>" << whole.attempts << "</b></div><div>PASS<b>"
         << whole.passed << "</b></div><div>Yield<b>" << Percent(whole.yield)
         << "</b></div><div>First-pass yield<b>" << Percent(whole.firstPassYield)
         << "</b></div><div>Boards complete<b>" << asAsked.boardsComplete << " of "
         << asAsked.boardsWithSequence << "</b></div><div>Board yield<b>"
         << Percent(asAsked.boardYield) << "</b></div><div>Mean time per board<b>"
         << Seconds(whole.meanSeconds) << " s</b></div><div>95th percentile<b>"
         << Seconds(whole.p95Seconds) << " s</b></div></div>";
    const std::string note = LeftOutNote(asAsked);
    if (!note.empty()) html << "<p class='note'>" << Escaped(note) << "</p>";
    html << "<p class='legend'><span style='color:" << kPassColour
         << "'>&#9632; PASS</span><span style='color:" << kFailColour
         << "'>&#9632; FAIL</span><span style='color:" << kYieldColour
         << "'>&#9473; yield</span></p>";
    // The heading takes its word from the chart's own grouping, so it says hour or day to match
    // what was chosen.
    html << "<h2>Boards and yield by " << GroupingName(overTime.options.by) << "</h2>"
         << TimeChart(overTime.groups);
    html << "<h2>By station</h2>" << BarChart(byStation.groups, "By station", false);
    html << "<h2>By slot</h2>" << BarChart(bySlot.groups, "By slot", false);
    // The steps' yields, where boards are written more than one image each.
    const std::vector<ReportGroup>& steps = figures.byStep.groups;
    // A lone step "1/1" would only repeat the overall yield, so it gets no chart. A single step of
    // another name is still drawn, and no steps at all give no heading.
    if (steps.size() > 1 || (steps.size() == 1 && steps[0].name != "1/1")) {
        html << "<h2>By step</h2>" << BarChart(steps, "By step", false);
    }
    html << "<h2>Failures by outcome</h2>";
    // Decided after the completed group was taken out, so a range where everything passed says
    // "None." rather than showing an empty drawing.
    if (failures.groups.empty()) {
        html << "<p>None.</p>";
    } else {
        html << BarChart(failures.groups, "Failures by outcome", true);
    }
    html << "<h2>Table</h2>" << HtmlTable(asAsked) << "</body></html>\n";
    return html.str();
}
