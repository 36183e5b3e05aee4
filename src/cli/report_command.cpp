// `kxb710 report`: the attempts of a record, the journal or the line's
// database, summed by outcome and group.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands.h"
#include "conninfo.h"
#include "exit_codes.h"
#include "journal.h"
#include "json_front.h"
#include "json_lines.h"
#include "line_database.h"
#include "options.h"
#include "record_reader.h"
#include "report.h"
#include "report_output.h"
#include "report_server.h"
#include "utf8_path.h"

namespace {

constexpr char kReportExamples[] =
    "Examples:\n"
    "  kxb710 report --by day\n"
    "  kxb710 report --record line.csv --since 2026-12-14 --html today.html\n\n";

struct ReportCommandOptions {
    // The source of the attempts: at most one is given; the journal at its
    // default place when none is.
    std::optional<std::string> recordPath;
    std::optional<std::string> journalPath;
    std::optional<std::string> server;
    std::string since;
    std::string until;
    std::string by = "none";
    bool utc = false;
    bool json = false;
    std::string htmlPath;
};

// How long a report waits for the line's database to connect, and for each
// sum: a sum of a year of a line is one long statement.
constexpr std::chrono::milliseconds kReportServerWait{30000};
constexpr std::chrono::milliseconds kReportSumWait{std::chrono::minutes(10)};

// Gives the attempts of the record or the journal that `options` name to
// `take`, and notes of the rows it cannot read to *skipped, with the
// source's name (its path) in *source for messages and the page. False,
// with *failure set, when the source cannot be read.
bool StreamReportSource(const ReportCommandOptions& options, const AttemptSink& take,
                        std::string* source, std::vector<std::string>* skipped,
                        std::string* failure) {
    if (options.recordPath) {
        *source = *options.recordPath;
        return StreamRecordFile(*source, take, skipped, failure);
    }
    *source = options.journalPath.value_or(Journal::DefaultPath());
    if (source->empty()) {
        *failure =
            "the system names no folder for the journal of attempts: give --journal or --record";
        return false;
    }
    return StreamJournalFile(*source, take, skipped, failure);
}

// The report (and the page's figures, when `withPage`) of the source that
// `options` name: the line's database sums its rows itself; a record or a
// journal is summed as it is read, never held all at once. *anyRows tells
// whether the source holds a row at all. False, with *failure set, when the
// source cannot be read.
bool MakeReportOf(const ReportCommandOptions& options, const ReportOptions& report, bool withPage,
                  ReportPageFigures* figures, bool* anyRows, std::string* source,
                  std::vector<std::string>* skipped, std::string* failure) {
    if (options.server) {
        if (!ServerName(*options.server, source, failure) || source->empty()) return false;
        std::unique_ptr<LineDatabase> database =
            LineDatabase::Connect(*options.server, PgDeadline::In(kReportServerWait), failure);
        ServerReport summed;
        if (!database ||
            !ReportFromServer(*database, report, withPage, kReportSumWait, &summed, failure)) {
            *failure = *source + ": " + *failure;
            return false;
        }
        *figures = std::move(summed.figures);
        *anyRows = summed.anyRows;
        *skipped = std::move(summed.skipped);
        return true;
    }
    // One tally: the page's holds the figures asked for as well.
    std::optional<ReportPageTally> page;
    std::optional<ReportTally> tally;
    if (withPage) {
        page.emplace(report);
    } else {
        tally.emplace(report);
    }
    const AttemptSink take = [&](const RecordedAttempt& attempt) {
        *anyRows = true;
        if (page) {
            page->Add(attempt);
        } else {
            tally->Add(attempt);
        }
    };
    if (!StreamReportSource(options, take, source, skipped, failure)) return false;
    *figures = page ? page->Figures() : ReportPageFigures{.asAsked = tally->Made()};
    return true;
}

int RunReport(const ReportCommandOptions& options) {
    ReportOptions report;
    report.by = *ParseGrouping(options.by);
    report.utc = options.utc;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (const auto& [text, moment, name] : {std::tuple(options.since, &report.since, "--since"),
                                             std::tuple(options.until, &report.until, "--until")}) {
        if (text.empty()) continue;
        *moment = ParseRangeMoment(text, options.utc, now);
        if (!*moment) {
            std::fprintf(stderr,
                         "%s: \"%s\" is no moment in ISO 8601 (2026-12-14T08:00) nor one of "
                         "today, yesterday, -24h, -7d\n",
                         name, text.c_str());
            return kExitUsage;
        }
    }
    if (report.since && report.until && *report.since >= *report.until) {
        std::fprintf(stderr,
                     "--since %s is not before --until %s: no attempt can fall between them\n",
                     options.since.c_str(), options.until.c_str());
        return kExitUsage;
    }
    ReportPageFigures figures;
    bool anyRows = false;
    std::string source;
    std::vector<std::string> skipped;
    std::string failure;
    if (!MakeReportOf(options, report, !options.htmlPath.empty(), &figures, &anyRows, &source,
                      &skipped, &failure)) {
        std::fprintf(stderr, "report: %s\n", failure.c_str());
        return options.server ? kExitNoServer : kExitUsage;
    }
    for (const std::string& row : skipped) {
        std::fprintf(stderr, "%s: %s; left out\n", source.c_str(), row.c_str());
    }
    if (options.server && !anyRows && skipped.empty()) {
        std::fprintf(stderr, "%s: no results have reached this database yet\n", source.c_str());
    }
    const Report& made = figures.asAsked;
    if (options.json) {
        JsonLinesOutput output(StandardOutputForJsonLines());
        for (const JsonObject& line : ReportJson(made)) output.Write(line);
    } else {
        std::fputs(ReportTable(made).c_str(), stdout);
    }
    if (!options.htmlPath.empty()) {
        std::ofstream file(PathOf(options.htmlPath), std::ios::binary | std::ios::trunc);
        const char* kind = options.recordPath ? "the record "
                           : options.server   ? "the line's database "
                                              : "the journal ";
        file << ReportPageHtml(figures, kind + source, now);
        file.close();
        if (!file) {
            std::fprintf(stderr, "report: %s could not be written: %s\n", options.htmlPath.c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
    }
    return kExitCompleted;
}

}  // namespace

AddedCommand AddReportCommand(CLI::App& app) {
    const auto held = std::make_shared<ReportCommandOptions>();
    ReportCommandOptions& options = *held;
    CLI::App* report = app.add_subcommand(
        "report",
        "Attempts by outcome, yield (PASS of the attempts that reached a board), first-pass "
        "yield and time per board, from a record or the journal of attempts");
    report->footer(Footer(kReportExamples, kReportExitCodeHelp));
    CLI::Option_group* source = report->add_option_group(
        "source", "Where the attempts come from: one of these, or else the journal at " +
                      Journal::DefaultPath());
    source->add_option("--record", options.recordPath, "The record (CSV) that --record wrote")
        ->type_name("FILE.csv");
    source->add_option("--journal", options.journalPath, "The journal of attempts")
        ->type_name("FILE");
    source
        ->add_option("--server", options.server,
                     "The line's PostgreSQL database (a libpq connection string). " +
                         std::string(kServerPasswordHelp))
        ->type_name("CONNINFO");
    source->require_option(0, 1);
    report
        ->add_option("--since", options.since,
                     "Only attempts at or after this moment (ISO 8601: 2026-12-14, "
                     "2026-12-14T08:00, with or without an offset; local time unless --utc; "
                     "or today, yesterday, -24h, -7d)")
        ->type_name("TIME");
    report->add_option("--until", options.until, "Only attempts before this moment")
        ->type_name("TIME");
    report
        ->add_option("--by", options.by,
                     "Group by hour, day, slot (the port), station (its column; the host for "
                     "rows without one), image, operator, outcome or step (the image's place "
                     "in the board's sequence, 1/2; 1/1 for a single image)")
        ->type_name("GROUP")
        ->check(CLI::IsMember(
            {"none", "hour", "day", "slot", "station", "image", "operator", "outcome", "step"}))
        ->capture_default_str();
    report->add_flag("--utc", options.utc, "Hours, days and times without an offset in UTC");
    report->add_flag("--json", options.json,
                     "Print one JSON object per group and one for the whole instead "
                     "(docs/json-lines.md)");
    report
        ->add_option("--html", options.htmlPath,
                     "Also write one self-contained page with charts to this file")
        ->type_name("FILE.html");
    return {report, [held] { return RunReport(*held); }};
}
