// Reports of the record: reading it back, the figures, the groups.
#include "report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broken_record.h"
#include "japanese_folder.h"
#include "journal_of_record.h"
#include "record_reader.h"
#include "report_output.h"
#include "scratch_directory.h"

namespace {

using namespace std::chrono;

// Eight attempts over two stations (hosts), two slots (ports) and two days:
// two reached no board (a refused image, a stopped write), board B-2 passed
// at its second attempt, and the last attempt falls on 15 December in Tokyo
// while it is still the 14th in UTC.
constexpr char kRecord[] =
    "time,host,port,usb_vid_pid,usb_serial,image,image_bytes,blocks,crc32,outcome,exit_code,"
    "seconds,message,image_sha256,attempt_id,board_id,operator\r\n"
    "2026-12-14T08:10:00+00:00,A,p1,,,dsp.k7d,1000,4,X,completed,0,20.0,ok,,1,B-1,Ann\r\n"
    "2026-12-14T09:20:00+01:00,A,p1,,,dsp.k7d,1000,4,X,no answer,7,5.0,\"a, "
    "\"\"quoted\"\"\r\nmessage\",,2,B-2,Ann\r\n"
    "2026-12-14T08:30:00+00:00,A,p2,,,dsp.k7d,1000,4,X,completed,0,21.0,ok,,3,B-2,Ann\r\n"
    "2026-12-14T09:05:00+00:00,B,p1,,,dsp.k7d,1000,4,X,completed,0,22.0,ok,,4,B-3,Bo\r\n"
    "2026-12-14T09:10:00+00:00,B,p1,,,dsp.k7d,0,,,bad image,4,0.0,empty,,5,,Bo\r\n"
    "2026-12-14T09:15:00+00:00,B,p2,,,dsp.k7d,1000,4,X,stopped,130,3.0,stopped,,6,B-4,Bo\r\n"
    "2026-12-15T10:00:00+01:00,A,p1,,,dsp.k7d,1000,4,X,line lost,7,8.0,lost,,7,B-5,Ann\r\n"
    "2026-12-14T23:30:00+00:00,B,p2,,,dsp.k7d,1000,4,X,completed,0,19.0,ok,,8,,Bo\r\n";

std::vector<RecordedAttempt> Attempts() {
    std::string failure;
    RecordRead read;
    EXPECT_TRUE(ReadRecordText(kRecord, &read, &failure)) << failure;
    EXPECT_TRUE(read.skipped.empty());
    return read.attempts;
}

TEST(ReportTest, CsvIsReadAsItsWriterQuotesIt) {
    // Covers quoted commas, doubled quotes, a line break inside quotes and a last row without a
    // line end. The empty line gives no row.
    const auto rows = ParseCsv("a,\"b,c\",\"d \"\"e\"\"\"\r\n\r\n\"line\r\nbreak\",,\nlast");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"a", "b,c", "d \"e\""}, {"line\r\nbreak", "", ""}, {"last"}}));
    const std::vector<RecordedAttempt> attempts = Attempts();
    // The second row's message contains a line break, so counting lines would give nine attempts
    // instead of eight.
    ASSERT_EQ(attempts.size(), 8u);
    EXPECT_EQ(attempts[1].outcome, "no answer");
    // The row says 09:20 at +01:00, so the stored time is 08:20 UTC: times are kept in UTC
    // whatever offset the row was written with.
    EXPECT_EQ(attempts[1].time, sys_days(2026y / 12 / 14) + 8h + 20min);
    EXPECT_EQ(attempts[1].boardId, "B-2");
}

TEST(ReportTest, ARangeIsBoundedByAMomentOrByOneToldFromNow) {
    const sys_seconds day = sys_days(2026y / 12 / 14);
    const sys_seconds now = day + 15h + 30min + 20s;
    const struct {
        const char* text;
        std::optional<sys_seconds> utc;
    } cases[] = {
        {"today", day},
        {"yesterday", day - 24h},
        {"-24h", now - 24h},
        {"-7d", now - days(7)},
        {"-0h", now},
        {"2026-12-10T08:00", sys_days(2026y / 12 / 10) + 8h},
        {"-7", std::nullopt},
        {"-h", std::nullopt},
        {"--7d", std::nullopt},
        {"-1.5d", std::nullopt},
        {"-7w", std::nullopt},
        {"+7d", std::nullopt},
        {"tomorrow", std::nullopt},
        {"Today", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseRangeMoment(c.text, true, now), c.utc) << c.text;
    }
}

TEST(ReportTest, YieldsAndTimesCountOnlyAttemptsThatReachedABoard) {
    const Report report = MakeReport(Attempts(), {});
    const ReportGroup& whole = report.whole;
    // All eight attempts are counted, but the yield is taken over the six that reached a board:
    // the refused image and the stopped write are left out. Four of those six completed.
    EXPECT_EQ(whole.attempts, 8);
    EXPECT_EQ(report.leftOutOfYield, 2);
    EXPECT_EQ(whole.reachedBoard, 6);
    EXPECT_EQ(whole.passed, 4);
    EXPECT_DOUBLE_EQ(*whole.yield, 4.0 / 6);
    // B-1 and B-3 passed at once; B-2 at its second attempt, B-5 not at all;
    // B-4 was only stopped, so it is no board of the report.
    EXPECT_EQ(whole.boardsWithId, 4);
    // Two of four boards: only a board's first attempt decides, so B-2's later pass does not
    // count. The last attempt has no board ID; it counts in the yield above but cannot be assigned
    // to a board here.
    EXPECT_DOUBLE_EQ(*whole.firstPassYield, 0.5);
    // The same six attempts as in the yield: 95 seconds in all, about 15.8 each. The 0.0 and 3.0
    // seconds of the two left out would pull the mean down.
    EXPECT_DOUBLE_EQ(*whole.meanSeconds, (20.0 + 5 + 21 + 22 + 8 + 19) / 6);
    // 0.95 times 6 is 5.7, rounded up to rank 6, which is the longest time. No value is
    // interpolated between two attempts.
    EXPECT_DOUBLE_EQ(*whole.p95Seconds, 22.0);  // nearest rank: the 6th of 6
    // Outcomes cover all eight attempts, also the two that are left out of the yield.
    EXPECT_EQ(whole.outcomes, (std::map<std::string, int>{{"bad image", 1},
                                                          {"completed", 4},
                                                          {"line lost", 1},
                                                          {"no answer", 1},
                                                          {"stopped", 1}}));
}

TEST(ReportTest, AnInterruptedAttemptCountsAsABoardReachedWithoutATime) {
    std::string failure;
    RecordRead read;
    ASSERT_TRUE(ReadRecordText(
        std::string(kRecord) +
            "2026-12-14T10:00:00+00:00,A,p2,,,dsp.k7d,,,,interrupted,7,0.0,cut off,,9,B-6,Ann\r\n",
        &read, &failure))
        << failure;
    const Report report = MakeReport(read.attempts, {.by = ReportGrouping::Slot});
    EXPECT_EQ(report.whole.reachedBoard, 7);
    EXPECT_EQ(report.leftOutOfTimes, 1);
    // The times of the six other boards, as without it.
    EXPECT_DOUBLE_EQ(*report.whole.meanSeconds, (20.0 + 5 + 21 + 22 + 8 + 19) / 6);
    EXPECT_DOUBLE_EQ(*report.whole.p95Seconds, 22.0);
    ASSERT_EQ(report.groups.size(), 2u);
    EXPECT_DOUBLE_EQ(*report.groups[1].meanSeconds, (21.0 + 19) / 2) << report.groups[1].name;
    EXPECT_NE(ReportTable(report).find("1 attempts were interrupted (their program ended in the "
                                       "middle of them): they count as boards reached, but have "
                                       "no time and are left out of the times."),
              std::string::npos)
        << ReportTable(report);
    EXPECT_NE(ReportJson(report).back().Text().find("\"left_out_of_times\":1"), std::string::npos);
}

TEST(ReportTest, GroupsAndRangesTakeTheirAttempts) {
    const std::vector<RecordedAttempt> attempts = Attempts();
    // Turns each group into "name passed/reached", so a case checks names, order and both counts
    // in one comparison.
    const auto summary = [](const Report& report) {
        std::vector<std::string> lines;
        for (const ReportGroup& group : report.groups) {
            lines.push_back(group.name + " " + std::to_string(group.passed) + "/" +
                            std::to_string(group.reachedBoard));
        }
        return lines;
    };
    const sys_seconds day = sys_days(2026y / 12 / 14);
    // Groups come in the order of their names, and hours without attempts get none. A group whose
    // attempts all missed the board is still listed, as "bad image 0/0". In the 08:00 hour two of
    // three passed, B-2's first attempt being the third.
    const struct {
        ReportOptions options;
        std::vector<std::string> groups;
    } cases[] = {
        {{.by = ReportGrouping::Day, .utc = true}, {"2026-12-14 4/5", "2026-12-15 0/1"}},
        {{.by = ReportGrouping::Hour, .utc = true},
         {"2026-12-14 08:00 2/3", "2026-12-14 09:00 1/1", "2026-12-14 23:00 1/1",
          "2026-12-15 09:00 0/1"}},
        {{.by = ReportGrouping::Station}, {"A 2/4", "B 2/2"}},
        {{.by = ReportGrouping::Slot}, {"p1 2/4", "p2 2/2"}},
        {{.by = ReportGrouping::Operator}, {"Ann 2/4", "Bo 2/2"}},
        {{.by = ReportGrouping::Outcome},
         {"bad image 0/0", "completed 4/4", "line lost 0/1", "no answer 0/1", "stopped 0/0"}},
        {{.since = day + 9h, .until = day + 24h, .by = ReportGrouping::Station}, {"B 2/2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(GroupingName(c.options.by));
        EXPECT_EQ(summary(MakeReport(attempts, c.options)), c.groups);
    }
}

// A station is its row's station column; a row without one (a record begun
// before it, or a station that named none) goes with its host.
TEST(ReportTest, AStationIsItsColumnOrElseTheHost) {
    std::string failure;
    RecordRead read;
    ASSERT_TRUE(
        ReadRecordText("time,host,port,image,outcome,seconds,station\r\n"
                       "2026-12-14T08:00:00+00:00,pc-1,p1,x,completed,1.0,line 3\r\n"
                       "2026-12-14T08:01:00+00:00,pc-2,p1,x,completed,1.0,line 3\r\n"
                       "2026-12-14T08:02:00+00:00,pc-1,p2,x,no answer,1.0,\r\n"
                       "2026-12-14T08:03:00+00:00,pc-3,p2,x,completed,1.0\r\n",
                       &read, &failure))
        << failure;
    std::vector<std::string> groups;
    for (const ReportGroup& group :
         MakeReport(read.attempts, {.by = ReportGrouping::Station}).groups) {
        groups.push_back(group.name + " " + std::to_string(group.attempts));
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"line 3 2", "pc-1 1", "pc-3 1"}));
}

// Many boards, so that the table grows several times (or, held in a few
// kilobytes, moves them into files many times; in a quarter of a megabyte,
// thousands at a time); then an earlier failed attempt of every fifth board,
// and one at the same time as the first of every seventh, which changes
// nothing.
TEST(ReportTest, EachBoardsFirstAttemptIsItsEarliestAmongMillionsOfBoards) {
    for (const std::size_t spillAt :
         {FirstAttempts::kSpillAt, std::size_t(4096), std::size_t(256) << 10}) {
        FirstAttempts firsts(spillAt);
        const sys_seconds start = sys_days(2026y / 12 / 14);
        const int boards = 20000;
        const auto id = [](int i) { return "KXB-" + std::to_string(i * 7919 % 20000); };
        for (int i = 0; i < boards; ++i) firsts.Add(id(i), start + seconds(i), i % 3 != 0);
        for (int i = 0; i < boards; i += 5) firsts.Add(id(i), start - 1s, false);
        for (int i = 0; i < boards; i += 7) firsts.Add(id(i), start + seconds(i), i % 3 == 0);
        int passed = 0;
        for (int i = 0; i < boards; ++i) passed += i % 5 != 0 && i % 3 != 0 ? 1 : 0;
        const FirstAttempts::Counted counted = firsts.Count();
        EXPECT_EQ(counted.boards, boards) << spillAt;
        EXPECT_EQ(counted.passed, passed) << spillAt;
    }
}

// IDs held in a table's slot (up to 15 bytes) and longer ones held beside
// it, alike but for their lengths, a byte past the 15th or a NUL: each is a
// board of its own, held or moved into files.
TEST(ReportTest, BoardsOfShortAndLongIdsAreEachABoardOfTheirOwn) {
    using namespace std::string_literals;
    const std::vector<std::string (*)(int)> shapes = {
        [](int i) { return "B" + std::to_string(i); },
        [](int i) { return "B\0"s + std::to_string(i); },
        [](int i) { return std::string(15 - std::to_string(i).size(), 'E') + std::to_string(i); },
        [](int i) { return std::string(16 - std::to_string(i).size(), 'E') + std::to_string(i); },
        [](int i) { return "B" + std::to_string(i) + std::string(20, 'L'); },
        [](int i) { return "B" + std::to_string(i) + std::string(21, 'L'); },
    };
    for (const std::size_t spillAt :
         {FirstAttempts::kSpillAt, std::size_t(4096), std::size_t(256) << 10}) {
        FirstAttempts firsts(spillAt);
        const sys_seconds start = sys_days(2026y / 12 / 14);
        const int boards = 3000;
        // Each shape's boards pass first but for every fourth; an earlier
        // failure of every third comes after.
        for (int i = 0; i < boards; ++i) {
            for (const auto& id : shapes) firsts.Add(id(i), start + seconds(i), i % 4 != 0);
        }
        for (int i = 0; i < boards; i += 3) {
            for (const auto& id : shapes) firsts.Add(id(i), start - 1s, false);
        }
        int passed = 0;
        for (int i = 0; i < boards; ++i) passed += i % 4 != 0 && i % 3 != 0 ? 1 : 0;
        const FirstAttempts::Counted counted = firsts.Count();
        EXPECT_EQ(counted.boards, boards * std::int64_t(shapes.size())) << spillAt;
        EXPECT_EQ(counted.passed, passed * std::int64_t(shapes.size())) << spillAt;
    }
}

#ifndef _WIN32
TEST(ReportTest, HoursAndDaysAreLocalUnlessUtcIsAsked) {
    const char* before = std::getenv("TZ");
    const std::string kept = before ? before : "";
    setenv("TZ", "JST-9", 1);  // Tokyo's offset, without the time zone files
    tzset();
    const Report local = MakeReport(Attempts(), {.by = ReportGrouping::Day});
    const std::optional<sys_seconds> morning = ParseMoment("2026-12-15T08:30", false);
    // At 05:00 on the 15th in Tokyo, the day began at 15:00 UTC on the 14th.
    const sys_seconds tokyoMorning = sys_days(2026y / 12 / 14) + 20h;
    const std::optional<sys_seconds> today = ParseRangeMoment("today", false, tokyoMorning);
    const std::optional<sys_seconds> yesterday = ParseRangeMoment("yesterday", false, tokyoMorning);
    if (before) {
        setenv("TZ", kept.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();

    ASSERT_EQ(local.groups.size(), 2u);
    EXPECT_EQ(local.groups[0].name + " " + std::to_string(local.groups[0].reachedBoard),
              "2026-12-14 4");
    EXPECT_EQ(local.groups[1].name + " " + std::to_string(local.groups[1].reachedBoard),
              "2026-12-15 2");
    EXPECT_EQ(morning, sys_days(2026y / 12 / 14) + 23h + 30min);
    EXPECT_EQ(today, sys_days(2026y / 12 / 14) + 15h);
    EXPECT_EQ(yesterday, sys_days(2026y / 12 / 13) + 15h);
}
#endif

TEST(ReportTest, ARecordItCannotReadIsRefusedAndABadRowSkipped) {
    std::string failure;
    RecordRead read;
    EXPECT_FALSE(ReadRecordText("port,outcome\r\n", &read, &failure));
    EXPECT_NE(failure.find("header"), std::string::npos) << failure;
    EXPECT_FALSE(ReadRecordText("time,host,port,image\r\n", &read, &failure));
    EXPECT_NE(failure.find("\"outcome\""), std::string::npos) << failure;
    EXPECT_FALSE(ReadRecordFile("no-such-record.csv", &read, &failure));
    EXPECT_NE(failure.find("no-such-record.csv: "), std::string::npos) << failure;

    ASSERT_TRUE(
        ReadRecordText("time,host,port,image,outcome,seconds\r\n"
                       "yesterday,A,p1,x,completed,1.0\r\n"
                       "2026-12-14T08:00:00+00:00,A,p1,x,completed,many\r\n"
                       "2026-12-14T08:00:00+00:00,A,p1,x,completed,1.5\r\n",
                       &read, &failure))
        << failure;
    EXPECT_EQ(read.attempts.size(), 1u);
    EXPECT_EQ(read.skipped, (std::vector<std::string>{"row 1: no time it can read",
                                                      "row 2: no seconds it can read"}));
}

TEST(ReportTest, ABrokenRowIsNamedAndEveryWholeRowCounts) {
    for (const std::string& start : {std::string(), std::string("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(start.empty() ? "plain" : "with a byte-order mark");
        std::string failure;
        RecordRead read;
        ASSERT_TRUE(ReadRecordText(start + RecordWithABrokenRow(), &read, &failure)) << failure;
        EXPECT_EQ(read.skipped, std::vector<std::string>{"row " + std::to_string(kTheBrokenRow) +
                                                         ": a quoted field that is not closed"});
        ASSERT_EQ(read.attempts.size(), std::size_t{kWholeRowsAroundTheBrokenOne});
        const RecordedAttempt& after = read.attempts[kTheBrokenRow - 1];
        EXPECT_EQ(after.boardId, "B-" + std::to_string(kTheBrokenRow));
        EXPECT_EQ(after.outcome, "completed");
        EXPECT_EQ(read.attempts.back().boardId,
                  "B-" + std::to_string(kWholeRowsAroundTheBrokenOne));
        EXPECT_EQ(MakeReport(read.attempts, {}).whole.passed, kWholeRowsAroundTheBrokenOne);
    }
}

TEST(ReportTest, ARecordInAFolderNamedInJapaneseIsRead) {
    const ScratchDirectory scratch;
    const std::string path = MakeJapaneseFolder() + "/記録.csv";
    std::ofstream(SystemPath(path), std::ios::binary)
        << "time,host,port,image,outcome,seconds\r\n"
           "2026-12-14T08:00:00+00:00,A,p1,x,completed,1.5\r\n";
    std::string failure;

    RecordRead read;

    ASSERT_TRUE(ReadRecordFile(path, &read, &failure)) << failure;
    EXPECT_EQ(read.attempts.size(), 1u);
}

TEST(ReportTest, TheJournalGivesTheSameReportAsTheRecord) {
    // The record's rows and, beside them, an attempt the journal found
    // interrupted (a board reached, not passed), a row of the older layout
    // without board_id and operator, and one without a time.
    const std::string record =
        std::string(kRecord) +
        "2026-12-14T10:00:00+00:00,A,p2,,,dsp.k7d,,,,interrupted,7,0.0,cut off,,9,B-6,Ann\r\n"
        "2026-12-14T11:00:00+00:00,B,p1,,,fpga.k7f,9,1,X,completed,0,30.5,ok,,10\r\n"
        "soon,B,p1,,,dsp.k7d,1000,4,X,completed,0,20.0,ok,,11,B-7,Bo\r\n";
    ScratchDirectory scratch;
    std::string failure;
    ASSERT_TRUE(MakeJournalOfRecord(record, "journal.sqlite3", &failure)) << failure;
    RecordRead fromRecord;
    ASSERT_TRUE(ReadRecordText(record, &fromRecord, &failure)) << failure;
    RecordRead fromJournal;
    ASSERT_TRUE(ReadJournalFile("journal.sqlite3", &fromJournal, &failure)) << failure;

    EXPECT_EQ(fromRecord.skipped, std::vector<std::string>{"row 11: no time it can read"});
    EXPECT_EQ(fromJournal.skipped, std::vector<std::string>{"attempt 11: no time it can read"});
    const Report whole = MakeReport(fromJournal.attempts, {});
    EXPECT_EQ(whole.whole.attempts, 10);
    EXPECT_EQ(whole.whole.outcomes.at("interrupted"), 1);
    EXPECT_EQ(whole.whole.reachedBoard, 8) << "an interrupted attempt reached its board";

    const sys_seconds day = sys_days(2026y / 12 / 14);
    const ReportOptions cases[] = {
        {.utc = true},
        {.by = ReportGrouping::Hour, .utc = true},
        {.by = ReportGrouping::Day, .utc = true},
        {.by = ReportGrouping::Slot},
        {.by = ReportGrouping::Station},
        {.by = ReportGrouping::Image},
        {.by = ReportGrouping::Operator},
        {.by = ReportGrouping::Outcome},
        {.since = day + 9h, .until = day + 11h, .by = ReportGrouping::Station},
    };
    for (const ReportOptions& options : cases) {
        SCOPED_TRACE(GroupingName(options.by));
        // The table tells every figure; the page every chart.
        EXPECT_EQ(ReportTable(MakeReport(fromJournal.attempts, options)),
                  ReportTable(MakeReport(fromRecord.attempts, options)));
        const sys_seconds made = sys_days(2027y / 1 / 2);
        EXPECT_EQ(ReportHtml(fromJournal.attempts, options, "source", made),
                  ReportHtml(fromRecord.attempts, options, "source", made));
    }
}

TEST(ReportTest, ThePageNeedsNothingElseAndEscapesWhatTheRecordHolds) {
    std::vector<RecordedAttempt> attempts = Attempts();
    attempts[0].station = "<script>alert(1)</script>";
    const std::string page =
        ReportHtml(attempts, {.utc = true}, "record & more.csv", sys_days(2027y / 1 / 2));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(page.find("record &amp; more.csv"), std::string::npos);
    // No address outside the page but the SVG's own name space.
    for (const char* outside : {"src=", "href=", "@import", "url("}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    EXPECT_TRUE(page.ends_with("</html>\n"));
    // A day and an hour of attempts: drawn by the hour.
    EXPECT_NE(page.find("Boards and yield by hour"), std::string::npos);
}

TEST(ReportTest, ThePageTellsWhenAndFromWhatItWasMadeAndDrawsWhatWasAsked) {
    const std::vector<RecordedAttempt> attempts = Attempts();
    const sys_seconds made = sys_days(2027y / 1 / 2) + 6h + 15min;
    const std::string page =
        ReportHtml(attempts, {.by = ReportGrouping::Day, .utc = true}, "the record line.csv", made);
    EXPECT_NE(page.find("Made 2027-01-02 06:15:00 from the record line.csv: attempts from the "
                        "start to the end (UTC)."),
              std::string::npos)
        << page;
    // Asked by the day, the chart over time is by the day though the
    // attempts span less than a week.
    EXPECT_NE(page.find("Boards and yield by day"), std::string::npos);
    EXPECT_NE(page.find("<title>2026-12-14: PASS 4</title>"), std::string::npos);
    // The charts count; the table has every figure.
    EXPECT_NE(page.find("<tr class='whole'><td>All</td><td>8</td><td>4</td><td>6</td><td>66.7 "
                        "%</td><td>50.0 %</td><td>15.8</td><td>22.0</td></tr>"),
              std::string::npos);
    // A bar's figure: passed of reached, then the yield apart from them.
    EXPECT_NE(page.find(">2 / 4 (50.0 %)</text>"), std::string::npos) << "station A";

    // One attempt: a yield line of one point, drawn as its point.
    const std::string one = ReportHtml({attempts[0]}, {.utc = true}, "the record line.csv", made);
    EXPECT_NE(one.find("<circle"), std::string::npos);
    EXPECT_NE(one.find("<title>2026-12-14 08:00: yield 100.0 %</title>"), std::string::npos);
}

}  // namespace

// The seconds are read as a stream of the classic locale read them before:
// blanks and a plus before the number, anything after it ignored; no word,
// no number too large, nothing below 0.
TEST(ReportTest, SecondsAreReadAsAStreamReadsThem) {
    const struct {
        const char* text;
        std::optional<double> seconds;  // none: the row is left out
    } cases[] = {
        {"18.5", 18.5}, {" 7", 7.0}, {"+3.25", 3.25}, {"4.5 s", 4.5}, {".5", 0.5}, {"1e2", 100.0},
        {"0", 0.0},     {"-0", 0.0}, {"-1", {}},      {"", {}},       {"inf", {}}, {"nan", {}},
        {"-inf", {}},   {"s4", {}},  {"1e999", {}},   {"+", {}},      {".", {}},
    };
    for (const auto& tried : cases) {
        const std::string text =
            "time,host,port,image,outcome,seconds\r\n2026-12-14T08:10:00+00:00,A,p1,i,completed," +
            std::string(tried.text) + "\r\n";
        std::string failure;
        RecordRead read;
        ASSERT_TRUE(ReadRecordText(text, &read, &failure)) << failure;
        if (tried.seconds) {
            ASSERT_EQ(read.attempts.size(), 1u) << tried.text;
            EXPECT_EQ(read.attempts[0].seconds, *tried.seconds) << tried.text;
        } else {
            EXPECT_TRUE(read.attempts.empty()) << tried.text;
            EXPECT_EQ(read.skipped, std::vector<std::string>{"row 1: no seconds it can read"})
                << tried.text;
        }
    }
}

// Groups sharing one small room spill together, round after round, each
// group's boards into the same files; each still counts its own boards, the
// earliest attempt of each winning, whichever round holds it.
TEST(ReportTest, GroupsSharingARoomEachCountTheirOwnBoards) {
    SpillRoom room(4096);
    const sys_seconds start = sys_days(2026y / 12 / 14);
    const int groups = 5;
    std::vector<std::unique_ptr<FirstAttempts>> tables;
    for (int g = 0; g < groups; ++g) tables.push_back(std::make_unique<FirstAttempts>(&room));
    // Group g has 1000 * (g + 1) boards; every third failed first, then an
    // earlier pass of every tenth comes last.
    for (int i = 0; i < 5000; ++i) {
        for (int g = 0; g < groups; ++g) {
            if (i < 1000 * (g + 1)) {
                tables[g]->Add("B-" + std::to_string(i), start + seconds(i), i % 3 != 0);
            }
        }
    }
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < 1000 * (g + 1); i += 10) {
            tables[g]->Add("B-" + std::to_string(i), start - 1s, true);
        }
    }
    for (int g = 0; g < groups; ++g) {
        const int boards = 1000 * (g + 1);
        int passed = 0;
        for (int i = 0; i < boards; ++i) passed += i % 10 == 0 || i % 3 != 0 ? 1 : 0;
        const FirstAttempts::Counted counted = tables[g]->Count();
        EXPECT_EQ(counted.boards, boards) << g;
        EXPECT_EQ(counted.passed, passed) << g;
    }
}

// A step is "k/n" with 1 <= k <= n; anything else is a single image.
TEST(ReportTest, AStepIsItsPlaceOfItsSequenceOrASingleImage) {
    const struct {
        const char* text;
        std::pair<int, int> step;
    } cases[] = {{"1/2", {1, 2}},   {"2/2", {2, 2}}, {"03/12", {3, 12}},
                 {"", {1, 1}},      {"3/2", {1, 1}}, {"0/2", {1, 1}},
                 {"1/2/3", {1, 1}}, {"a/2", {1, 1}}, {"12345/99999", {1, 1}}};
    for (const auto& tried : cases) EXPECT_EQ(StepOf(tried.text), tried.step) << tried.text;
}

// A board is complete once every step of its sequence passed, in any order
// and after a failed try of one; one left open is incomplete, and one whose
// last row is more than a day old is counted so and let go.
TEST(ReportTest, ABoardIsCompleteOnceEveryStepOfItsSequencePassed) {
    const sys_seconds start = sys_days(2026y / 12 / 14);
    const auto row = [&](seconds at, const char* step, const char* sequence, const char* outcome) {
        RecordedAttempt attempt;
        attempt.time = start + at;
        attempt.step = step;
        attempt.sequenceId = sequence;
        attempt.outcome = outcome;
        attempt.seconds = 1;
        return attempt;
    };
    ReportTally tally({});
    for (const RecordedAttempt& attempt : {
             row(0s, "2/3", "s1", "completed"),
             row(1s, "1/3", "s1", "no answer"),
             row(2s, "1/3", "s1", "completed"),
             row(3s, "3/3", "s1", "completed"),
             row(4s, "1/2", "s2", "completed"),  // left open: incomplete
             row(5s, "", "", "completed"),
             row(6s, "", "", "line lost"),
             row(7s, "1/2", "s3", "completed"),
         }) {
        tally.Add(attempt);
    }
    // Thousands of sequences a day later let s2 and s3 go; s3's second image
    // comes too late and counts as a sequence of its own, incomplete.
    for (int i = 0; i < 5000; ++i) {
        const std::string id = "late-" + std::to_string(i);
        tally.Add(row(days(1) + 10s + seconds(i), "1/1", id.c_str(), "completed"));
    }
    tally.Add(row(days(2), "2/2", "s3", "completed"));
    const Report report = tally.Made();
    EXPECT_EQ(report.boardsWithSequence, 2 + 2 + 1 + 5000 + 1);
    EXPECT_EQ(report.boardsComplete, 1 + 1 + 5000);
}
