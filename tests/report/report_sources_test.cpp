// The same rows give the same report from each source: the record, the
// journal of attempts and the line's database.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "journal_of_record.h"
#include "line_database.h"
#include "pg_connection.h"
#include "record_rows.h"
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

// A line's database at `conninfo` whose table holds the rows of `record`;
// nullptr, with the failure told, when it cannot be made so.
std::unique_ptr<LineDatabase> LineDatabaseHolding(const std::string& conninfo,
                                                  const std::string& record,
                                                  const PgDeadline& deadline) {
    std::string failure;
    std::unique_ptr<LineDatabase> database = LineDatabase::Connect(conninfo, deadline, &failure);
    std::vector<JournalRefusal> refused;
    if (!database || !database->PrepareTables(deadline, &failure) ||
        !database->Send(ResultsOf(record), deadline, &refused, &failure)) {
        ADD_FAILURE() << failure;
        return nullptr;
    }
    if (!refused.empty()) {
        ADD_FAILURE() << refused.front().reason;
        return nullptr;
    }
    return database;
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
        if (!stream([&](const RecordedAttempt& attempt) { page.Add(attempt); }, skipped, failure)) {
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
            told.text +=
                std::regex_replace(line.Text(), std::regex("\"time\":\"[^\"]*\","), "") + "\n";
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
    const std::unique_ptr<LineDatabase> database = LineDatabaseHolding(conninfo, record, deadline);
    ASSERT_NE(database, nullptr);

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
                [&](const AttemptRow& columns) { TakeRow(columns, ++row, take, skipped); }, failure,
                100);
        }));
    const Told fromServerSums = Tell([&](const ReportOptions& options, ReportPageFigures* figures,
                                         std::vector<std::string>* skipped, std::string* failure) {
        ServerReport report;
        if (!ReportFromServer(*database, options, true, seconds(30), &report, failure))
            return false;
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
                if (!place.key.empty()) {
                    EXPECT_EQ(place.key, id);
                }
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
                if (visits == 0) {
                    EXPECT_EQ(ColumnOf(row, "attempt_id"), first);
                }
                return ++visits < 3;
            },
            &failure))
            << failure;
        EXPECT_EQ(visits, 3u);
    }
}

// Boards written with two images each, a row per image: one board whose
// images both passed, one that failed at its second image, one at its
// first, and an older row with no step, which counts as a single image.
// By step and by board, every source gives the same figures; a table of the
// line's made before the columns holds single images alone, each row a
// board of its own.
TEST(ReportSourcesTest, StepsAndBoardsAreCountedAlikeFromEverySource) {
    const std::string record =
        "time,host,port,image,outcome,seconds,attempt_id,board_id,step,sequence_id\r\n"
        "2026-12-14T08:00:00+00:00,pc-1,p1,old.k7d,completed,20.0,"
        "00000000-0000-4000-8000-000000000000,B-0,,\r\n"
        "2026-12-14T08:01:00+00:00,pc-1,p1,boot.k7d,completed,10.0,"
        "00000000-0000-4000-8000-000000000001,B-1,1/2,00000000-0000-4000-9000-000000000001\r\n"
        "2026-12-14T08:02:00+00:00,pc-1,p1,app.k7d,completed,30.0,"
        "00000000-0000-4000-8000-000000000002,B-1,2/2,00000000-0000-4000-9000-000000000001\r\n"
        "2026-12-14T08:03:00+00:00,pc-1,p2,boot.k7d,completed,11.0,"
        "00000000-0000-4000-8000-000000000003,B-2,1/2,00000000-0000-4000-9000-000000000002\r\n"
        "2026-12-14T08:04:00+00:00,pc-1,p2,app.k7d,no answer,31.0,"
        "00000000-0000-4000-8000-000000000004,B-2,2/2,00000000-0000-4000-9000-000000000002\r\n"
        "2026-12-14T08:05:00+00:00,pc-1,p1,boot.k7d,line lost,12.0,"
        "00000000-0000-4000-8000-000000000005,B-3,1/2,00000000-0000-4000-9000-000000000003\r\n";
    ScratchDirectory scratch;
    { std::ofstream("steps.csv", std::ios::binary) << record; }
    std::string failure;
    ASSERT_TRUE(MakeJournalOfRecord(record, "journal.sqlite3", &failure)) << failure;
    const TestPostgres server = TestPostgres::Running();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    const PgDeadline deadline = PgDeadline::In(seconds(30));
    const std::unique_ptr<LineDatabase> database = LineDatabaseHolding(conninfo, record, deadline);
    ASSERT_NE(database, nullptr);
    const ReportOptions options{.by = ReportGrouping::Step};
    // The table and the JSON, but for the moment each line was made.
    const auto toldOf = [](const Report& report) {
        std::string told = ReportTable(report);
        for (const JsonObject& line : ReportJson(report)) {
            told += std::regex_replace(line.Text(), std::regex("\"time\":\"[^\"]*\","), "") + "\n";
        }
        return told;
    };
    const auto fromServer = [&] {
        ServerReport summed;
        EXPECT_TRUE(ReportFromServer(*database, options, false, seconds(30), &summed, &failure))
            << failure;
        return toldOf(summed.figures.asAsked);
    };
    const auto tallied = [&](const std::function<bool(const AttemptSink&)>& stream) {
        ReportTally tally(options);
        EXPECT_TRUE(stream([&](const RecordedAttempt& attempt) { tally.Add(attempt); })) << failure;
        return tally.Made();
    };
    std::vector<std::string> skipped;
    const Report fromRecord = tallied([&](const AttemptSink& take) {
        return StreamRecordFile("steps.csv", take, &skipped, &failure);
    });
    std::vector<std::string> groups;
    for (const ReportGroup& group : fromRecord.groups) {
        groups.push_back(group.name + " " + std::to_string(group.attempts) + " " +
                         std::to_string(group.passed));
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"1/1 1 1", "1/2 3 2", "2/2 2 1"}));
    // The older row and the first board are complete.
    EXPECT_NE(ReportTable(fromRecord).find("Boards complete: 2 of 4, board yield 50.0 %"),
              std::string::npos)
        << ReportTable(fromRecord);
    const Report fromJournal = tallied([&](const AttemptSink& take) {
        return StreamJournalFile("journal.sqlite3", take, &skipped, &failure);
    });
    EXPECT_EQ(toldOf(fromJournal), toldOf(fromRecord));

    EXPECT_EQ(fromServer(), toldOf(fromRecord));

    // The page, with its chart of the steps.
    ReportPageTally page(options);
    ASSERT_TRUE(StreamRecordFile(
        "steps.csv", [&](const RecordedAttempt& attempt) { page.Add(attempt); }, &skipped,
        &failure))
        << failure;
    ServerReport summed;
    ASSERT_TRUE(ReportFromServer(*database, options, true, seconds(30), &summed, &failure))
        << failure;
    const sys_seconds madeAt = sys_days(2027y / 1 / 2);
    const std::string fromRecordPage = ReportPageHtml(page.Figures(), "source", madeAt);
    EXPECT_EQ(ReportPageHtml(summed.figures, "source", madeAt), fromRecordPage);
    EXPECT_NE(fromRecordPage.find("<h2>By step</h2>"), std::string::npos);
    EXPECT_NE(fromRecordPage.find("Board yield<b>50.0 %"), std::string::npos);

    // A table of the line's made before the columns: every row a single
    // image, each a board of its own.
    const std::unique_ptr<PgConnection> connection =
        PgConnection::Connect(conninfo, deadline, &failure);
    ASSERT_NE(connection, nullptr) << failure;
    ASSERT_TRUE(
        connection->Run("ALTER TABLE kxb710_record DROP COLUMN step, DROP COLUMN sequence_id", {},
                        deadline, nullptr, &failure))
        << failure;
    const std::string before = fromServer();
    EXPECT_NE(before.find("1/1  "), std::string::npos) << before;
    EXPECT_EQ(before.find("1/2"), std::string::npos) << before;
    EXPECT_NE(before.find("Boards complete: 4 of 6"), std::string::npos) << before;
}


#ifndef _WIN32
// A night of attempts every 25 minutes, one of them without its seconds,
// through a clock that goes forward an hour and one half an hour off UTC:
// the server tells the hours and days as the local clock does, and the row
// it cannot read as a reader of the rows does.
TEST(ReportSourcesTest, HoursOfALocalClockAndUnreadableRowsAreTheSameFromTheServer) {
    const char* outcomes[] = {"completed", "no answer", "completed", "no port", "interrupted"};
    std::string record =
        "time,host,port,image,outcome,seconds,attempt_id,board_id,operator,station\r\n";
    const sys_seconds start = sys_days(2026y / 3 / 28) + 22h;
    for (int i = 0; i < 24; ++i) {
        const sys_seconds time = start + minutes(25 * i);
        record += Iso8601({time, minutes(0)}) + ",pc-1,/dev/ttyUSB" + std::to_string(i % 2) +
                  ",dsp.k7d," + outcomes[i % 5] + "," +
                  (i == 9 ? "" : std::to_string(20 + i % 7) + ".5") + ",00000000-0000-4000-8000-" +
                  std::to_string(100000000000 + i) + ",KXB-" + std::to_string(i % 8) +
                  ",ann,line-1\r\n";
    }
    ScratchDirectory scratch;
    { std::ofstream("night.csv", std::ios::binary) << record; }
    std::string failure;
    const TestPostgres server = TestPostgres::Running();
    const PgDeadline deadline = PgDeadline::In(seconds(30));
    const std::unique_ptr<LineDatabase> database =
        LineDatabase::Connect(server.Conninfo(server.NewDatabase()), deadline, &failure);
    ASSERT_NE(database, nullptr) << failure;
    ASSERT_TRUE(database->PrepareTables(deadline, &failure)) << failure;
    std::vector<JournalRefusal> refused;
    ASSERT_TRUE(database->Send(ResultsOf(record), deadline, &refused, &failure)) << failure;

    const char* before = std::getenv("TZ");
    const std::string kept = before ? before : "";
    // Central Europe's rules (forward at 01:00 UTC on 29 March 2026), and
    // India's offset, without the time zone files.
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "IST-5:30"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const ReportGrouping by : {ReportGrouping::Hour, ReportGrouping::Day}) {
            const ReportOptions options{.by = by};
            ReportTally tally(options);
            std::vector<std::string> skipped;
            ASSERT_TRUE(StreamRecordFile(
                "night.csv", [&](const RecordedAttempt& attempt) { tally.Add(attempt); }, &skipped,
                &failure))
                << failure;
            ServerReport summed;
            ASSERT_TRUE(ReportFromServer(*database, options, false, seconds(30), &summed, &failure))
                << failure;
            EXPECT_EQ(ReportTable(summed.figures.asAsked), ReportTable(tally.Made()))
                << zone << " by " << GroupingName(by);
            EXPECT_EQ(summed.skipped, (std::vector<std::string>{"row 10: no seconds it can read"}));
            EXPECT_EQ(skipped, summed.skipped);
        }
    }
    if (before) {
        setenv("TZ", kept.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
#endif
}  // namespace
