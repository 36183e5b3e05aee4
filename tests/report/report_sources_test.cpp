// The same rows give the same report from each source: the record, the
// journal of attempts and the line's database.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "journal_of_record.h"
#include "line_database.h"
#include "record_reader.h"
#include "report.h"
#include "report_output.h"
#include "report_server.h"
#include "scratch_directory.h"
#include "test_postgres.h"

namespace {

using namespace std::chrono;

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The record's rows as the stations send them to the line's database.
std::vector<JournalResult> ResultsOf(const std::string& csv) {
    const std::vector<std::vector<std::string>> rows = ParseCsv(csv);
    std::vector<JournalResult> results;
    for (std::size_t line = 1; line < rows.size(); ++line) {
        JournalRow row;
        for (std::size_t i = 0; i < rows[0].size() && i < rows[line].size(); ++i) {
            row.emplace_back(rows[0][i], rows[line][i]);
        }
        results.push_back({ColumnOf(row, "attempt_id"), row});
    }
    return results;
}

// Everything a report tells of a source: its table, its JSON and its
// page, for each way of asking.
struct Told {
    std::string text;
    std::vector<std::string> skipped;
};

// The page's figures of a source for `options`; false, with *failure set,
// when it cannot be read.
using Figures = std::function<bool(const ReportOptions& options, ReportPageFigures* figures,
                                   std::vector<std::string>* skipped, std::string* failure)>;

// The figures of the attempts `stream` gives, summed as they come.
Figures Summed(const std::function<bool(const AttemptSink&, std::vector<std::string>*,
                                        std::string*)>& stream) {
    return [stream](const ReportOptions& options, ReportPageFigures* figures,
                    std::vector<std::string>* skipped, std::string* failure) {
        ReportPageTally page(options);
        if (!stream([&](const RecordedAttempt& attempt) { page.Add(attempt); }, skipped,
                    failure)) {
            return false;
        }
        *figures = page.Figures();
        return true;
    };
}

Told Tell(const Figures& figuresOf) {
    const sys_seconds day = sys_days(2026y / 12 / 14);
    const ReportOptions cases[] = {
        {.utc = true},
        {.by = ReportGrouping::Hour, .utc = true},
        {.by = ReportGrouping::Hour},
        {.by = ReportGrouping::Day},
        {.by = ReportGrouping::Slot},
        {.by = ReportGrouping::Station},
        {.by = ReportGrouping::Image},
        {.by = ReportGrouping::Operator},
        {.by = ReportGrouping::Outcome},
        {.since = day, .until = day + 24h, .by = ReportGrouping::Station, .utc = true},
        {.since = day + 3h, .by = ReportGrouping::Day},
    };
    Told told;
    for (const ReportOptions& options : cases) {
        ReportPageFigures figures;
        std::vector<std::string> skipped;
        std::string failure;
        EXPECT_TRUE(figuresOf(options, &figures, &skipped, &failure)) << failure;
        told.text += ReportTable(figures.asAsked);
        for (const JsonObject& line : ReportJson(figures.asAsked)) {
            // But for the moment each line was made.
            told.text += std::regex_replace(line.Text(), std::regex("\"time\":\"[^\"]*\","), "") +
                         "\n";
        }
        told.text += ReportPageHtml(figures, "source", sys_days(2027y / 1 / 2));
        told.skipped = skipped;
    }
    return told;
}

TEST(ReportSourcesTest, TheSameRowsGiveTheSameReportFromEverySource) {
    const std::string record = FileText(KXB_LINE_RECORD);
    ASSERT_FALSE(record.empty());
    ScratchDirectory scratch;
    std::string failure;
    ASSERT_TRUE(MakeJournalOfRecord(record, "journal.sqlite3", &failure)) << failure;
    const TestPostgres server = TestPostgres::Running();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    const PgDeadline deadline = PgDeadline::In(seconds(30));
    const std::unique_ptr<LineDatabase> database =
        LineDatabase::Connect(conninfo, deadline, &failure);
    ASSERT_NE(database, nullptr) << failure;
    ASSERT_TRUE(database->PrepareTables(deadline, &failure)) << failure;
    std::vector<JournalRefusal> refused;
    ASSERT_TRUE(database->Send(ResultsOf(record), deadline, &refused, &failure)) << failure;
    ASSERT_TRUE(refused.empty()) << refused.front().reason;

    const Told fromRecord = Tell(Summed(
        [](const AttemptSink& take, std::vector<std::string>* skipped, std::string* failure) {
            return StreamRecordFile(KXB_LINE_RECORD, take, skipped, failure);
        }));
    const Told fromJournal = Tell(Summed(
        [](const AttemptSink& take, std::vector<std::string>* skipped, std::string* failure) {
            return StreamJournalFile("journal.sqlite3", take, skipped, failure);
        }));
    const Told fromServerRows = Tell(Summed(
        [&](const AttemptSink& take, std::vector<std::string>* skipped, std::string* failure) {
            // A few rows a turn, so that the cursor takes several.
            std::size_t row = 0;
            return database->EachRow(
                seconds(30),
                [&](const JournalRow& columns) { TakeRow(columns, ++row, take, skipped); },
                failure, 100);
        }));
    const Told fromServerSums = Tell([&](const ReportOptions& options, ReportPageFigures* figures,
                                         std::vector<std::string>* skipped, std::string* failure) {
        ServerReport report;
        if (!ReportFromServer(*database, options, true, seconds(30), &report, failure)) return false;
        *figures = report.figures;
        *skipped = report.skipped;
        return true;
    });
    EXPECT_NE(fromRecord.text.find("<td>All</td><td>406</td><td>347</td>"), std::string::npos);
    EXPECT_TRUE(fromRecord.skipped.empty());
    EXPECT_EQ(fromJournal.text, fromRecord.text);
    EXPECT_EQ(fromServerRows.text, fromRecord.text);
    EXPECT_EQ(fromServerSums.text, fromRecord.text);
}

}  // namespace
