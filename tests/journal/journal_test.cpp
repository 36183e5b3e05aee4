/*
 * Exercises Journal, an SQLite-backed store of attempts and their results, through its own calls
 * and, where those cannot bring a state about, through raw SQL, hand-made files, threads and
 * forked processes. Most tests share a fixture with a scratch folder and a journal path in it;
 * they open one or more journals there, begin attempts, finish them and read them back. Attempts
 * and results are built from a small number, so a value read back is compared with one built again
 * from that number. An attempt must begin before it finishes, and needs its result before it can
 * be marked as recorded.
 */
#include "journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <optional>
#include <thread>

#include "damaged_journal.h"
#include "journal_counts.h"
#include "scratch_directory.h"

namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::SizeIs;
using ::testing::StartsWith;

// u8string gives UTF-8 on every platform, where string() would give the narrow encoding of the
// system on Windows. Its char8_t is a type of its own in C++20, so the text is copied over
// character by character.
std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Fills the last group up to twelve digits with zeros: 7 gives
// 00000000-0000-4000-8000-000000000007. An int has at most ten digits, so the count of zeros
// cannot fall below nought, and different numbers give different IDs.
std::string IdOf(int n) {
    std::string number = std::to_string(n);
    return "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
}

// The same number gives an equal attempt. The seconds are 30 plus the last digit of n, so attempt
// 10 has an earlier time than attempt 9: no test may take these times for the order of the
// attempts. The server and the step are not set here; tests that need them set them on the
// returned value.
JournalAttempt AttemptOf(int n) {
    return JournalAttempt{IdOf(n), "2026-12-14T10:15:3" + std::to_string(n % 10) + "+01:00",
                          "slot 1", "/dev/ttyUSB0", "B-" + std::to_string(n), "fw, \"new\".bin",
                          "ab12", "Ana",
                          // As the journal keeps it: absolute, each file by one name.
                          std::filesystem::absolute("record.csv").lexically_normal().string()};
}

// The outcome can be chosen so that two results of one attempt differ: a second Finish with FAIL
// would show if it replaced the first one's PASS.
JournalResult ResultOf(int n, const std::string& outcome = "PASS") {
    return JournalResult{
        IdOf(n),
        {{"attempt_id", IdOf(n)}, {"outcome", outcome}, {"board_id", "B-" + std::to_string(n)}}};
}

// Handed to TakeInterrupted, which calls it for an attempt that it takes and keeps the returned
// row as that attempt's result. Tests call it again themselves to know which row to expect.
AttemptRow InterruptedRowOf(const JournalAttempt& attempt) {
    return {{"attempt_id", attempt.attemptId},
            {"outcome", "interrupted"},
            {"board_id", attempt.boardId}};
}

// Their attempts' IDs; nullopt when the journal could not read them.
std::optional<std::vector<std::string>> IdsOf(
    const std::optional<std::vector<JournalResult>>& results) {
    // Kept apart from an empty list: nullopt equals no list of IDs, so a failed read cannot pass a
    // comparison even where no results are expected.
    if (!results) return std::nullopt;
    std::vector<std::string> ids;
    for (const JournalResult& result : *results) ids.push_back(result.attemptId);
    return ids;
}

class JournalTest : public ::testing::Test {
  protected:
    // Must stay declared before path_, as members are initialised in the order of their
    // declaration and path_ is built from this one. The journals are locals of a test's body, so
    // they close before this is destroyed.
    ScratchDirectory scratch_;
    // In a folder that is not there yet: Open makes it.
    std::string path_ = Utf8Of(scratch_.Path() / "data" / "journal.sqlite3");

    // Gives null after a failure, which it reports without ending the test, as a fatal assertion
    // cannot stand in a function that returns a value. So callers check the pointer before they
    // use it. Two journals opened this way at once act as two programs on one file.
    std::unique_ptr<Journal> OpenJournal(std::chrono::milliseconds busyWait = kJournalBusyWait) {
        std::string failure;
        std::unique_ptr<Journal> journal = Journal::Open(path_, &failure, busyWait);
        EXPECT_NE(journal, nullptr) << failure;
        return journal;
    }

    // A fatal assertion here leaves only this helper: the test is marked as failed, but its body
    // goes on after the call.
    void BeginAndFinish(Journal& journal, int n) {
        std::string failure;
        ASSERT_TRUE(journal.Begin(AttemptOf(n), &failure)) << failure;
        ASSERT_TRUE(journal.Finish(ResultOf(n), &failure)) << failure;
    }

    // Runs `sql` on the file at the journal's path, as another program would.
    void RunSql(const char* sql) {
        sqlite3* db = nullptr;
        // A connection of its own, past any Journal that is open on the file. SQLite makes the
        // file if there is none, which the cases of another program's database rely on, but it
        // does not make the folder.
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Every result that `journal` gives, in turn.
    static std::vector<JournalResult> ReadAll(Journal& journal) {
        // Results are copied, as the callback is lent only a reference. It returns true each time
        // so that the read runs on to the end; after a failure, the list holds what came before
        // it.
        std::vector<JournalResult> results;
        std::string failure;
        EXPECT_TRUE(journal.ReadResults(
            [&](const JournalResult& result) {
                results.push_back(result);
                return true;
            },
            &failure))
            << failure;
        return results;
    }
};

// The files and folders under `folder`, with the files' sizes.
std::map<std::string, std::uintmax_t> FilesUnder(const std::filesystem::path& folder) {
    // Two of these maps are equal when no entry came, went or changed its size; a change of
    // content that keeps the size does not show. Folders count with size 0, so a new empty folder
    // shows too.
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        files.emplace(Utf8Of(entry.path()), entry.is_regular_file() ? entry.file_size() : 0);
    }
    return files;
}

// The attempts begin as 1, 2, 3 and finish as 3, 2, 1, so the two orders cannot be mistaken for
// each other. The list for the record must follow the finishing, oldest first, and the list of
// last results the same order backwards.
TEST_F(JournalTest, KeepsResultsInTheOrderTheyCameAndTheirRowsAsGiven) {
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    std::string failure;
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(journal->Begin(AttemptOf(n), &failure)) << failure;
    // Texts that a CSV quotes, a line end, UTF-8, an empty one; and a result
    // of no columns at all.
    const JournalResult odd{
        IdOf(3), {{"message", "a, \"b\"\r\nc"}, {"operator", "Zoë 渡辺"}, {"empty", ""}}};
    const JournalResult none{IdOf(1), {}};
    ASSERT_TRUE(journal->Finish(odd, &failure)) << failure;
    ASSERT_TRUE(journal->Finish(ResultOf(2), &failure)) << failure;
    ASSERT_TRUE(journal->Finish(none, &failure)) << failure;

    EXPECT_EQ(WaitingForRecordOf(*journal, "record.csv", &failure),
              (std::vector<JournalResult>{odd, ResultOf(2), none}));
    EXPECT_EQ(LastResultsOf(*journal, 2, &failure),
              (std::vector<JournalResult>{none, ResultOf(2)}));
    // A limit above the three results gives just those three, and a limit of 0 gives an empty
    // list, not a failure.
    EXPECT_THAT(LastResultsOf(*journal, 10, &failure), Optional(SizeIs(3)));
    EXPECT_THAT(LastResultsOf(*journal, 0, &failure), Optional(IsEmpty()));
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 3);
}

TEST_F(JournalTest, RefusesWhatWouldMakeAnAttemptTwiceOrAResultWithoutOne) {
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    // The cases below need these states: attempt 1 has its result, attempt 2 has only begun, and
    // attempt 9 is not known at all.
    BeginAndFinish(*journal, 1);
    std::string failure;
    ASSERT_TRUE(journal->Begin(AttemptOf(2), &failure)) << failure;

    struct Case {
        const char* what;
        std::function<bool(std::string*)> call;
        const char* reason;
    };
    // The calls run in turn on the one journal, each expected to fail. Anything that one of them
    // left behind would show in the reads after the loop.
    const Case cases[] = {
        {"begin again", [&](std::string* f) { return journal->Begin(AttemptOf(1), f); },
         "began already"},
        {"finish again", [&](std::string* f) { return journal->Finish(ResultOf(1, "FAIL"), f); },
         "has its result already"},
        {"finish unbegun", [&](std::string* f) { return journal->Finish(ResultOf(9), f); },
         "never began"},
        {"record one that has its result",
         [&](std::string* f) { return journal->Record(AttemptOf(1), ResultOf(1), f); },
         "has its result already"},
        {"mark unfinished",
         [&](std::string* f) {
             // The attempt that could be marked comes first. A marking that kept its first half
             // would leave attempt 1 recorded, and the count of waiting results after the loop
             // would be 0 instead of 1.
             return journal->MarkRecorded({IdOf(1), IdOf(2)}, "r.csv", f);
         },
         "has no result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(c.call(&why));
        EXPECT_THAT(why, StartsWith(path_ + ": "));
        EXPECT_THAT(why, HasSubstr(c.reason));
    }
    // Nothing of them was left: attempt 1 keeps its first result, attempt 2
    // still has none, and the failed marking marked neither.
    EXPECT_EQ(LastResultsOf(*journal, 10, &failure), std::vector<JournalResult>{ResultOf(1)});
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 1);
    EXPECT_TRUE(journal->Finish(ResultOf(2), &failure)) << failure;
    // An attempt that ended before it began begins with its result; one
    // that began is finished.
    EXPECT_TRUE(journal->Record(AttemptOf(3), ResultOf(3, "bad image"), &failure)) << failure;
    // Record takes both ways in: attempt 3 was unknown and gets its beginning and result together,
    // while attempt 4 has begun and only gets its result.
    ASSERT_TRUE(journal->Begin(AttemptOf(4), &failure)) << failure;
    EXPECT_TRUE(journal->Record(AttemptOf(4), ResultOf(4), &failure)) << failure;
    EXPECT_EQ(LastResultsOf(*journal, 2, &failure),
              (std::vector<JournalResult>{ResultOf(4), ResultOf(3, "bad image")}));
}

TEST_F(JournalTest, KeepsEverythingForTheNextProgram) {
    {
        // Lives only in this block, so it is closed before the journal is opened again below, as
        // when one program ends and the next one starts.
        std::unique_ptr<Journal> journal = OpenJournal();
        ASSERT_NE(journal, nullptr);
        BeginAndFinish(*journal, 1);
        BeginAndFinish(*journal, 2);
        std::string failure;
        ASSERT_TRUE(journal->MarkRecorded({IdOf(1)}, "record.csv", &failure)) << failure;
    }
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    std::string failure;
    EXPECT_EQ(LastResultsOf(*journal, 10, &failure),
              (std::vector<JournalResult>{ResultOf(2), ResultOf(1)}));
    EXPECT_EQ(WaitingForRecordOf(*journal, "record.csv", &failure),
              std::vector<JournalResult>{ResultOf(2)});
    // A finished attempt is no interrupted one.
    EXPECT_THAT(TakeInterruptedOf(*journal, InterruptedRowOf, &failure), Optional(IsEmpty()));
}

TEST_F(JournalTest, WaitsForTheRecordUntilMarked) {
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    for (int n = 1; n <= 3; ++n) BeginAndFinish(*journal, n);
    std::string failure;
    // Leaves out the middle one, so that the list must go by the marks of each attempt and not by
    // a point up to which everything is recorded.
    ASSERT_TRUE(journal->MarkRecorded({IdOf(1), IdOf(3)}, "record.csv", &failure)) << failure;
    EXPECT_EQ(WaitingForRecordOf(*journal, "record.csv", &failure),
              std::vector<JournalResult>{ResultOf(2)});
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 1);
    // In another file it is not in its own; marking again is no failure.
    ASSERT_TRUE(journal->MarkRecorded({IdOf(2)}, "other.csv", &failure)) << failure;
    EXPECT_EQ(WaitingForRecordOf(*journal, "record.csv", &failure),
              std::vector<JournalResult>{ResultOf(2)});
    EXPECT_THAT(WaitingForRecordOf(*journal, "other.csv", &failure), Optional(IsEmpty()));
    // This path has to be brought to the absolute, normal form that the attempts keep before the
    // two are compared; taken as text, it would match no attempt's record and attempt 2 would go
    // on waiting. Attempt 1 is marked for the second time here.
    ASSERT_TRUE(journal->MarkRecorded({IdOf(1), IdOf(2)}, "./record.csv", &failure)) << failure;
    EXPECT_THAT(WaitingForRecordOf(*journal, "record.csv", &failure), Optional(IsEmpty()));
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);
    // An attempt of a program that keeps no record waits for none.
    JournalAttempt unrecorded = AttemptOf(4);
    unrecorded.recordPath.clear();
    ASSERT_TRUE(journal->Begin(unrecorded, &failure)) << failure;
    ASSERT_TRUE(journal->Finish(ResultOf(4), &failure)) << failure;
    // Asking with an empty path must not match the empty path of attempt 4, or a result without a
    // record would be listed as waiting for one.
    EXPECT_THAT(WaitingForRecordOf(*journal, "", &failure), Optional(IsEmpty()));
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);
    EXPECT_EQ(LastResultsOf(*journal, 1, &failure), std::vector<JournalResult>{ResultOf(4)});
}

TEST_F(JournalTest, WaitsForItsServerUntilSentInTheOrderTheResultsCame) {
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    std::string failure;
    // By number of attempt: 1, 2 and 4 go to host=a, 3 goes to host=b, and 5 names no server.
    const std::string servers[] = {"host=a", "host=a", "host=b", "host=a", ""};
    for (int n = 1; n <= 5; ++n) {
        JournalAttempt attempt = AttemptOf(n);
        attempt.server = servers[n - 1];
        ASSERT_TRUE(journal->Begin(attempt, &failure)) << failure;
        ASSERT_TRUE(journal->Finish(ResultOf(n), &failure)) << failure;
    }
    // The limit cuts the list after the oldest two, so attempt 4 is left out although it waits as
    // well.
    EXPECT_EQ(IdsOf(WaitingForServerOf(*journal, "host=a", 2, &failure)),
              (std::vector<std::string>{IdOf(1), IdOf(2)}));
    EXPECT_THAT(WaitingForServerOf(*journal, "host=a", 2, &failure),
                Optional(ElementsAre(ResultOf(1), _)));
    // Sent out of turn, with attempt 1 still waiting. What remains for host=a must be 1 and 4, so
    // one sent result may not hide those before it.
    ASSERT_TRUE(journal->MarkSent({IdOf(2)}, &failure)) << failure;
    EXPECT_EQ(IdsOf(WaitingForServerOf(*journal, "host=a", 10, &failure)),
              (std::vector<std::string>{IdOf(1), IdOf(4)}));
    EXPECT_EQ(WaitingForServer(*journal, "host=a", &failure), 2);
    // Attempts 1, 3 and 4 are counted. Attempt 2 is sent, and attempt 5 has no server to wait for.
    EXPECT_EQ(WaitingForServer(*journal, "", &failure), 3);  // for any server
    // An empty server means any server to the count above, but the list matches nothing with it,
    // not even attempt 5.
    EXPECT_THAT(WaitingForServerOf(*journal, "", 10, &failure), Optional(IsEmpty()));
    // Marking again is no failure.
    ASSERT_TRUE(journal->MarkSent({IdOf(1), IdOf(2), IdOf(4)}, &failure)) << failure;
    EXPECT_EQ(WaitingForServer(*journal, "host=a", &failure), 0);
}

TEST_F(JournalTest, KeepsARefusedResultApartAndSendsByEveryNameOfOneDatabase) {
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    std::string failure;
    // Attempts 1, 2 and 5 name host=a, 3 names host=a2 and 4 names host=b. That host=a and host=a2
    // are one database is told to the journal only further down.
    const std::string servers[] = {"host=a", "host=a", "host=a2", "host=b", "host=a"};
    for (int n = 1; n <= 5; ++n) {
        JournalAttempt attempt = AttemptOf(n);
        attempt.server = servers[n - 1];
        ASSERT_TRUE(journal->Begin(attempt, &failure)) << failure;
        ASSERT_TRUE(journal->Finish(ResultOf(n), &failure)) << failure;
    }
    // A refused result waits no more, and is listed with why.
    ASSERT_TRUE(journal->MarkRefused({{IdOf(1), "", "invalid byte sequence"}}, &failure))
        << failure;
    EXPECT_EQ(IdsOf(WaitingForServerOf(*journal, "host=a", 10, &failure)),
              (std::vector<std::string>{IdOf(2), IdOf(5)}));
    // Five results less the refused one, over all servers.
    EXPECT_EQ(WaitingForServer(*journal, "", &failure), 4);
    std::vector<JournalRefusal> refused;
    ASSERT_TRUE(journal->RefusedByServer(&refused, &failure)) << failure;
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].attemptId, IdOf(1));
    // The refusal was handed over with an empty server, so the name listed here comes from what
    // the attempt was begun with.
    EXPECT_EQ(refused[0].server, "host=a");
    EXPECT_EQ(refused[0].reason, "invalid byte sequence");

    // Two names found to be one database: each name's results go to it.
    ASSERT_TRUE(journal->NameServer("host=a", "d1", &failure)) << failure;
    // Knowing the database of a single name changes nothing yet: attempts 2 and 5 wait as before.
    EXPECT_EQ(WaitingForServer(*journal, "host=a", &failure), 2);
    ASSERT_TRUE(journal->NameServer("host=a2", "d1", &failure)) << failure;
    ASSERT_TRUE(journal->NameServer("host=b", "d2", &failure)) << failure;
    // Both names now lead to d1, so asking by either gives the results of both. They come in the
    // order of the results, with attempt 3 of host=a2 between 2 and 5 of host=a, and not grouped
    // by name.
    EXPECT_EQ(IdsOf(WaitingForServerOf(*journal, "host=a2", 10, &failure)),
              (std::vector<std::string>{IdOf(2), IdOf(3), IdOf(5)}));
    EXPECT_EQ(WaitingForServer(*journal, "host=a", &failure), 3);
    EXPECT_EQ(WaitingForServer(*journal, "host=b", &failure), 1);
    std::vector<ServerWaiting> waiting;
    ASSERT_TRUE(journal->WaitingByServer(&waiting, &failure)) << failure;
    // One row for each name, not for each database. So host=a counts 2 here, its own attempts 2
    // and 5, while WaitingForServer gives 3 for the same name because it adds the one of host=a2.
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0].server, "host=a");
    EXPECT_EQ(waiting[0].databaseId, "d1");
    EXPECT_EQ(waiting[0].count, 2);
    EXPECT_EQ(waiting[1].server, "host=a2");
    EXPECT_EQ(waiting[2].server, "host=b");
    EXPECT_EQ(waiting[2].count, 1);
}

TEST_F(JournalTest, FindsTheLastPassOfABoardWithTheSameImage) {
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    struct Attempt {
        std::string board, sha, outcome, station, time;
    };
    // The second row is the one to find for B-1 with ab12. It is newer than the first, and the
    // third, newer still, did not complete. The fourth gives B-2 a completed result, but with
    // another image.
    const Attempt attempts[] = {
        {"B-1", "ab12", "completed", "west", "2026-12-14T10:00:00+09:00"},
        {"B-1", "ab12", "completed", "", "2026-12-14T11:00:00+09:00"},  // named by its host
        {"B-1", "ab12", "line lost", "west", "2026-12-14T12:00:00+09:00"},
        {"B-2", "cd34", "completed", "west", "2026-12-14T13:00:00+09:00"},
    };
    int n = 0;
    for (const Attempt& a : attempts) {
        // The number serves for the ID; board and image are replaced by those of the case. The
        // expected time is that of the result's row, as the attempt keeps the unrelated time that
        // AttemptOf gave it.
        JournalAttempt attempt = AttemptOf(++n);
        attempt.boardId = a.board;
        attempt.imageSha256 = a.sha;
        std::string failure;
        ASSERT_TRUE(journal->Record(attempt,
                                    {attempt.attemptId,
                                     {{"time", a.time},
                                      {"host", "line3-a"},
                                      {"outcome", a.outcome},
                                      {"station", a.station}}},
                                    &failure))
            << failure;
    }
    std::string failure;
    std::optional<EarlierPass> pass;
    ASSERT_TRUE(journal->FindPass("B-1", "ab12", &pass, &failure)) << failure;
    ASSERT_TRUE(pass);
    // The row found has an empty station, so its host column stands in for the name.
    EXPECT_EQ(pass->station, "line3-a");
    EXPECT_EQ(pass->time, "2026-12-14T11:00:00+09:00");
    // pass still holds the board found before. A search without a match has to succeed and also
    // clear it, or the caller would take the old pass for this board's.
    for (const char* none : {"B-2" /* another image */, "B-3"}) {
        EXPECT_TRUE(journal->FindPass(none, "ab12", &pass, &failure)) << none;
        EXPECT_EQ(pass, std::nullopt) << none;
    }
    EXPECT_EQ(failure, "");
}

// What a station that starts again knows of each slot's board: the newest
// result of that slot, whichever program recorded it; a slot without one
// has none, which is no failure, while a journal that cannot say says so.
TEST_F(JournalTest, TellsTheLastResultOfASlotOrThatItHasNone) {
    std::string failure;
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    BeginAndFinish(*journal, 1);
    {
        // A second journal on the same file, closed before the question is asked: the answer must
        // come from the file and not from what the first journal wrote itself.
        std::unique_ptr<Journal> another = OpenJournal();
        ASSERT_NE(another, nullptr);
        BeginAndFinish(*another, 2);
    }
    // The newest result of all belongs to slot 2. A query that forgot the slot would give attempt
    // 3 below instead of attempt 2.
    JournalAttempt elsewhere = AttemptOf(3);
    elsewhere.slot = "slot 2";
    ASSERT_TRUE(journal->Record(elsewhere, ResultOf(3), &failure)) << failure;

    std::optional<JournalResult> last;
    ASSERT_TRUE(journal->LastResultOfSlot("slot 1", &last, &failure)) << failure;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->attemptId, IdOf(2));
    // An attempt outside a station names no slot, and its result is no slot's.
    for (const char* none : {"slot 3", ""}) {
        // last still holds the result of slot 1 when this first runs, so the call must empty it as
        // well as return true.
        EXPECT_TRUE(journal->LastResultOfSlot(none, &last, &failure)) << none;
        EXPECT_EQ(last, std::nullopt) << none;
    }
    EXPECT_EQ(failure, "");

    // Takes a table away under the open journal to make the next read fail. The failure has to be
    // told apart from a slot without results: the call returns false and gives a reason, though
    // last is empty in both cases.
    RunSql("DROP TABLE result_columns");
    EXPECT_FALSE(journal->LastResultOfSlot("slot 1", &last, &failure));
    EXPECT_EQ(last, std::nullopt);
    EXPECT_THAT(failure, StartsWith(path_ + ": cannot read the results"));
}

// Runs `read` on a list that holds a row beforehand; sets `*left` to how
// many rows it left there.
template <typename T, typename Read>
bool ReadIntoAFullList(const Read& read, std::size_t* left) {
    // The single row is a default-made one. If the read does not clear the list, the size reported
    // is at least 1. T is named by the caller, since it cannot be deduced from a generic lambda.
    std::vector<T> list(1);
    const bool done = read(&list);
    *left = list.size();
    return done;
}

// A list that the journal cannot read is no empty one: the read says so,
// and leaves no row of an earlier list behind.
TEST_F(JournalTest, AListItCannotReadIsAFailureAndNoRows) {
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    // There is a result to be read before its table goes, so an empty list afterwards can only
    // come from the failure.
    BeginAndFinish(*journal, 1);
    RunSql("DROP TABLE results");

    using Read = std::function<bool(std::size_t * left, std::string * failure)>;
    // The lists hold different types of rows. Each entry hides its own type behind one signature,
    // so that a single loop can check them. A new call that fills a list needs an entry here to be
    // held to the same rule.
    const std::pair<const char*, Read> reads[] = {
        {"interrupted",
         [&](std::size_t* left, std::string* failure) {
             return ReadIntoAFullList<JournalAttempt>(
                 [&](auto* taken) {
                     return journal->TakeInterrupted(InterruptedRowOf, taken, failure);
                 },
                 left);
         }},
        {"cut off",
         [&](std::size_t* left, std::string* failure) {
             return ReadIntoAFullList<JournalAttempt>(
                 [&](auto* attempts) { return journal->CutOffAttempts(attempts, failure); }, left);
         }},
        {"for the record",
         [&](std::size_t* left, std::string* failure) {
             return ReadIntoAFullList<JournalResult>(
                 [&](auto* waiting) {
                     return journal->WaitingForRecord("record.csv", waiting, failure);
                 },
                 left);
         }},
        {"for the server",
         [&](std::size_t* left, std::string* failure) {
             return ReadIntoAFullList<JournalResult>(
                 [&](auto* waiting) {
                     return journal->WaitingForServer("host=a", 10, waiting, failure);
                 },
                 left);
         }},
        {"refused",
         [&](std::size_t* left, std::string* failure) {
             return ReadIntoAFullList<JournalRefusal>(
                 [&](auto* refused) { return journal->RefusedByServer(refused, failure); }, left);
         }},
        {"by server",
         [&](std::size_t* left, std::string* failure) {
             return ReadIntoAFullList<ServerWaiting>(
                 [&](auto* servers) { return journal->WaitingByServer(servers, failure); }, left);
         }},
        {"last",
         [&](std::size_t* left, std::string* failure) {
             return ReadIntoAFullList<JournalResult>(
                 [&](auto* last) { return journal->LastResults(5, last, failure); }, left);
         }},
    };
    for (const auto& [what, read] : reads) {
        SCOPED_TRACE(what);
        std::string failure;
        // Starts at 1 so that the check for 0 cannot pass unless the read has really reported its
        // size.
        std::size_t left = 1;
        EXPECT_FALSE(read(&left, &failure));
        EXPECT_EQ(left, 0u);
        EXPECT_THAT(failure, StartsWith(path_ + ": "));
    }
}

TEST_F(JournalTest, MovesAJournalOfTheFirstLayoutOn) {
    {
        std::unique_ptr<Journal> first = OpenJournal();
        ASSERT_NE(first, nullptr);
        BeginAndFinish(*first, 1);
    }
    // Taken back to the first layout: no server for an attempt, nothing sent.
    sqlite3* db = nullptr;
    // Opened once the journal above is closed. The statements remove what later layouts added and
    // set user_version, the number SQLite keeps in the file for its application, back to 1.
    // Whatever a further layout adds has to be removed here too, or the file would claim to be
    // older than it is.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP INDEX attempts_of_board; ALTER TABLE attempts DROP COLUMN server; "
                           "ALTER TABLE attempts DROP COLUMN step; "
                           "ALTER TABLE attempts DROP COLUMN steps; "
                           "ALTER TABLE attempts DROP COLUMN sequence_id; "
                           "DROP TABLE sent; DROP TABLE refused; DROP TABLE servers; "
                           "PRAGMA user_version = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    // Opening brings the file up to the present layout. What follows uses a server, which the file
    // had no column for a moment ago, and then checks that the result from before the move is
    // still there.
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    JournalAttempt attempt = AttemptOf(2);
    attempt.server = "host=a";
    std::string failure;
    ASSERT_TRUE(journal->Begin(attempt, &failure)) << failure;
    ASSERT_TRUE(journal->Finish(ResultOf(2), &failure)) << failure;
    EXPECT_EQ(IdsOf(WaitingForServerOf(*journal, "host=a", 10, &failure)),
              std::vector<std::string>{IdOf(2)});
    EXPECT_EQ(LastResultsOf(*journal, 2, &failure),
              (std::vector<JournalResult>{ResultOf(2), ResultOf(1)}));
}

TEST_F(JournalTest, MovesAJournalOfTheSecondLayoutOn) {
    {
        std::unique_ptr<Journal> second = OpenJournal();
        ASSERT_NE(second, nullptr);
        JournalAttempt attempt = AttemptOf(1);
        attempt.server = "host=a";
        std::string failure;
        ASSERT_TRUE(second->Begin(attempt, &failure)) << failure;
        ASSERT_TRUE(second->Finish(ResultOf(1), &failure)) << failure;
    }
    // Taken back to the second layout: nothing refused, no server's database known.
    sqlite3* db = nullptr;
    // Only what came after the second layout is removed, so the attempt keeps its server and still
    // waits for it after the move.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP TABLE refused; DROP TABLE servers; "
                           "ALTER TABLE attempts DROP COLUMN step; "
                           "ALTER TABLE attempts DROP COLUMN steps; "
                           "ALTER TABLE attempts DROP COLUMN sequence_id; PRAGMA user_version = 2",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    std::string failure;
    {
        // Read as it is, it changes not.
        std::unique_ptr<Journal> reader = Journal::OpenToRead(path_, &failure);
        ASSERT_NE(reader, nullptr) << failure;
        // The file has neither a refused nor a servers table at this point, and a reader may not
        // add them. It still has to answer: one result waiting, no refusals, and one server in the
        // list.
        EXPECT_EQ(WaitingForServer(*reader, "host=a", &failure), 1) << failure;
        EXPECT_THAT(RefusedByServerOf(*reader, &failure), Optional(IsEmpty()));
        EXPECT_THAT(WaitingByServerOf(*reader, &failure), Optional(SizeIs(1))) << failure;
        EXPECT_EQ(failure, "");
    }
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(IdsOf(WaitingForServerOf(*journal, "host=a", 10, &failure)),
              std::vector<std::string>{IdOf(1)});
    // Both calls write what the old file had no table for, so they work only if opening the
    // journal to write has made those tables again. The refusal then takes the one waiting result
    // away.
    ASSERT_TRUE(journal->NameServer("host=a", "d1", &failure)) << failure;
    ASSERT_TRUE(journal->MarkRefused({{IdOf(1), "", "too long"}}, &failure)) << failure;
    EXPECT_EQ(WaitingForServer(*journal, "host=a", &failure), 0);
}

// An attempt of a journal made before the steps is of a pass of one image,
// read as it is or moved on; one begun after keeps its place in its board's
// pass.
TEST_F(JournalTest, MovesAJournalOfTheThirdLayoutOn) {
    std::string failure;
    {
        std::unique_ptr<Journal> third = OpenJournal();
        ASSERT_NE(third, nullptr);
        ASSERT_TRUE(third->Begin(AttemptOf(1), &failure)) << failure;  // and cut off
    }
    RunSql("ALTER TABLE attempts DROP COLUMN step; ALTER TABLE attempts DROP COLUMN steps; "
           "ALTER TABLE attempts DROP COLUMN sequence_id; PRAGMA user_version = 3");
    {
        std::unique_ptr<Journal> reader = Journal::OpenToRead(path_, &failure);
        ASSERT_NE(reader, nullptr) << failure;
        // The three columns are gone, so the attempt must come back with the values that a plain
        // AttemptOf has for them.
        EXPECT_EQ(CutOffAttemptsOf(*reader, &failure), std::vector{AttemptOf(1)}) << failure;
    }
    // Values other than those of a plain attempt, so that a column that was not kept, or not read
    // back, shows in the comparison.
    JournalAttempt stepped = AttemptOf(2);
    stepped.step = 2;
    stepped.steps = 3;
    stepped.sequenceId = IdOf(20);
    {
        std::unique_ptr<Journal> moved = OpenJournal();
        ASSERT_NE(moved, nullptr);
        ASSERT_TRUE(moved->Begin(stepped, &failure)) << failure;  // and cut off
    }
    std::unique_ptr<Journal> next = OpenJournal();
    ASSERT_NE(next, nullptr);
    // Attempt 1 was listed by the reader before and is listed again: CutOffAttempts only looks,
    // whereas TakeInterrupted gives an attempt away once.
    EXPECT_EQ(CutOffAttemptsOf(*next, &failure), (std::vector{AttemptOf(1), stepped})) << failure;
}

// A program that ended, however: its lock file removed as it closed, or
// left behind unlocked as by a crash.
TEST_F(JournalTest, TakesTheOpenAttemptsOfAProgramThatEndedOnlyOnce) {
    for (const bool lockFileLeft : {false, true}) {
        SCOPED_TRACE(lockFileLeft ? "lock file left" : "lock file gone");
        // Both rounds use the same IDs, so the second one needs an empty place to start from. The
        // journals of the first round are locals of the loop and are closed by now.
        std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
        std::unique_ptr<Journal> ended = OpenJournal();
        std::unique_ptr<Journal> taker = OpenJournal();
        ASSERT_NE(ended, nullptr);
        ASSERT_NE(taker, nullptr);
        std::string failure;
        // Attempts 1 and 2 stay open in the program that will end, 3 gets its result there, and 4
        // stays open in the taker. Only 1 and 2 may be taken later.
        ASSERT_TRUE(ended->Begin(AttemptOf(1), &failure)) << failure;
        ASSERT_TRUE(ended->Begin(AttemptOf(2), &failure)) << failure;
        BeginAndFinish(*ended, 3);
        ASSERT_TRUE(taker->Begin(AttemptOf(4), &failure)) << failure;

        // Still running: nothing of it is taken, nor the taker's own.
        EXPECT_THAT(TakeInterruptedOf(*taker, InterruptedRowOf, &failure), Optional(IsEmpty()))
            << failure;

        // Built while the journal still lives, as its program ID is part of the name of the lock
        // file.
        const std::string lockPath = path_ + ".programs/" + ended->ProgramId() + ".lock";
        ended.reset();
        ASSERT_FALSE(std::filesystem::exists(lockPath));
        // Written by a stream that holds no lock and closes at once. The file alone must not make
        // the ended program look as if it were running.
        if (lockFileLeft) std::ofstream(lockPath).put('\n');

        std::vector<JournalAttempt> given;
        std::vector<JournalAttempt> taken;
        ASSERT_TRUE(taker->TakeInterrupted(
            [&](const JournalAttempt& attempt) {
                given.push_back(attempt);
                return InterruptedRowOf(attempt);
            },
            &taken, &failure))
            << failure;
        EXPECT_EQ(taken, (std::vector<JournalAttempt>{AttemptOf(1), AttemptOf(2)}));
        // The callback must have seen the same attempts, in the same order, as the list returns.
        EXPECT_EQ(given, taken);
        // A taken attempt gets its result when it is taken. So 3, finished earlier, comes before 1
        // and 2, although it began after them.
        EXPECT_EQ(IdsOf(WaitingForRecordOf(*taker, "record.csv", &failure)),
                  (std::vector<std::string>{IdOf(3), IdOf(1), IdOf(2)}));
        EXPECT_THAT(
            LastResultsOf(*taker, 1, &failure),
            Optional(ElementsAre(Field(&JournalResult::row, InterruptedRowOf(AttemptOf(2))))));
        EXPECT_THAT(TakeInterruptedOf(*taker, InterruptedRowOf, &failure), Optional(IsEmpty()));
        // Gone in both rounds, so taking from an ended program also clears away a lock file that
        // it left.
        EXPECT_FALSE(std::filesystem::exists(lockPath));
    }
}

TEST_F(JournalTest, GivesEachInterruptedAttemptToOneOfTwoProgramsThatTakeAtOnce) {
    {
        std::unique_ptr<Journal> ended = OpenJournal();
        ASSERT_NE(ended, nullptr);
        std::string failure;
        for (int n = 1; n <= 20; ++n) ASSERT_TRUE(ended->Begin(AttemptOf(n), &failure)) << failure;
    }
    std::unique_ptr<Journal> first = OpenJournal();
    std::unique_ptr<Journal> second = OpenJournal();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each thread counts down and then waits for the other, so both calls start as close together
    // as can be arranged.
    std::latch start(2);
    std::vector<JournalAttempt> byFirst, bySecond;
    std::string firstFailure, secondFailure;
    std::thread other([&] {
        start.arrive_and_wait();
        second->TakeInterrupted(InterruptedRowOf, &bySecond, &secondFailure);
    });
    start.arrive_and_wait();
    first->TakeInterrupted(InterruptedRowOf, &byFirst, &firstFailure);
    // The second thread writes bySecond and secondFailure, so neither may be read before it has
    // ended.
    other.join();
    EXPECT_EQ(firstFailure, "");
    EXPECT_EQ(secondFailure, "");
    // One of them took all twenty, in one transaction; the other none.
    EXPECT_EQ(byFirst.size() + bySecond.size(), 20u);
    EXPECT_TRUE(byFirst.empty() || bySecond.empty());
    std::string failure;
    // Twenty results, not forty: no attempt was given a result by both programs.
    EXPECT_EQ(WaitingForRecord(*first, &failure), 20);
}

#ifndef _WIN32
TEST_F(JournalTest, TakesTheOpenAttemptOfAProcessKilledInTheMiddle) {
    // Carries one byte from the child once its attempt has begun, so that the parent does not look
    // before there is something to find.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child stays in this branch: it waits in pause until it is killed, or leaves by
        // _exit, which runs none of the parent's exit handlers and flushes none of its copied
        // buffers. It must not return into the test framework.
        std::string failure;
        std::unique_ptr<Journal> journal = Journal::Open(path_, &failure);
        const char told = journal && journal->Begin(AttemptOf(1), &failure) ? 'y' : 'n';
        if (write(ready[1], &told, 1) != 1) _exit(2);
        for (;;) pause();
    }
    // With the parent's copy of the writing end closed, the read below ends if the child dies
    // early, instead of waiting forever for a byte.
    close(ready[1]);
    char told = 0;
    ASSERT_EQ(read(ready[0], &told, 1), 1);
    close(ready[0]);
    std::unique_ptr<Journal> journal = OpenJournal();
    // From here to the kill, outcomes are only noted and are checked afterwards. An assertion that
    // left the test in between would leave the child waiting in pause for good.
    const bool begun = told == 'y';
    std::vector<JournalAttempt> whileAlive;
    std::string failure;
    const bool takenWhileAlive =
        journal && journal->TakeInterrupted(InterruptedRowOf, &whileAlive, &failure);
    // SIGKILL cannot be caught, so the child's journal is not closed and its attempt stays open.
    // Waiting for the child makes sure that the process, and with it any file lock it held, is
    // gone before the attempts are taken.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(begun);
    ASSERT_NE(journal, nullptr);
    EXPECT_TRUE(takenWhileAlive) << failure;
    EXPECT_THAT(whileAlive, IsEmpty());

    EXPECT_EQ(TakeInterruptedOf(*journal, InterruptedRowOf, &failure),
              std::vector<JournalAttempt>{AttemptOf(1)})
        << failure;
    EXPECT_THAT(TakeInterruptedOf(*journal, InterruptedRowOf, &failure), Optional(IsEmpty()));
    EXPECT_THAT(LastResultsOf(*journal, 1, &failure),
                Optional(ElementsAre(Field(&JournalResult::row, InterruptedRowOf(AttemptOf(1))))));
}

// Runs `child` in a process of its own, all of them at once; each one's
// failure, empty for those that did not fail.
std::vector<std::string> RunInProcessesAtOnce(int count,
                                              const std::function<std::string()>& child) {
    // Nothing is written to this pipe. The children block in a read on it, and that read ends for
    // all of them when the last writing end is closed.
    int go[2];
    EXPECT_EQ(pipe(go), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < count; ++i) {
        int told[2];
        EXPECT_EQ(pipe(told), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            // The child must drop its own copy of the writing end, or its read below would wait
            // for itself and not end.
            close(go[1]);
            close(told[0]);
            char start;
            // A result of 0 is the end of the pipe, which is the signal to start; an error ends
            // the child with status 2.
            if (read(go[0], &start, 1) != 0) _exit(2);
            // A check of the test framework made in this process would be lost to the parent, so
            // child has to return its failure as text, which goes back through the pipe.
            const std::string failure = child();
            const bool written =
                write(told[1], failure.data(), failure.size()) == ssize_t(failure.size());
            _exit(written ? 0 : 2);
        }
        // Only the child may keep the writing end; otherwise the parent would wait for the end of
        // the text even after the child is gone.
        close(told[1]);
        children.emplace_back(pid, told[0]);
    }
    close(go[0]);
    close(go[1]);  // all start as the pipe closes
    std::vector<std::string> failures;
    for (const auto& [pid, told] : children) {
        std::string failure;
        char buffer[512];
        // The text is read to its end before waitpid. The other way round, a child with more text
        // than the pipe holds would block in its write while the parent waits for it to exit.
        for (ssize_t got; (got = read(told, buffer, sizeof buffer)) > 0;)
            failure.append(buffer, got);
        close(told);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child that was ended by a signal or could not start or report has sent no usable text.
        // The words added here keep it from passing as an empty failure, which means success.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure += " (the process failed)";
        failures.push_back(failure);
    }
    return failures;
}

TEST_F(JournalTest, OpensAJournalThatOtherProgramsOpenAndCloseAtOnce) {
    // A fresh journal each round: the first programs turn it to the
    // write-ahead log while the others open it.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path =
            Utf8Of(scratch_.Path() / ("shared-" + std::to_string(round) + ".sqlite3"));
        const std::vector<std::string> failures = RunInProcessesAtOnce(6, [&] {
            std::string failure;
            // The journal is a local of the loop, so each process opens and closes the file three
            // times while the others do the same.
            for (int n = 0; n < 3; ++n) {
                const std::unique_ptr<Journal> journal = Journal::Open(path, &failure);
                // The process ID times ten leaves the last digit for n: process 1234 uses 12340,
                // 12341 and 12342, and no other process that runs at the time can use these.
                if (!journal || !journal->Begin(AttemptOf(getpid() * 10 + n), &failure) ||
                    !journal->Finish(ResultOf(getpid() * 10 + n), &failure)) {
                    return failure;
                }
            }
            return std::string();
        });
        EXPECT_EQ(failures, std::vector<std::string>(6)) << testing::PrintToString(failures);
    }
}

TEST_F(JournalTest, RemovesTheLocksOfKilledProgramsAndKeepsThoseOfRunningOnes) {
    // Starts a process that opens the journal and holds it open until it is killed. It returns
    // only after the child has told that the journal is open, so its lock file is there by then.
    // The children share one pipe, which works because they are started one after the other.
    const auto startProgram = [&](int* ready) {
        const pid_t child = fork();
        if (child == 0) {
            std::string failure;
            std::unique_ptr<Journal> journal = Journal::Open(path_, &failure);
            const char told = journal ? 'y' : 'n';
            if (write(ready[1], &told, 1) != 1) _exit(2);
            for (;;) pause();
        }
        char told = 0;
        EXPECT_EQ(read(ready[0], &told, 1), 1);
        EXPECT_EQ(told, 'y');
        return child;
    };
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t killed = startProgram(ready);
    const pid_t running = startProgram(ready);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    const std::filesystem::path locks = path_ + ".programs";
    const auto lockCount = [&] {
        return std::distance(std::filesystem::directory_iterator(locks),
                             std::filesystem::directory_iterator());
    };
    // The killed process had no chance to remove its lock file, so there are still two.
    EXPECT_EQ(lockCount(), 2);

    // Opening removes the killed program's lock file and adds this journal's own, so the count is
    // 2 again. The running one is killed only afterwards, so that it was alive while this journal
    // looked.
    std::unique_ptr<Journal> journal = OpenJournal();
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_NE(journal, nullptr);
    // The running one's and this one's.
    EXPECT_EQ(lockCount(), 2);
    EXPECT_TRUE(std::filesystem::exists(locks / (journal->ProgramId() + ".lock")));
    // Closing removes just its own lock file. That of the second program, killed meanwhile, is
    // left until another journal is opened; the next lines do so and close that one too, which
    // brings the count to 0.
    journal.reset();
    EXPECT_EQ(lockCount(), 1);
    OpenJournal().reset();
    EXPECT_EQ(lockCount(), 0);
}

TEST_F(JournalTest, IsReadAsAnotherUserWithoutFilesOfItsOwnBesideIt) {
    if (geteuid() != 0) GTEST_SKIP() << "reading as another user needs the rights to become one";
    // The number of the newest result. It grows each round, so the reader of the second round must
    // find what was written after the first one.
    int latest = 1;
    BeginAndFinish(*OpenJournal(), latest);
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    // Others may pass through the scratch folder to the journal's folder, but not list or change
    // it.
    std::filesystem::permissions(
        scratch_.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    // Read by a user that may not write the folder, then by one that may.
    for (const auto folderRights :
         {std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
          std::filesystem::perms::others_all}) {
        SCOPED_TRACE(static_cast<int>(folderRights));
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all | folderRights);
        // Taken while no journal is open. In the second round the reader would be allowed to make
        // files in the folder, so only this comparison shows that it makes none.
        const std::map<std::string, std::uintmax_t> before = FilesUnder(folder);
        // A process of its own, as one that has given up its user cannot take it back. The groups
        // go first and the user last, since after setuid the process no longer has the right to
        // change its groups.
        const std::vector<std::string> failures = RunInProcessesAtOnce(1, [&] {
            // Nobody, of no group of the journal's user.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                return std::string("cannot become nobody");
            }
            std::string failure;
            std::unique_ptr<Journal> reader = Journal::OpenToRead(path_, &failure);
            if (!reader) return failure;
            std::vector<JournalResult> last;
            if (!reader->LastResults(1, &last, &failure)) return "read " + failure;
            return last == std::vector<JournalResult>{ResultOf(latest)} ? std::string() : "read";
        });
        EXPECT_EQ(failures, std::vector<std::string>{""});
        EXPECT_EQ(FilesUnder(folder), before);
        // Its user's programs write it as before.
        std::unique_ptr<Journal> writer = OpenJournal();
        ASSERT_NE(writer, nullptr);
        BeginAndFinish(*writer, ++latest);
    }
}

TEST_F(JournalTest, KnowsItsProgramsAndRecordsUnderEveryName) {
    std::string failure;
    // Makes the file that the link below points to and closes it again.
    OpenJournal().reset();
    const std::filesystem::path link = scratch_.Path() / "link.sqlite3";
    std::filesystem::create_symlink(path_, link);
    std::filesystem::create_symlink(scratch_.Path() / "record.csv", scratch_.Path() / "link.csv");

    std::unique_ptr<Journal> byLink = Journal::Open(Utf8Of(link), &failure);
    ASSERT_NE(byLink, nullptr) << failure;
    JournalAttempt attempt = AttemptOf(1);
    attempt.recordPath = "link.csv";
    ASSERT_TRUE(byLink->Begin(attempt, &failure)) << failure;

    // The program writing through the link runs: its attempt is not taken.
    std::unique_ptr<Journal> byName = OpenJournal();
    // Opened by the plain name while the other journal writes through the link. If the running
    // programs were looked up by the name as given, this one would not find byLink among them and
    // would take its open attempt.
    ASSERT_NE(byName, nullptr);
    EXPECT_THAT(TakeInterruptedOf(*byName, InterruptedRowOf, &failure), Optional(IsEmpty()))
        << failure;
    ASSERT_TRUE(byLink->Finish(ResultOf(1), &failure)) << failure;
    EXPECT_EQ(IdsOf(WaitingForRecordOf(*byName, "record.csv", &failure)),
              std::vector<std::string>{IdOf(1)});
    // Marked through one name of the journal and of the record, then asked for through the other
    // name of both.
    ASSERT_TRUE(byName->MarkRecorded({IdOf(1)}, "record.csv", &failure)) << failure;
    EXPECT_THAT(WaitingForRecordOf(*byLink, "link.csv", &failure), Optional(IsEmpty()));
}
#endif

TEST_F(JournalTest, LetsTheThreadsOfOneProgramBeginAndFinishAtOnce) {
    std::unique_ptr<Journal> journal = OpenJournal();
    ASSERT_NE(journal, nullptr);
    constexpr int kThreads = 4, kEach = 25;
    // Made at full size before the threads start, and each thread writes only its own element, so
    // the strings need no lock.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Gives each thread its own range: thread 2 uses 50 to 74. No ID is used twice, so
                // a failure cannot be a refused repeat. The thread stops at its first failure to
                // keep the reason.
                const int n = t * kEach + i;
                if (!journal->Begin(AttemptOf(n), &failures[t]) ||
                    !journal->Finish(ResultOf(n), &failures[t])) {
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    std::string failure;
    EXPECT_EQ(WaitingForRecord(*journal, &failure), kThreads * kEach);
}

TEST_F(JournalTest, GivesUpAfterItsBusyWaitWhileAnotherProgramWrites) {
    // Short, so that the test does not sit through the usual wait before the journal gives up.
    std::unique_ptr<Journal> journal = OpenJournal(std::chrono::milliseconds(50));
    ASSERT_NE(journal, nullptr);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    // Takes SQLite's write lock at once, without waiting for a first statement that writes, and
    // holds it until the rollback below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::string failure;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(journal->Begin(AttemptOf(1), &failure));
    // Not a measure of the wait, only that it ended: a hang shows here
    // rather than as the test run's time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_THAT(failure, StartsWith(path_ + ": "));
    EXPECT_THAT(failure, HasSubstr("locked"));
    EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);  // reading is not held up

    // Frees the write lock. The same attempt can then begin, which also shows that the attempt
    // given up before left nothing of itself in the journal.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_TRUE(journal->Begin(AttemptOf(1), &failure)) << failure;
}

TEST_F(JournalTest, TellsWhyAJournalCannotBeOpened) {
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string opened;  // the path Open is given
        const char* reason;
    };
    // Each case puts something in the journal's place, opens the path it names and expects a part
    // of the reason. The path is kept for each case because one of them opens a file below another
    // file and not at path_.
    const Case cases[] = {
        {"a folder in its way", [&] { std::filesystem::create_directories(path_); }, path_,
         "cannot open it"},
        {"a file in its folder's way", [&] { std::ofstream(folder / "file") << "x"; },
         Utf8Of(folder / "file" / "journal.sqlite3"), "cannot make its folder"},
        {"no database", [&] { std::ofstream(path_) << std::string(4096, 'x'); }, path_,
         "not a database"},
        {"another program's database", [&] { RunSql("CREATE TABLE t (x)"); }, path_,
         "another program's"},
        {"a later version",
         [&] {
             // The journal returned is dropped at once, so it is closed before the version is
             // changed behind its back.
             Journal::Open(path_, nullptr);
             RunSql("PRAGMA user_version = 99");
         },
         path_, "later version"},
        // Found as it opens, not in the middle of a write.
        {"two damaged pages",
         [&] {
             std::string failure;
             ASSERT_TRUE(MakeDamagedJournal(path_, 200, &failure)) << failure;
         },
         path_, "damaged (*** in database main ***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away what the last case made. The folder is made again because the cases write
        // straight into it, and an output stream makes no folder.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make();
        std::string failure;
        EXPECT_EQ(Journal::Open(c.opened, &failure), nullptr);
        EXPECT_THAT(failure, StartsWith(c.opened + ": "));
        EXPECT_THAT(failure, HasSubstr(c.reason));
    }
}

TEST_F(JournalTest, IsReadOldestFirstBesideItsWriterWithoutAnythingMade) {
    std::string failure;
    {
        std::unique_ptr<Journal> writer = OpenJournal();
        ASSERT_NE(writer, nullptr);
        for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer->Begin(AttemptOf(n), &failure)) << failure;
        const JournalResult odd{IdOf(3), {{"message", "a, \"b\"\r\nc"}, {"operator", "Zoë 渡辺"}}};
        const JournalResult none{IdOf(1), {}};
        for (const JournalResult& result : {odd, ResultOf(2), none})
            ASSERT_TRUE(writer->Finish(result, &failure)) << failure;

        std::unique_ptr<Journal> reader = Journal::OpenToRead(path_, &failure);
        ASSERT_NE(reader, nullptr) << failure;
        // ReadResults gives the results in the order they came, as 3, 2, 1, which is the reverse
        // of LastResults.
        EXPECT_EQ(ReadAll(*reader), (std::vector<JournalResult>{odd, ResultOf(2), none}));
        // What the writer adds while it is open, the reader reads next.
        BeginAndFinish(*writer, 4);
        EXPECT_EQ(ReadAll(*reader).back(), ResultOf(4));
        // A reader does not count as a program that writes, so it has no ID.
        EXPECT_EQ(reader->ProgramId(), "");
        EXPECT_FALSE(reader->Begin(AttemptOf(5), &failure));
        EXPECT_THAT(failure, StartsWith(path_ + ": "));
        std::vector<JournalAttempt> taken;
        std::string takeFailure;
        // Only the list is checked: whatever the call returns, a reader may take nothing. The
        // writer's last result, checked next, must still be attempt 4's.
        reader->TakeInterrupted(InterruptedRowOf, &taken, &takeFailure);
        EXPECT_THAT(taken, IsEmpty());
        EXPECT_EQ(LastResultsOf(*writer, 1, &failure), std::vector<JournalResult>{ResultOf(4)});
    }
    // Alone, a reader leaves the folder as it found it: no lock, no
    // write-ahead log.
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    // Taken after writer and reader are both closed, so that files which exist only while they are
    // open do not blur the comparison.
    const std::map<std::string, std::uintmax_t> before = FilesUnder(folder);
    {
        std::unique_ptr<Journal> reader = Journal::OpenToRead(path_, &failure);
        ASSERT_NE(reader, nullptr) << failure;
        EXPECT_EQ(ReadAll(*reader).size(), 4u);
    }
    EXPECT_EQ(FilesUnder(folder), before);
}

TEST_F(JournalTest, TellsWhyAJournalCannotBeReadAndMakesNone) {
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    // In the case of the empty file the braces matter: with round brackets, the statement would
    // declare a local variable called path_ and make no file.
    const Case cases[] = {
        {"none there", [] {}, "no journal there"},
        {"a folder in its way", [&] { std::filesystem::create_directories(path_); },
         "cannot open it"},
        {"no database", [&] { std::ofstream(path_) << std::string(4096, 'x'); }, "not a database"},
        {"an empty file", [&] { std::ofstream{path_}; }, "an empty database"},
        {"another program's database", [&] { RunSql("CREATE TABLE t (x)"); }, "another program's"},
        {"a later version",
         [&] {
             Journal::Open(path_, nullptr);
             RunSql("PRAGMA user_version = 99");
         },
         "later version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make();
        // Taken after the case has set up its files, so that a difference can only come from the
        // attempt to read.
        const std::map<std::string, std::uintmax_t> before = FilesUnder(folder);
        std::string failure;
        EXPECT_EQ(Journal::OpenToRead(path_, &failure), nullptr);
        EXPECT_THAT(failure, StartsWith(path_ + ": "));
        EXPECT_THAT(failure, HasSubstr(c.reason));
        EXPECT_EQ(FilesUnder(folder), before);
    }
    // Not even its folder.
    std::filesystem::remove_all(folder);
    // Opening to write would make the missing folder. Opening to read must fail and leave it
    // missing.
    std::string failure;
    EXPECT_EQ(Journal::OpenToRead(path_, &failure), nullptr);
    EXPECT_THAT(failure, HasSubstr("no journal there"));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The environment variable `name` set to `value` (unset when nullopt) for the
// life of this, and as it was after.
class EnvironmentVariable {
  public:
    // The old value is copied before the new one is set, as the pointer from getenv need not stay
    // valid after that. was_ stays nullopt if the variable was not set, which is kept apart from
    // an empty value.
    EnvironmentVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* was = std::getenv(name)) was_ = was;
        Set(value);
    }
    // Objects that live in nested scopes are destroyed innermost first, so each puts back what it
    // found.
    ~EnvironmentVariable() { Set(was_); }

  private:
    void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // An empty value removes the variable on Windows, so unset and empty come to the same
        // there.
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
    std::optional<std::string> was_;
};

TEST(JournalDefaultPath, IsInTheUsersDataFolder) {
#ifdef _WIN32
    EnvironmentVariable local("LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local");
    EXPECT_EQ(Journal::DefaultPath(), "C:\\Users\\ana\\AppData\\Local\\kxb710\\journal.sqlite3");
#else
    struct Case {
        std::optional<std::string> dataHome;
        std::string expected;
    };
    // Only an absolute data folder is used. Unset, empty and relative ones all lead to the folder
    // below HOME.
    const Case cases[] = {
        {"/data/ana", "/data/ana/kxb710/journal.sqlite3"},
        {std::nullopt, "/home/ana/.local/share/kxb710/journal.sqlite3"},
        {"", "/home/ana/.local/share/kxb710/journal.sqlite3"},
        {"relative", "/home/ana/.local/share/kxb710/journal.sqlite3"},  // ignored, as XDG says
    };
    // Fixed for all cases, so the expected paths do not depend on who runs the tests.
    EnvironmentVariable home("HOME", "/home/ana");
    for (const Case& c : cases) {
        // Made anew for each case and restored at its end, so no value reaches the next case.
        EnvironmentVariable dataHome("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(Journal::DefaultPath(), c.expected) << c.dataHome.value_or("(unset)");
    }
#endif
}

}  // namespace
