// The record of attempts: what a row names, and rows that the file does not
// take at once.
#include "attempt_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "attempt_journal.h"
#include "journal.h"
#include "journal_counts.h"
#include "messages.h"
#include "record_lock_holder.h"
#include "scratch_directory.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::SizeIs;

// The columns of a record begun before it named the attempts.
const std::string kUnnamedHeader =
    "time,host,port,usb_vid_pid,usb_serial,image,image_bytes,blocks,crc32,outcome,exit_code,"
    "seconds,message,image_sha256\r\n";
const std::string kHeader = kUnnamedHeader.substr(0, kUnnamedHeader.size() - 2) +
                            ",attempt_id,board_id,operator,station,step,sequence_id\r\n";
// The station the fixture's rows name.
const std::string kStation = "line 3";
const std::string kLockedFailure = "record.csv: locked by another program";

const ListedAdapter kNoAdapter;
const ListedAdapter kFirstAdapter{"0403:6001", "FT1ABCDE"};
const ListedAdapter kSecondAdapter{"0403:6015", "FT9WXYZ0"};

SerialPortInfo ListedAt(const std::string& path, const ListedAdapter& adapter) {
    SerialPortInfo port;
    port.path = path;
    port.usbId = adapter.usbId;
    port.serialNumber = adapter.serialNumber;
    return port;
}

// The record's word for a board that did not answer: the old text, which the
// added line's device and checklist do not split by port.
const std::string kEnglishMessage = kMessageNoConnect;

// Nothing answered at `device`: a row without the image's figures.
// The attempt the rows of these cases name, unless a case names its own.
const std::string kAttemptId = "0b8e2f14-6c1d-4a7e-9f03-52d6c8a1e7b9";

EndedAttempt NoConnectAt(const std::string& device) {
    EndedAttempt attempt;
    attempt.attemptId = kAttemptId;
    attempt.device = device;
    attempt.outcome = WriteOutcome::NoConnect;
    attempt.seconds = 6;
    attempt.message = NoConnectMessage(device);
    return attempt;
}

// The record's clock: the n-th row stamped is n minutes past 10:15.
LocalTime Minute(int n) { return {sys_days(2026y / 12 / 14) + 9h + 15min + minutes(n), 60min}; }

class AttemptRecordTest : public testing::Test {
  protected:
    // NoConnectAt(device)'s row, the `stamp`-th stamped; `named` are its
    // attempt_id, board_id, operator and station fields. Its write of one
    // image is a pass of one, which its attempt names.
    static std::string Line(int stamp, const std::string& device,
                            const ListedAdapter& adapter = kNoAdapter,
                            const std::string& message = kEnglishMessage,
                            const std::string& named = kAttemptId + ",,," + kStation) {
        return Iso8601(Minute(stamp)) + "," + ThisHostName() + "," + device + "," + adapter.usbId +
               "," + adapter.serialNumber + ",image.k7d,,,,no connect,6,6.0," + message + ",," +
               named + ",1/1," + named.substr(0, 36) + "\r\n";
    }

    // The record of the program that starts next, on the same file.
    AttemptRecord NextProgramsRecord(const std::string& stationName = kStation) {
        return AttemptRecord(
            "record.csv", "image.k7d", stationName,
            [this](const std::string& w) { warnings_.push_back(w); }, 20ms,
            [this] { return listed_; }, [this] { return Minute(stamps_++); });
    }

    ScratchDirectory scratch_;
    std::vector<SerialPortInfo> listed_;  // what the system lists now
    std::vector<std::string> warnings_;
    int stamps_ = 0;
    // A lock held elsewhere is given up soon.
    AttemptRecord record_{"record.csv",
                          "image.k7d",
                          kStation,
                          [this](const std::string& warning) { warnings_.push_back(warning); },
                          20ms,
                          [this] { return listed_; },
                          [this] { return Minute(stamps_++); }};
};

TEST_F(AttemptRecordTest, ARowNamesTheAdapterOfItsPortAndTheAttemptsNote) {
    const std::string device = "/dev/ttyUSB0";
    const struct {
        const char* name;
        std::vector<SerialPortInfo> listed;
        std::optional<ListedAdapter> adapterAtOpen;
        ListedAdapter named;
        std::string note = "";
        std::string message = kEnglishMessage;
    } cases[] = {
        {"listed now", {ListedAt(device, kFirstAdapter)}, std::nullopt, kFirstAdapter},
        {"not listed", {ListedAt("/dev/ttyUSB1", kFirstAdapter)}, std::nullopt, kNoAdapter},
        {"looked up at open", {ListedAt(device, kFirstAdapter)}, kSecondAdapter, kSecondAdapter},
        {"not USB when it opened", {ListedAt(device, kFirstAdapter)}, kNoAdapter, kNoAdapter},
        {"a note",
         {},
         std::nullopt,
         kNoAdapter,
         "警告\r\nThe device never fell silent.",
         kEnglishMessage + " The device never fell silent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("record.csv");
        listed_ = c.listed;
        stamps_ = 0;
        EndedAttempt attempt = NoConnectAt(device);
        attempt.adapter = c.adapterAtOpen;
        attempt.note = c.note;

        EXPECT_TRUE(record_.Add(attempt));

        EXPECT_EQ(FileText("record.csv"), kHeader + Line(0, device, c.named, c.message));
    }
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(AttemptRecordTest, ARowNamesTheAttemptTheBoardTheOperatorAndTheStation) {
    EndedAttempt attempt = NoConnectAt("/dev/ttyUSB0");
    attempt.attemptId = "3f2b6c1e-9a4d-4e57-b1c8-0d5f7a2e9b64";
    attempt.boardId = "KX7-000412";
    attempt.operatorName = "Müller, J.";

    EXPECT_TRUE(record_.Add(attempt));
    // A station not named is this computer.
    EXPECT_EQ(NextProgramsRecord("").Add(attempt).Column("station"), ThisHostName());

    EXPECT_EQ(FileText("record.csv"),
              kHeader +
                  Line(0, "/dev/ttyUSB0", kNoAdapter, kEnglishMessage,
                       "3f2b6c1e-9a4d-4e57-b1c8-0d5f7a2e9b64,KX7-000412,\"Müller, J.\",line 3") +
                  Line(1, "/dev/ttyUSB0", kNoAdapter, kEnglishMessage,
                       "3f2b6c1e-9a4d-4e57-b1c8-0d5f7a2e9b64,KX7-000412,\"Müller, J.\"," +
                           ThisHostName()));
}

TEST_F(AttemptRecordTest, AnAttemptThatEndedBeforeItsPortOpenedGetsAnIdWithItsRow) {
    for (int row = 0; row < 2; ++row) {
        EndedAttempt attempt = NoConnectAt("/dev/ttyUSB0");
        attempt.attemptId.clear();
        EXPECT_TRUE(record_.Add(attempt));
    }
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::istringstream lines(FileText("record.csv"));
    std::string line;
    std::getline(lines, line);  // the header
    std::set<std::string> ids;
    while (std::getline(lines, line)) {
        // The last field: its pass of one image, named by the attempt.
        const std::string id = line.substr(line.size() - 1 - 36, 36);
        EXPECT_TRUE(std::regex_match(id, uuid)) << line;
        EXPECT_NE(line.find(id + ",,," + kStation + ",1/1," + id + "\r"), std::string::npos)
            << line;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 2u) << "two attempts under one ID";
}

TEST_F(AttemptRecordTest, EachRowLooksItsPortUpAnew) {
    listed_ = {ListedAt("/dev/ttyUSB0", kFirstAdapter)};
    record_.Add(NoConnectAt("/dev/ttyUSB0"));
    // The adapter swapped for another, and one plugged in after the first row.
    listed_ = {ListedAt("/dev/ttyUSB0", kSecondAdapter), ListedAt("/dev/ttyUSB1", kFirstAdapter)};
    record_.Add(NoConnectAt("/dev/ttyUSB0"));
    record_.Add(NoConnectAt("/dev/ttyUSB1"));

    EXPECT_EQ(FileText("record.csv"), kHeader + Line(0, "/dev/ttyUSB0", kFirstAdapter) +
                                          Line(1, "/dev/ttyUSB0", kSecondAdapter) +
                                          Line(2, "/dev/ttyUSB1", kFirstAdapter));
}

TEST_F(AttemptRecordTest, RowsTheLockHoldsBackAreKeptAndWrittenFirstByTheNextRow) {
    auto other = std::make_unique<LockHolder>("record.csv");
    ASSERT_TRUE(other->Locked());

    EXPECT_FALSE(record_.Add(NoConnectAt("/dev/ttyUSB0")));
    EXPECT_FALSE(record_.Add(NoConnectAt("/dev/ttyUSB1")));

    EXPECT_EQ(record_.KeptRows(), 2u);
    EXPECT_EQ(warnings_, std::vector{RecordRowKeptWarning(kLockedFailure)});
    EXPECT_EQ(FileText("record.csv"), "");
    // Still held at the end of a run: the rows whole, for the front to show.
    EXPECT_EQ(record_.UnwrittenRows(), kHeader + Line(0, "/dev/ttyUSB0") + Line(1, "/dev/ttyUSB1"));

    other.reset();
    EXPECT_TRUE(record_.Add(NoConnectAt("/dev/ttyUSB2")));

    // Each row with the time of its attempt, in the order they came.
    EXPECT_EQ(FileText("record.csv"), kHeader + Line(0, "/dev/ttyUSB0") + Line(1, "/dev/ttyUSB1") +
                                          Line(2, "/dev/ttyUSB2"));
    EXPECT_EQ(record_.KeptRows(), 0u);
    EXPECT_EQ(record_.UnwrittenRows(), "");
    EXPECT_EQ(warnings_.size(), 1u);
}

TEST_F(AttemptRecordTest, TheEndOfARunWritesTheRowsKeptOnceTheLockIsLetGo) {
    auto other = std::make_unique<LockHolder>("record.csv");
    ASSERT_TRUE(other->Locked());
    EXPECT_FALSE(record_.Add(NoConnectAt("/dev/ttyUSB0")));
    other.reset();

    EXPECT_EQ(record_.UnwrittenRows(), "");

    EXPECT_EQ(FileText("record.csv"), kHeader + Line(0, "/dev/ttyUSB0"));
    EXPECT_EQ(record_.KeptRows(), 0u);
}

// With a journal, rows the lock holds back wait there, not in the program:
// the next program's record writes them first, once each.
TEST_F(AttemptRecordTest, RowsTheLockHoldsBackWaitInTheJournalForTheNextProgram) {
    std::string failure;
    auto other = std::make_unique<LockHolder>("record.csv");
    ASSERT_TRUE(other->Locked());
    {
        const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure);
        ASSERT_NE(journal, nullptr) << failure;
        record_.KeepIn(journal.get());
        EndedAttempt second = NoConnectAt("/dev/ttyUSB1");
        second.attemptId = "1b8e2f14-6c1d-4a7e-9f03-52d6c8a1e7b9";
        EXPECT_FALSE(record_.Add(NoConnectAt("/dev/ttyUSB0")));
        EXPECT_FALSE(record_.Add(second));
        EXPECT_EQ(record_.KeptRows(), 2u);
        EXPECT_THAT(LastResultsOf(*journal, 5, &failure), Optional(SizeIs(2)))
            << "each result is in the journal";
        record_.KeepIn(nullptr);
    }
    other.reset();

    const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure);
    ASSERT_NE(journal, nullptr) << failure;
    AttemptRecord next = NextProgramsRecord();
    next.KeepIn(journal.get());
    EndedAttempt third = NoConnectAt("/dev/ttyUSB2");
    third.attemptId = "2b8e2f14-6c1d-4a7e-9f03-52d6c8a1e7b9";
    EXPECT_TRUE(next.Add(third));

    EXPECT_EQ(FileText("record.csv"), kHeader + Line(0, "/dev/ttyUSB0") +
                                          Line(1, "/dev/ttyUSB1", kNoAdapter, kEnglishMessage,
                                               "1b8e2f14-6c1d-4a7e-9f03-52d6c8a1e7b9,,,line 3") +
                                          Line(2, "/dev/ttyUSB2", kNoAdapter, kEnglishMessage,
                                               "2b8e2f14-6c1d-4a7e-9f03-52d6c8a1e7b9,,,line 3"));
    EXPECT_EQ(next.KeptRows(), 0u);
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);
    EXPECT_EQ(next.UnwrittenRows(), "");
}

// An attempt cut off in a board's pass keeps its place in it; one that a
// journal before the steps kept is a pass of one, named by the attempt.
TEST_F(AttemptRecordTest, AnInterruptedRowKeepsItsAttemptsPlaceInItsPass) {
    JournalAttempt cutOff{kAttemptId, Iso8601(Minute(0)), "slot 1", "/dev/ttyUSB0", "",
                          "fpga.k7d", "",                 "",       "record.csv"};
    cutOff.step = 2;
    cutOff.steps = 3;
    cutOff.sequenceId = "9d0c4e7a-2b61-4f38-a5e9-7c13b8d06f42";
    const AttemptRow row = record_.InterruptedRow(cutOff);
    EXPECT_EQ(ColumnOf(row, "step"), "2/3");
    EXPECT_EQ(ColumnOf(row, "sequence_id"), cutOff.sequenceId);
    EXPECT_EQ(ColumnOf(row, "image"), "fpga.k7d");

    JournalAttempt older = cutOff;
    older.step = older.steps = 1;
    older.sequenceId.clear();
    const AttemptRow olderRow = record_.InterruptedRow(older);
    EXPECT_EQ(ColumnOf(olderRow, "step"), "1/1");
    EXPECT_EQ(ColumnOf(olderRow, "sequence_id"), kAttemptId);
}

// A program killed after its row went into the file and before the journal
// noted it: the next program finds the row in the file and does not write it
// again, where the file names its attempts.
TEST_F(AttemptRecordTest, ARowInTheFileBeforeTheJournalNotedItIsNotWrittenAgain) {
    const struct {
        const char* name;
        std::string header;
        int rowsAfter;
    } cases[] = {
        {"today's layout", kHeader, 1},
        {"a layout with attempt IDs", kHeader.substr(0, kHeader.find(",station")) + "\r\n", 1},
        // Nothing tells the row that is there: it is written again.
        {"a layout without attempt IDs", kUnnamedHeader, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("record.csv");
        std::filesystem::remove_all("journal");
        std::ofstream("record.csv", std::ios::binary) << c.header;
        std::string failure;
        {
            // What the killed program left: its result in the journal, its
            // row in the file, the two never tied.
            const std::unique_ptr<Journal> journal = Journal::Open("journal/j.sqlite3", &failure);
            ASSERT_NE(journal, nullptr) << failure;
            const AttemptRow row = record_.InterruptedRow(
                {kAttemptId, Iso8601(Minute(0)), "", "/dev/ttyUSB0", "", "image.k7d", "", "", ""});
            JournalAttempt attempt{kAttemptId,  Iso8601(Minute(0)), "", "/dev/ttyUSB0",
                                   "",          "image.k7d",        "", "",
                                   "record.csv"};
            ASSERT_TRUE(journal->Record(attempt, {kAttemptId, row}, &failure)) << failure;
            RecordAppend append;
            ASSERT_TRUE(WriteRecord("record.csv")
                            .Append(std::vector<AttemptRow>{row}, &append, &failure))
                << failure;
        }
        const std::string before = FileText("record.csv");

        const std::unique_ptr<Journal> journal = Journal::Open("journal/j.sqlite3", &failure);
        ASSERT_NE(journal, nullptr) << failure;
        AttemptRecord next = NextProgramsRecord();
        next.KeepIn(journal.get());
        EXPECT_TRUE(next.WriteWaiting(&failure)) << failure;

        const std::string after = FileText("record.csv");
        EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1 + c.rowsAfter) << after;
        EXPECT_TRUE(after.starts_with(before));
        EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);
        EXPECT_EQ(next.KeptRows(), 0u);
    }
    for (const std::string& warning : warnings_) {
        EXPECT_NE(warning.find("was begun with fewer columns"), std::string::npos) << warning;
    }
}

// The journal held by another program when a row went into the file: the
// warning says the row is recorded and only the journal lags; the row is not
// written twice, and the journal is told with the next row.
TEST_F(AttemptRecordTest, ARowTheJournalCouldNotNoteIsNotWrittenTwice) {
    std::string failure;
    const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure, 50ms);
    ASSERT_NE(journal, nullptr) << failure;
    record_.KeepIn(journal.get());
    {
        const LockHolder other("record.csv");
        ASSERT_TRUE(other.Locked());
        EXPECT_FALSE(record_.Add(NoConnectAt("/dev/ttyUSB0")));  // waits in the journal
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open("journal.sqlite3", &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string busy;
    ASSERT_FALSE(journal->MarkRecorded({kAttemptId}, "record.csv", &busy));

    EXPECT_TRUE(record_.WriteWaiting(&failure)) << failure;
    EXPECT_TRUE(record_.WriteWaiting(&failure)) << failure;

    EXPECT_EQ(warnings_.back(), JournalRecordedWarning(busy));
    EXPECT_EQ(FileText("record.csv"), kHeader + Line(0, "/dev/ttyUSB0"));
    EXPECT_EQ(record_.KeptRows(), 0u);
    EXPECT_EQ(record_.UnwrittenRows(), "");

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EndedAttempt second = NoConnectAt("/dev/ttyUSB1");
    second.attemptId = "1b8e2f14-6c1d-4a7e-9f03-52d6c8a1e7b9";
    EXPECT_TRUE(record_.Add(second));

    EXPECT_EQ(FileText("record.csv"), kHeader + Line(0, "/dev/ttyUSB0") +
                                          Line(1, "/dev/ttyUSB1", kNoAdapter, kEnglishMessage,
                                               "1b8e2f14-6c1d-4a7e-9f03-52d6c8a1e7b9,,,line 3"));
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);
}

// Holds the journal's write lock, as another program in the middle of a
// long transaction does, for the life of this.
class JournalHolder {
  public:
    explicit JournalHolder(const char* path) {
        held_ = sqlite3_open(path, &db_) == SQLITE_OK &&
                sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~JournalHolder() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    JournalHolder(const JournalHolder&) = delete;
    JournalHolder& operator=(const JournalHolder&) = delete;
    bool Held() const { return held_; }

  private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

EndedAttempt NoConnectOf(int n) {
    EndedAttempt attempt = NoConnectAt("/dev/ttyUSB" + std::to_string(n));
    attempt.attemptId = std::to_string(n) + kAttemptId.substr(1);
    return attempt;
}

// A result the journal could not take when it came is kept, not lost to the
// journal: committed in order before the next one, or at the end of the run,
// and the attempt it began is never taken for interrupted. With a record
// and without one.
TEST_F(AttemptRecordTest, AResultTheJournalCouldNotTakeIsCommittedInOrderOnceItCan) {
    for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "with a record" : "without a record");
        std::filesystem::remove_all("journal.sqlite3");
        std::filesystem::remove("record.csv");
        std::string failure;
        const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure, 50ms);
        ASSERT_NE(journal, nullptr) << failure;
        AttemptRecord record =
            withRecord ? NextProgramsRecord()
                       : AttemptRecord("", "image.k7d", kStation,
                                       [this](const std::string& w) { warnings_.push_back(w); });
        int commits = 0;
        record.KeepIn(journal.get(), {}, [&commits] { ++commits; });
        // Each attempt began in the journal before its board was written.
        for (int n = 1; n <= 3; ++n) {
            JournalAttempt began;
            began.attemptId = NoConnectOf(n).attemptId;
            began.recordPath = withRecord ? "record.csv" : "";
            ASSERT_TRUE(journal->Begin(began, &failure)) << failure;
        }
        {
            const JournalHolder other("journal.sqlite3");
            ASSERT_TRUE(other.Held());
            EXPECT_EQ(bool(record.Add(NoConnectOf(1))), withRecord);
            EXPECT_EQ(bool(record.Add(NoConnectOf(2))), withRecord);
            ASSERT_FALSE(warnings_.empty());
            EXPECT_NE(warnings_.back().find("committed as soon as the journal takes it"),
                      std::string::npos)
                << warnings_.back();
            EXPECT_EQ(commits, 0);
        }
        EXPECT_EQ(bool(record.Add(NoConnectOf(3))), withRecord);
        EXPECT_EQ(commits, 3);
        // In the order they came, each once.
        std::vector<JournalResult> last;
        ASSERT_TRUE(journal->LastResults(5, &last, &failure)) << failure;
        std::vector<std::string> newestFirst;
        for (const JournalResult& result : last) {
            newestFirst.push_back(result.attemptId);
        }
        EXPECT_EQ(newestFirst,
                  (std::vector<std::string>{NoConnectOf(3).attemptId, NoConnectOf(2).attemptId,
                                            NoConnectOf(1).attemptId}));
        EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);
        EXPECT_EQ(record.UnwrittenRows(), "");
        if (withRecord) {
            const std::string text = FileText("record.csv");
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
        }
        // Another program finds no attempt of this one's cut off.
        const std::unique_ptr<Journal> next = Journal::Open("journal.sqlite3", &failure);
        ASSERT_NE(next, nullptr) << failure;
        EXPECT_THAT(TakeInterruptedOf(
                        *next, [&](const JournalAttempt&) { return AttemptRow{}; }, &failure),
                    Optional(IsEmpty()));
    }
}

// At the end of a run, the journal is asked once more; what it still does
// not take is shown whole, each row once, as the record's rows are.
TEST_F(AttemptRecordTest, AtTheEndAResultTheJournalStillDoesNotTakeIsShownWhole) {
    for (const bool freedBeforeTheEnd : {true, false}) {
        SCOPED_TRACE(freedBeforeTheEnd ? "freed before the end" : "held to the end");
        std::filesystem::remove_all("journal.sqlite3");
        std::string failure;
        const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure, 50ms);
        ASSERT_NE(journal, nullptr) << failure;
        AttemptRecord record("", "image.k7d", kStation,
                             [this](const std::string& w) { warnings_.push_back(w); });
        record.KeepIn(journal.get());
        auto other = std::make_unique<JournalHolder>("journal.sqlite3");
        ASSERT_TRUE(other->Held());
        const RecordedRow row = record.Add(NoConnectOf(1));
        if (freedBeforeTheEnd) other.reset();

        const std::string unwritten = record.UnwrittenRows();
        other.reset();
        if (freedBeforeTheEnd) {
            EXPECT_EQ(unwritten, "");
            EXPECT_THAT(LastResultsOf(*journal, 1, &failure),
                        Optional(ElementsAre(Field(&JournalResult::row, row.columns))));
        } else {
            EXPECT_EQ(unwritten,
                      WriteRecord(std::string()).CsvText(std::vector<AttemptRow>{row.columns}));
            EXPECT_THAT(LastResultsOf(*journal, 1, &failure), Optional(IsEmpty()));
        }
    }
}

// A program that ended with a result its journal never took, its row in the
// record: the next program takes that row as the result, not "interrupted",
// and tells the operator nothing of a board to write again.
TEST_F(AttemptRecordTest, AnAttemptWhoseRowIsInTheRecordIsNotTakenForInterrupted) {
    std::string failure;
    RecordedRow row;
    {
        const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure, 50ms);
        ASSERT_NE(journal, nullptr) << failure;
        record_.KeepIn(journal.get());
        JournalAttempt began;
        began.attemptId = kAttemptId;
        began.recordPath = "record.csv";
        ASSERT_TRUE(journal->Begin(began, &failure)) << failure;
        const JournalHolder other("journal.sqlite3");
        ASSERT_TRUE(other.Held());
        row = record_.Add(NoConnectAt("/dev/ttyUSB0"));
        ASSERT_TRUE(row);
        EXPECT_NE(record_.UnwrittenRows(), "");
        record_.KeepIn(nullptr);
    }
    const std::string before = FileText("record.csv");

    const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure);
    ASSERT_NE(journal, nullptr) << failure;
    AttemptRecord next = NextProgramsRecord();
    next.KeepIn(journal.get());
    warnings_.clear();
    RecordInterruptedAttempts(*journal, next,
                              [this](const std::string& w) { warnings_.push_back(w); });

    EXPECT_EQ(warnings_, std::vector<std::string>{});
    std::vector<JournalResult> results;
    ASSERT_TRUE(journal->LastResults(5, &results, &failure)) << failure;
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].row, row.columns);
    EXPECT_EQ(FileText("record.csv"), before);
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);
}

#ifndef _WIN32
// The largest file this process may write, as a full disk would stop it.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The system's answer to a write past the limit is then EFBIG, not
        // a signal that ends the program.
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Set() const { return set_; }

  private:
    rlimit previous_{};
    sighandler_t previousHandler_ = SIG_DFL;
    bool set_ = false;
};

TEST_F(AttemptRecordTest, ARowCutShortLeavesTheFileAsItWasAndIsWrittenWithTheNext) {
    ASSERT_TRUE(record_.Add(NoConnectAt("/dev/ttyUSB0")));
    const std::string before = FileText("record.csv");
    {
        // Room for the next row's first bytes only.
        const FileSizeLimit limit(before.size() + 40);
        ASSERT_TRUE(limit.Set());

        EXPECT_FALSE(record_.Add(NoConnectAt("/dev/ttyUSB1")));
    }
    EXPECT_EQ(FileText("record.csv"), before);
    EXPECT_EQ(warnings_, std::vector{RecordRowKeptWarning(std::string("record.csv: ") +
                                                          std::strerror(EFBIG))});

    EXPECT_TRUE(record_.Add(NoConnectAt("/dev/ttyUSB2")));

    EXPECT_EQ(FileText("record.csv"), before + Line(1, "/dev/ttyUSB1") + Line(2, "/dev/ttyUSB2"));
}
#endif

}  // namespace
