// The same rows give the same report from each source: the record, the
// journal of attempts and the line's database.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "journal_of_record.h"
#include "line_database.h"
#include "record_rows.h"
#include "record_reader.h"
#include "report.h"
#include "report_output.h"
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
    RecordTextRows rows = RecordTextOf(csv);
    std::vector<JournalResult> results;
    std::string failure;
    EXPECT_TRUE(rows.EachRow(
        [&](const AttemptRow& row, const RowPlace& place) {
            if (!place.broken) results.push_back({ColumnOf(row, "attempt_id"), row});
            return true;
        },
        &failure))
        << failure;
    return results;
}

// Everything a report tells of `source`: its table and its page, for each
// way of asking.
struct Told {
    std::string text;
    std::vector<std::string> skipped;
};

Told Tell(const std::function<bool(const AttemptSink&, std::vector<std::string>*, std::string*)>&
              stream) {
    const sys_seconds day = sys_days(2026y / 12 / 14);
    const ReportOptions cases[] = {
        {.utc = true},
        {.by = ReportGrouping::Hour, .utc = true},
        {.by = ReportGrouping::Day},
        {.by = ReportGrouping::Slot},
        {.by = ReportGrouping::Station},
        {.by = ReportGrouping::Image},
        {.by = ReportGrouping::Operator},
        {.by = ReportGrouping::Outcome},
        {.since = day, .until = day + 24h, .by = ReportGrouping::Station, .utc = true},
    };
    Told told;
    for (const ReportOptions& options : cases) {
        ReportTally tally(options);
        ReportPageTally page(options);
        std::vector<std::string> skipped;
        std::string failure;
        EXPECT_TRUE(stream(
            [&](const RecordedAttempt& attempt) {
                tally.Add(attempt);
                page.Add(attempt);
            },
            &skipped, &failure))
            << failure;
        told.text += ReportTable(tally.Made()) + page.Html("source", sys_days(2027y / 1 / 2));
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

    const Told fromRecord =
        Tell([](const AttemptSink& take, std::vector<std::string>* skipped, std::string* failure) {
            return StreamRecordFile(KXB_LINE_RECORD, take, skipped, failure);
        });
    const Told fromJournal =
        Tell([](const AttemptSink& take, std::vector<std::string>* skipped, std::string* failure) {
            return StreamJournalFile("journal.sqlite3", take, skipped, failure);
        });
    const Told fromServer = Tell([&](const AttemptSink& take, std::vector<std::string>* skipped,
                                     std::string* failure) {
        // A few rows a turn, so that the cursor takes several.
        std::size_t row = 0;
        return database->EachRow(
            seconds(30), [&](const AttemptRow& columns) { TakeRow(columns, ++row, take, skipped); },
            failure, 100);
    });
    EXPECT_NE(fromRecord.text.find("<td>All</td><td>406</td><td>347</td>"), std::string::npos);
    EXPECT_TRUE(fromRecord.skipped.empty());
    EXPECT_EQ(fromJournal.text, fromRecord.text);
    EXPECT_EQ(fromServer.text, fromRecord.text);
}

// Each store gives its rows one at a time through the one interface, each
// row by the record's column names and placed in its source, and reads no
// further once its reader has had enough.
TEST(ReportSourcesTest, EverySourceGivesTheSameRowsOneAtATimeAndStopsWhenAsked) {
    const std::string record = FileText(KXB_LINE_RECORD);
    ScratchDirectory scratch;
    std::string failure;
    ASSERT_TRUE(MakeJournalOfRecord(record, "journal.sqlite3", &failure)) << failure;
    const std::unique_ptr<Journal> journal = Journal::OpenToRead("journal.sqlite3", &failure);
    ASSERT_NE(journal, nullptr) << failure;
    const TestPostgres server = TestPostgres::Running();
    const PgDeadline deadline = PgDeadline::In(seconds(30));
    const std::unique_ptr<LineDatabase> database =
        LineDatabase::Connect(server.Conninfo(server.NewDatabase()), deadline, &failure);
    ASSERT_NE(database, nullptr) << failure;
    ASSERT_TRUE(database->PrepareTables(deadline, &failure)) << failure;
    std::vector<JournalRefusal> refused;
    ASSERT_TRUE(database->Send(ResultsOf(record), deadline, &refused, &failure)) << failure;

    RecordFileRows fromRecord(KXB_LINE_RECORD);
    JournalRows fromJournal(*journal);
    LineRows fromServer(*database, seconds(30));
    const struct {
        const char* name;
        RowSource& rows;
    } sources[] = {{"record", fromRecord}, {"journal", fromJournal}, {"server", fromServer}};
    std::set<std::string> recordIds;
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        std::set<std::string> ids;
        std::string first;  // the first row's attempt
        std::size_t count = 0;
        ASSERT_TRUE(source.rows.EachRow(
            [&](const AttemptRow& row, const RowPlace& place) {
                EXPECT_EQ(place.number, ++count);
                EXPECT_FALSE(place.broken);
                const std::string id = ColumnOf(row, "attempt_id");
                EXPECT_FALSE(id.empty());
                if (!place.key.empty()) EXPECT_EQ(place.key, id);
                EXPECT_FALSE(ColumnOf(row, "outcome").empty());
                ids.insert(id);
                if (count == 1) first = id;
                return true;
            },
            &failure))
            << failure;
        EXPECT_EQ(count, ResultsOf(record).size());
        if (recordIds.empty()) recordIds = ids;
        EXPECT_EQ(ids, recordIds);

        // Read again, from the first row: three are enough.
        std::size_t visits = 0;
        EXPECT_TRUE(source.rows.EachRow(
            [&](const AttemptRow& row, const RowPlace& place) {
                EXPECT_EQ(place.number, visits + 1);
                if (visits == 0) EXPECT_EQ(ColumnOf(row, "attempt_id"), first);
                return ++visits < 3;
            },
            &failure))
            << failure;
        EXPECT_EQ(visits, 3u);
    }
}

}  // namespace
