// The record of writes: its lines, and appending to a file others share.
#include "write_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "broken_record.h"
#include "csv_reader.h"
#include "record_rows.h"
#include "japanese_folder.h"
#include "record_lock_holder.h"
#include "scratch_directory.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The columns a record had before it took the image file's SHA-256.
const std::string kOlderColumns =
    "time,host,port,usb_vid_pid,usb_serial,image,image_bytes,blocks,crc32,outcome,exit_code,"
    "seconds,message";
// Those it had before it named the attempt, the board and the operator.
const std::string kSha256Columns = kOlderColumns + ",image_sha256";
// Those it had before it named the station.
const std::string kNamedColumns = kSha256Columns + ",attempt_id,board_id,operator";
// Those it had before it named each attempt's step in its board's pass.
const std::string kStationColumns = kNamedColumns + ",station";
// Each set of columns is the one before it with more at the end: 13, 14, 17, 18 and now 20.
// Columns go only at the end, so a row for an older file is today's row cut short. The constants
// build on each other and are initialised from top to bottom, so their order here matters.
const std::string kHeaderText = kStationColumns + ",step,sequence_id";
// Kept apart from the text without its line end, which one case needs for a header that was cut
// short.
const std::string kHeader = kHeaderText + "\r\n";
constexpr char kSampleSha256[] = "1a2d5bf547e272ec3d4434026985a13e0f5e3d1278c25c995a0c07b04f0dcb0c";

// 10:15:30 in a zone one hour east of UTC.
const LocalTime kQuarterPastTen{sys_days(2026y / 12 / 14) + 9h + 15min + 30s, 60min};

// Values picked to show the formatting: commas in the image, operator and station, which force
// quotes, a CRC of only six digits, and seconds with more decimals than the record keeps.
const WriteRecordRow kCompletedRow{
    .portPath = "/dev/ttyUSB0",
    .usbId = "0403:6001",
    .serialNumber = "FT1ABCDE",
    .imagePath = "board 7, rev B.k7d",
    .imageBytes = 1000,
    .blocks = 4,
    .paddedCrc32 = 0x12ABCD,
    .outcome = "completed",
    .exitCode = 0,
    .seconds = 12.34,
    .message = "Do not disconnect the device during the update process.",
    .imageSha256 = kSampleSha256,
    .attemptId = "3f2b6c1e-9a4d-4e57-b1c8-0d5f7a2e9b64",
    .boardId = "KX7-000412",
    .operatorName = "Müller, J.",
    .stationName = "line 3, bench A",
    .step = "2/3",
    .sequenceId = "9d0c4e7a-2b61-4f38-a5e9-7c13b8d06f42",
};
// The row's text grows in the same steps as the headers above. 0x12ABCD is written as eight
// digits, 0012ABCD, and 12.34 seconds as 12.3.
const std::string kCompletedOlderFields =
    "2026-12-14T10:15:30+01:00,station-3,/dev/ttyUSB0,0403:6001,FT1ABCDE,\"board 7, rev B.k7d\","
    "1000,4,0012ABCD,completed,0,12.3,Do not disconnect the device during the update process.";
const std::string kCompletedSha256Fields = kCompletedOlderFields + "," + kSampleSha256;
const std::string kCompletedNamedFields =
    kCompletedSha256Fields + ",3f2b6c1e-9a4d-4e57-b1c8-0d5f7a2e9b64,KX7-000412,\"Müller, J.\"";
const std::string kCompletedStationFields = kCompletedNamedFields + ",\"line 3, bench A\"";
const std::string kCompletedLine =
    kCompletedStationFields + ",2/3,9d0c4e7a-2b61-4f38-a5e9-7c13b8d06f42\r\n";

// A port that failed before the image was read: nothing to say about it.
const WriteRecordRow kPortFailedRow{
    .portPath = "/dev/ttyS4",
    .usbId = "",
    .serialNumber = "",
    .imagePath = "dsp.k7d",
    .imageBytes = std::nullopt,
    .blocks = std::nullopt,
    .paddedCrc32 = std::nullopt,
    .outcome = "port-open-failed",
    .exitCode = 3,
    .seconds = 0,
    .message = "/dev/ttyS4: No such file or directory",
    .imageSha256 = "",
    .attemptId = "",
    .boardId = "",
    .operatorName = "",
    .stationName = "",
    .step = "",
    .sequenceId = "",
};
// A value that is nullopt leaves its field empty instead of writing 0, while seconds of 0 are
// written as 0.0. The seven commas at the end open the seven columns after the message, all empty.
const std::string kPortFailedRowText =
    "2026-12-14T10:15:30+01:00,station-3,/dev/ttyS4,,,dsp.k7d,,,,port-open-failed,3,0.0,"
    "/dev/ttyS4: No such file or directory,,,,,,,";
const std::string kPortFailedLine = kPortFailedRowText + "\r\n";

// A new fixture object is made for each test, so each one starts in a scratch directory of its own
// and may reuse the name record.csv.
class WriteRecordTest : public testing::Test {
  protected:
    // The clock and the host name are fixed, so whole files can be compared byte by byte. Each
    // call makes a separate WriteRecord, which stands for another program using the same file.
    WriteRecord Record(const std::string& path = "record.csv",
                       milliseconds lockWait = kRecordLockWait) const {
        return WriteRecord(
            path, [] { return kQuarterPastTen; }, "station-3", lockWait);
    }

    // No test names it: it does its work by being created before the test's body and destroyed
    // after it.
    ScratchDirectory scratch_;
};

TEST_F(WriteRecordTest, RowsFollowOneHeaderInTheOrderTheyCame) {
    const WriteRecord record = Record();
    RecordAppend append;
    std::string failure;

    EXPECT_TRUE(record.Append(kCompletedRow, &append, &failure)) << failure;
    EXPECT_TRUE(record.Append(kPortFailedRow, &append, &failure)) << failure;
    EXPECT_TRUE(record.Append(kCompletedRow, &append, &failure)) << failure;

    // Comparing the whole file also shows that the second and third rows brought no header of
    // their own.
    EXPECT_EQ(FileText("record.csv"),
              std::string(kHeader) + kCompletedLine + kPortFailedLine + kCompletedLine);
}

// The header and every row take their columns from the one table of them,
// in its order: a column added there reaches the file with no other edit.
TEST_F(WriteRecordTest, TheHeaderAndEachRowHoldTheColumnsOfTheTable) {
    std::vector<std::string> table;
    for (const RecordColumn& column : RecordColumnTable()) table.emplace_back(column.name);
    // Keeps the comparisons below from holding merely because both sides are empty.
    ASSERT_FALSE(table.empty());

    // CsvText gives the header and the rows as text without a file, and RecordTextOf reads them
    // back, so writer and reader are checked against the same table.
    const std::string text =
        Record().CsvText(std::vector<StampedRow>{{kQuarterPastTen, kCompletedRow}});
    RecordTextRows rows = RecordTextOf(text);
    std::vector<AttemptRow> read;
    std::string failure;
    ASSERT_TRUE(rows.EachRow(
        [&](const AttemptRow& row, const RowPlace&) {
            read.push_back(row);
            return true;
        },
        &failure))
        << failure;
    EXPECT_EQ(rows.Header(), table);
    ASSERT_EQ(read.size(), 1u);
    // Compared after reading, so the quotes of the CSV are gone again: the commas in the image,
    // operator and station must not have split their fields.
    EXPECT_EQ(read[0], RowColumns({kQuarterPastTen, kCompletedRow}, "station-3"));

    std::vector<std::string> names;
    for (const auto& [name, value] : read[0]) names.push_back(name);
    EXPECT_EQ(names, table);
}

TEST_F(WriteRecordTest, ARecordInAFolderNamedInJapaneseIsWrittenThere) {
    const std::string path = MakeJapaneseFolder() + "/記録.csv";

    RecordAppend append;
    std::string failure;
    EXPECT_TRUE(Record(path).Append(kCompletedRow, &append, &failure)) << failure;
    // A second object that knows nothing of the first must add a row without a header: what
    // decides is the content of the file, not what an object remembers.
    EXPECT_TRUE(Record(path).Append(kPortFailedRow, &append, &failure)) << failure;

    EXPECT_EQ(FileText(SystemPath(path)), kHeader + kCompletedLine + kPortFailedLine);
}

TEST_F(WriteRecordTest, HeaderOnlyIntoAnEmptyFileAndNothingThereIsLost) {
    const struct {
        const char* name;
        std::optional<std::string> before;  // nullopt: no file
        // Only an empty or absent file gets a header, so a stranger's text gets none. A last line
        // that was not ended is ended first: a header cut before its CR LF gets just those two
        // bytes and then the row, not a second header.
        std::string after;
    } cases[] = {
        {"no file", std::nullopt, std::string(kHeader) + kCompletedLine},
        {"empty file", "", std::string(kHeader) + kCompletedLine},
        {"earlier rows", std::string(kHeader) + kPortFailedLine,
         std::string(kHeader) + kPortFailedLine + kCompletedLine},
        {"someone else's text", "notes\n", std::string("notes\n") + kCompletedLine},
        // Saved by hand, or cut short: the row still starts a line of its own.
        {"a last row without its line end", kHeader + kPortFailedRowText,
         kHeader + kPortFailedRowText + "\r\n" + kCompletedLine},
        {"a header without its line end", kHeaderText, kHeader + kCompletedLine},
        {"someone else's text without a line end", "notes", "notes\r\n" + kCompletedLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, and "no file" needs it gone. Removing a file that does
        // not exist is no error, so the first case may do it too.
        std::filesystem::remove("record.csv");
        // Writing "" still creates the file, which keeps "empty file" apart from "no file".
        if (c.before) std::ofstream("record.csv", std::ios::binary) << *c.before;

        RecordAppend append;
        std::string failure;
        EXPECT_TRUE(Record().Append(kCompletedRow, &append, &failure)) << failure;

        EXPECT_EQ(FileText("record.csv"), c.after);
    }
}

// The header found in the file decides how many fields a row gets. Full rows under a shorter
// header would no longer line up with it, so the newer fields are dropped and their names handed
// back to the caller.
TEST_F(WriteRecordTest, AFileBegunWithFewerColumnsKeepsThem) {
    // The lists are built from the newest columns backwards, each older one with more names in
    // front, so they keep the order of the header. The longest has 7 names: 20 columns less the 13
    // of the oldest file.
    const std::vector<std::string> sinceStation = {"step", "sequence_id"};
    std::vector<std::string> sinceNamed = {"station"};
    sinceNamed.insert(sinceNamed.end(), sinceStation.begin(), sinceStation.end());
    std::vector<std::string> sinceSha256 = {"attempt_id", "board_id", "operator"};
    sinceSha256.insert(sinceSha256.end(), sinceNamed.begin(), sinceNamed.end());
    std::vector<std::string> sinceOlder = sinceSha256;
    sinceOlder.insert(sinceOlder.begin(), "image_sha256");
    const struct {
        const char* name;
        std::string before;
        std::string appended;
        // Empty both for a file with today's columns and for one whose first line is none of the
        // known headers; such a file gets the full row.
        std::vector<std::string> leftOut;
    } cases[] = {
        {"13 columns", kOlderColumns + "\r\n" + kCompletedOlderFields + "\r\n",
         kCompletedOlderFields + "\r\n", sinceOlder},
        {"13 columns, LF", kOlderColumns + "\n", kCompletedOlderFields + "\r\n", sinceOlder},
        {"14 columns", kSha256Columns + "\r\n" + kCompletedSha256Fields + "\r\n",
         kCompletedSha256Fields + "\r\n", sinceSha256},
        {"17 columns", kNamedColumns + "\r\n", kCompletedNamedFields + "\r\n", sinceNamed},
        {"17 columns saved with a byte-order mark", "\xEF\xBB\xBF" + kNamedColumns + "\r\n",
         kCompletedNamedFields + "\r\n", sinceNamed},
        {"18 columns", kStationColumns + "\r\n", kCompletedStationFields + "\r\n",
         sinceStation},
        {"today's 20 columns", kHeader, kCompletedLine, {}},
        {"someone else's text", "time,host,notes\r\n", kCompletedLine, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating replaces the text of the case before. The LF and byte-order mark cases show
        // that neither keeps a header from being recognised, and that the added row ends in CR LF
        // whatever the header ended in.
        std::ofstream("record.csv", std::ios::binary | std::ios::trunc) << c.before;

        RecordAppend append;
        std::string failure;

        EXPECT_TRUE(Record().Append(kCompletedRow, &append, &failure)) << failure;
        EXPECT_EQ(append.columnsLeftOut, c.leftOut);
        // The earlier text must stay byte for byte at the front: the file is never rewritten to
        // bring it up to today's columns.
        EXPECT_EQ(FileText("record.csv"), c.before + c.appended);
    }
}

using Rows = std::vector<AttemptRow>;

// The rows of these cases, each its own attempt.
AttemptRow RowOfAttempt(const std::string& attemptId, const std::string& message = "done") {
    // Starts from a row whose other optional fields are empty, so the cases differ only in the
    // attempt and the message.
    WriteRecordRow row = kPortFailedRow;
    row.attemptId = attemptId;
    row.message = message;
    return RowColumns({kQuarterPastTen, row}, "station-3");
}

// A row's line in a file of `columns` columns (today's: all of them).
std::string LineOf(const AttemptRow& row, std::size_t columns = 20) {
    std::string line;
    // Taking the first fields is enough to get an older file's row, because newer columns come
    // last. row[i] is not checked, so columns must not exceed the number of pairs in the row; 20
    // is all of them.
    for (std::size_t i = 0; i < columns; ++i) line += (i > 0 ? "," : "") + CsvField(row[i].second);
    return line + "\r\n";
}

const std::string kIdA = "aaaaaaaa-9a4d-4e57-b1c8-0d5f7a2e9b64";
const std::string kIdB = "bbbbbbbb-9a4d-4e57-b1c8-0d5f7a2e9b64";

TEST_F(WriteRecordTest, ARowWhoseAttemptTheFileHoldsIsNotAppendedAgain) {
    // A message of several lines and commas: the ID is found after it all the same.
    const AttemptRow a = RowOfAttempt(kIdA, "two\r\nlines, \"quoted\"");
    const AttemptRow b = RowOfAttempt(kIdB);
    const struct {
        const char* name;
        std::optional<std::string> before;  // nullopt: no file
        // The file must end up as before + appended, so this holds everything that was added,
        // including the CR LF that closes an unfinished last row.
        std::string appended;
        // The ID counts only when it stands in the attempt_id column. In the stranger's text kIdA
        // is there as plain text, but no header says what it is, so both rows are appended.
        std::vector<std::string> alreadyInFile;
    } cases[] = {
        {"no file", std::nullopt, kHeader + LineOf(a) + LineOf(b), {}},
        {"the file holds one", kHeader + LineOf(a), LineOf(b), {kIdA}},
        {"a row without its line end",
         kHeader + LineOf(a).substr(0, LineOf(a).size() - 2),
         "\r\n" + LineOf(b),
         {kIdA}},
        {"17 columns", kNamedColumns + "\r\n" + LineOf(a, 17), LineOf(b, 17), {kIdA}},
        // Without the column nothing tells a row that is there: each goes in.
        {"14 columns", kSha256Columns + "\r\n" + LineOf(a, 14), LineOf(a, 14) + LineOf(b, 14), {}},
        {"someone else's text", "notes," + kIdA + "\r\n", LineOf(a) + LineOf(b), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("record.csv");
        if (c.before) std::ofstream("record.csv", std::ios::binary) << *c.before;
        // It carries what was read of a record from one call to the next, so each case needs a new
        // one: the file is replaced between them.
        RecordReadSoFar read;

        RecordAppend append;
        std::string failure;

        // Rows already there are skipped without making the call fail: it still returns true and
        // lists them by their IDs.
        EXPECT_TRUE(Record().AppendNotYetIn(Rows{a, b}, read, &append, &failure)) << failure;
        EXPECT_EQ(append.alreadyInFile, c.alreadyInFile);
        EXPECT_EQ(FileText("record.csv"), c.before.value_or("") + c.appended);
    }
}

// A row that a quote left open hides none after it, also in a file that a
// spreadsheet saved with a byte-order mark.
TEST_F(WriteRecordTest, ABrokenRowHidesNoAttemptAfterIt) {
    const AttemptRow fresh = RowOfAttempt(kIdA);
    for (const std::string& start : {std::string(), std::string(kUtf8ByteOrderMark)}) {
        SCOPED_TRACE(start.empty() ? "plain" : "with a byte-order mark");
        const std::string before = start + RecordWithABrokenRow();
        std::ofstream("record.csv", std::ios::binary | std::ios::trunc) << before;
        // Two attempts the file already holds, looked up in the broken record itself rather than
        // spelled out here.
        const std::vector<std::string> there = {WholeRowAttemptId(kTheBrokenRow),
                                                WholeRowAttemptId(kWholeRowsAroundTheBrokenOne)};
        RecordReadSoFar read;

        RecordAppend append;
        std::string failure;

        // The new row stands between the two known ones, so skipping a row must not end the work
        // on those after it.
        EXPECT_TRUE(Record().AppendNotYetIn(
            Rows{RowOfAttempt(there[0]), fresh, RowOfAttempt(there[1])}, read, &append, &failure))
            << failure;
        EXPECT_EQ(append.alreadyInFile, there);
        const std::string after = FileText("record.csv");
        EXPECT_TRUE(after.starts_with(before));
        // The record was begun with the 18 columns before the steps.
        EXPECT_EQ(after.substr(std::min(before.size(), after.size())), LineOf(fresh, 18));
    }
}

// The file is read whole at the first look; after that only what others
// added since, so that a record of many rows costs its reading once per
// program.
TEST_F(WriteRecordTest, AfterItsFirstLookTheRecordIsReadOnlyWhereOthersAddedToIt) {
    // IDs made this way have the same length, which the overwriting further down relies on.
    const auto id = [](char letter) {
        return std::string(8, letter) + "-9a4d-4e57-b1c8-0d5f7a2e9b64";
    };
    const auto row = [&id](char letter) { return RowOfAttempt(id(letter)); };
    std::ofstream("record.csv", std::ios::binary) << kHeader + LineOf(row('a'));
    // This one object and the one RecordReadSoFar go through all the steps; the changes in between
    // come from elsewhere.
    const WriteRecord record = Record();
    RecordReadSoFar read;
    RecordAppend append;
    std::string failure;
    // The first look reads the whole file: a is found and only b is added.
    EXPECT_TRUE(record.AppendNotYetIn(Rows{row('a'), row('b')}, read, &append, &failure)) << failure;
    EXPECT_EQ(append.alreadyInFile, std::vector{id('a')});

    // Another program's row since is found.
    ASSERT_TRUE(Record().Append(Rows{row('c')}, &append, &failure)) << failure;
    EXPECT_TRUE(record.AppendNotYetIn(Rows{row('c'), row('d')}, read, &append, &failure)) << failure;
    EXPECT_EQ(append.alreadyInFile, std::vector{id('c')});
    EXPECT_EQ(FileText("record.csv"),
              kHeader + LineOf(row('a')) + LineOf(row('b')) + LineOf(row('c')) + LineOf(row('d')));

    // What was read already is not read again: an ID written over it since,
    // as no program of the record does, goes unseen.
    std::string text = FileText("record.csv");
    // Putting e over a keeps the file's length, so it does not look like a shorter, different
    // file, and the part already read is not looked at again.
    text.replace(text.find(id('a')), id('a').size(), id('e'));
    std::ofstream("record.csv", std::ios::binary | std::ios::trunc) << text;
    EXPECT_TRUE(record.AppendNotYetIn(Rows{row('e')}, read, &append, &failure)) << failure;
    // append still held c from the call before, so this also shows that each call starts the list
    // afresh.
    EXPECT_TRUE(append.alreadyInFile.empty());
    EXPECT_EQ(FileText("record.csv"), text + LineOf(row('e')));

    // A file shorter than what was read of it is another: read anew.
    std::ofstream("record.csv", std::ios::binary | std::ios::trunc) << kHeader + LineOf(row('b'));
    // read has seen c by now, but in the old file. Starting anew must forget those IDs too, or c
    // would be skipped although this file lacks it.
    EXPECT_TRUE(record.AppendNotYetIn(Rows{row('b'), row('c')}, read, &append, &failure)) << failure;
    EXPECT_EQ(append.alreadyInFile, std::vector{id('b')});
    EXPECT_EQ(FileText("record.csv"), kHeader + LineOf(row('b')) + LineOf(row('c')));
}

TEST_F(WriteRecordTest, ARecordThatCannotBeReadTakesNoRow) {
    // A folder of that name cannot be read as a record. The call has to fail with the reason,
    // because appending without having looked could write an attempt twice.
    std::filesystem::create_directory("folder");
    RecordReadSoFar read;
    RecordAppend append;
    std::string failure;
    ASSERT_FALSE(Record("folder").AppendNotYetIn(Rows{RowOfAttempt(kIdA)}, read, &append, &failure));
    EXPECT_TRUE(failure.starts_with("folder: ")) << failure;
}

TEST(CsvReaderTest, PiecesCutAnywhereReadAsTheWhole) {
    // One text with the awkward cases together: a comma, doubled quotes and a line break inside
    // quotes, a blank line that gives no row, empty fields, a CR alone that belongs to its field,
    // and """" for a single quote.
    const std::string text =
        "a,\"b,c\",\"d \"\"e\"\"\"\r\n\r\n\"line\r\nbreak\",,\nlone\rreturn,\"\"\"\"\r\nlast\r";
    const std::vector<std::vector<std::string>> expected = {
        {"a", "b,c", "d \"e\""}, {"line\r\nbreak", "", ""}, {"lone\rreturn", "\""}, {"last\r"}};
    // Pieces of one byte put a cut at every possible place, between CR and LF and between two
    // doubled quotes among them. The sizes 2 and 5 mix whole and cut sequences, and the full size
    // has no cut.
    for (std::size_t pieceSize : {text.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
        SCOPED_TRACE(pieceSize);
        std::vector<std::vector<std::string>> lines;
        CsvReader reader(
            [&lines](std::span<const std::string_view> fields) {
                lines.emplace_back(fields.begin(), fields.end());
            },
            nullptr, kRecordRowStart);
        for (std::size_t at = 0; at < text.size(); at += pieceSize) {
            reader.Feed(std::string_view(text).substr(at, pieceSize));
        }
        // The last line has no line end, so only Finish can deliver it. Its CR might still have
        // been half of a CR LF; once the text is over it is part of the field.
        reader.Finish();
        EXPECT_EQ(lines, expected);
    }
}

// A quote left open breaks its own line only: a line that begins with a
// record's time begins a row of its own, as does the text's end.
TEST(CsvReaderTest, AQuoteLeftOpenBreaksItsOwnLineOnly) {
    // What follows a time decides: with a comma after it the line begins a new row, but a closing
    // quote leaves it inside the field. A start of a time cut off by the text's end, 2026-12,
    // counts as a new line as well. A byte-order mark is dropped only if complete; two of its
    // three bytes, or a text shorter than the mark, come through as data.
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> lines;  // fields joined by "|", a broken line marked
    } cases[] = {
        {"before a row",
         "a,\"open\r\n2026-12-14T10:15:30+01:00,b\r\n",
         {"broken: a|open", "2026-12-14T10:15:30+01:00|b"}},
        {"before a row written west of Greenwich",
         "a,\"open\n2026-12-14T10:15:30-05:00,\"b\"\n",
         {"broken: a|open", "2026-12-14T10:15:30-05:00|b"}},
        {"a field's lines that only look like a time",
         "\"x\n2026-12-14 notes\n2026-12-14T10:15:30+01:00\",b\n",
         {"x\n2026-12-14 notes\n2026-12-14T10:15:30+01:00|b"}},
        {"at the text's end", "a,\"open\r\n", {"broken: a|open"}},
        {"before a line cut short", "a,\"open\n2026-12", {"broken: a|open", "2026-12"}},
        {"a byte-order mark", "\xEF\xBB\xBFtime,host\r\n", {"time|host"}},
        {"the start of one only", "\xEF\xBBx", {"\xEF\xBBx"}},
        {"a text shorter than one", "ab", {"ab"}},
    };
    for (const auto& c : cases) {
        for (std::size_t pieceSize :
             {c.text.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(pieceSize));
            std::vector<std::string> lines;
            // Makes one handler for whole lines and one for broken ones. Both add to the same
            // list, so the order in which the two kinds arrive is checked along with their fields.
            const auto joined = [&lines](const char* mark) {
                return [&lines, mark](std::span<const std::string_view> fields) {
                    std::string line = mark;
                    for (const std::string_view& field : fields) {
                        // The first field is known by its address, not its text, since a later
                        // field may hold the same text and still needs its separator.
                        line.append(&field == &fields.front() ? "" : "|").append(field);
                    }
                    lines.push_back(line);
                };
            };
            CsvReader reader(joined(""), joined("broken: "), kRecordRowStart);
            for (std::size_t at = 0; at < c.text.size(); at += pieceSize) {
                reader.Feed(std::string_view(c.text).substr(at, pieceSize));
            }
            reader.Finish();
            EXPECT_EQ(lines, c.lines);
        }
    }
}

// A whole line without quotes is split where it lies; read a byte at a time,
// the same text goes through the reader's every state: both read alike.
TEST(CsvReaderTest, ALineReadWhereItLiesReadsAsOneReadAByteAtATime) {
    // Fed in one piece, a line without quotes lies whole in the text; fed one byte at a time, no
    // line ever does. The two calls thus take the two ways through the reader.
    const auto linesOf = [](std::string_view text, std::size_t pieceSize) {
        std::vector<std::string> lines;
        const auto joined = [&lines](const char* mark) {
            return [&lines, mark](std::span<const std::string_view> fields) {
                std::string line = mark;
                for (const std::string_view& field : fields) {
                    // Brackets round each field keep the number of fields visible even when they
                    // are empty: one empty field gives [], two give [][].
                    line.append(&field == &fields.front() ? "[" : "][").append(field);
                }
                lines.push_back(line + "]");
            };
        };
        CsvReader reader(joined(""), joined("broken: "), kRecordRowStart);
        for (std::size_t at = 0; at < text.size(); at += pieceSize) {
            reader.Feed(text.substr(at, pieceSize));
        }
        reader.Finish();
        return lines;
    };
    using namespace std::string_view_literals;
    // The sv literals carry their length. Made from a plain char pointer, the last text would end
    // at its first NUL byte and the line behind it would go untested.
    for (const std::string_view text : {
             ",\n,,\r\n"sv,
             "\r\n\n\r\r\na\r\r\n"sv,
             "a\rb,\rc,d\r\r,\r\n"sv,
             "plain,line\nx,\"q,\"\"\"\ny,\"open\n2026-12-14T10:15:30+01:00,z\n"sv,
             "a,b\r\n\0,\0\n"sv,
         }) {
        SCOPED_TRACE(text);
        // The two ways are compared with each other, not with a written result; what the right
        // result is, the tests above settle for similar texts.
        EXPECT_EQ(linesOf(text, text.size()), linesOf(text, 1));
    }
}

// A comma, a quote, a CR or an LF brings quotes; a space does not. Quotes inside are doubled, so a
// field that is just one quote becomes four characters: two for the content and one on each side.
TEST(CsvFieldTest, QuotesOnlyWhatNeedsQuotes) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain text.k7d", "plain text.k7d"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST_F(WriteRecordTest, ConcurrentWritersLeaveWholeRowsAndOneHeader) {
    constexpr int kWriters = 4;
    constexpr int kRowsEach = 200;
    // Long rows, so that a write the system splits would show.
    const std::string padding(3000, 'x');
    // Writer and number together make each of the 800 rows unique, so a lost, doubled or mixed-up
    // row can be told from the others. The message has no comma, quote or line break and therefore
    // goes into the file unquoted.
    const auto rowOf = [&padding](int writer, int n) {
        WriteRecordRow row = kPortFailedRow;
        row.portPath = "/dev/ttyUSB" + std::to_string(writer);
        row.message = std::to_string(n) + padding;
        return row;
    };

    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        // The writer's number is copied, because the loop variable moves on while the thread
        // starts. The rest is held by reference and outlives the threads, which are joined below.
        writers.emplace_back([&, writer] {
            // Each writer its own record object, as each process has; a wait
            // that the others' rows never outlast, however busy the machine.
            const WriteRecord record = Record("record.csv", 60s);
            RecordAppend append;
            std::string failure;
            for (int n = 0; n < kRowsEach; ++n)
                EXPECT_TRUE(record.Append(rowOf(writer, n), &append, &failure)) << failure;
        });
    }
    // The file may be read only after this, when the last row is written and its lock released.
    for (std::thread& writer : writers) writer.join();

    // The order in which the writers get their turns is open, so the rows are compared as a
    // collection. A multiset, as a plain set would hide a row written twice.
    std::multiset<std::string> expected;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int n = 0; n < kRowsEach; ++n) {
            expected.insert("2026-12-14T10:15:30+01:00,station-3,/dev/ttyUSB" +
                            std::to_string(writer) + ",,,dsp.k7d,,,,port-open-failed,3,0.0," +
                            std::to_string(n) + padding + ",,,,,,,\r\n");
        }
    }
    const std::string text = FileText("record.csv");
    ASSERT_TRUE(text.starts_with(kHeader));
    std::multiset<std::string> rows;
    // Begins after the one header expected. A second header further down would be taken as a row
    // and make the two collections differ.
    for (std::size_t start = kHeader.size(); start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        // Text after the last CR LF would be a row cut short; without this check the loop would go
        // on from a position that means nothing.
        ASSERT_NE(end, std::string::npos);
        rows.insert(text.substr(start, end + 2 - start));
        start = end + 2;
    }
    // EXPECT_TRUE with the two counts keeps a failure readable: EXPECT_EQ would print rows of more
    // than 3000 characters each.
    EXPECT_TRUE(rows == expected) << "rows: " << rows.size() << " of " << expected.size();
}

TEST_F(WriteRecordTest, AWriterWaitsForTheLockAndThenFindsTheOthersRows) {
    // Held through a pointer so that the lock can be let go in the middle of the test by
    // destroying its holder.
    auto other = std::make_unique<LockHolder>("record.csv");
    ASSERT_TRUE(other->Locked());
    // Both are set by the writer's thread and read here only after join, which is what makes
    // reading them without a lock correct.
    bool written = false;
    std::string error = "not written";
    // A wait no busy machine runs out of before the lock is let go.
    std::thread writer([&] {
        RecordAppend append;
        written = Record("record.csv", 60s).Append(kCompletedRow, &append, &error);
    });
    // Time for the writer to reach the lock. One that did not wait for it
    // has found the file empty by now and put its header and row first.
    std::this_thread::sleep_for(100ms);
    // Written by the holder while it still has the lock, so the waiting writer finds a file that
    // was empty when it started and is not any more.
    other->Append(std::string(kHeader) + kPortFailedLine);
    other.reset();  // releases the lock
    writer.join();

    EXPECT_TRUE(written) << error;
    // One header only: the writer must look whether the file is empty after it has the lock. Had
    // it looked before waiting, it would have put a second header between the two rows.
    EXPECT_EQ(FileText("record.csv"), std::string(kHeader) + kPortFailedLine + kCompletedLine);
}

TEST_F(WriteRecordTest, ALockHeldPastTheWaitIsGivenUpAndTheFileLeftAsItWas) {
    const std::string before = std::string(kHeader) + kPortFailedLine;
    std::ofstream("record.csv", std::ios::binary) << before;
    auto other = std::make_unique<LockHolder>("record.csv");
    ASSERT_TRUE(other->Locked());
    // Short, as the wait is meant to run out: the holder keeps its lock throughout the first
    // attempt.
    const WriteRecord record = Record("record.csv", 20ms);
    RecordAppend append;
    std::string failure;

    EXPECT_FALSE(record.Append(kCompletedRow, &append, &failure));
    EXPECT_EQ(failure, "record.csv: locked by another program");
    EXPECT_EQ(FileText("record.csv"), before);

    other.reset();
    // The same object succeeds once the lock is free, so giving up leaves nothing behind in it.
    // The file gains one row, not the failed one as well.
    EXPECT_TRUE(record.Append(kCompletedRow, &append, &failure)) << failure;
    EXPECT_EQ(FileText("record.csv"), before + kCompletedLine);
}

TEST_F(WriteRecordTest, AFileThatCannotBeWrittenGivesTheReason) {
    std::filesystem::create_directory("folder");
    // Two ways to fail: the folder that should hold the file is missing, or the path is itself a
    // folder.
    for (const std::string path : {"no-such-folder/record.csv", "folder"}) {
        RecordAppend append;
        std::string error;

        ASSERT_FALSE(Record(path).Append(kCompletedRow, &append, &error)) << path;
        EXPECT_TRUE(error.starts_with(path + ": ")) << error;
        // The 2 is for the colon and the space, so the message must be longer than "folder: " with
        // its 8 characters: an actual reason has to follow.
        EXPECT_GT(error.size(), path.size() + 2) << error;
    }
    // The failed append must not have created the missing folder, which would hide a mistyped
    // path.
    EXPECT_FALSE(std::filesystem::exists("no-such-folder"));
}

}  // namespace
