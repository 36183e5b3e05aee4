/*
 * Runs the line sender against real PostgreSQL servers and checks that each journalled result
 * reaches its database once, through outages, refusals and several senders at a time. A test
 * writes attempts to a journal under a server name, starts a sender on that journal and calls
 * Drain, which returns how many results are still unsent when it ends. It then compares the rows
 * in the server's table, what the journal still holds and what the sender reported through
 * Changes. Attempt IDs are built from running numbers, so the expected rows can be written down as
 * plain counts.
 */
#include "line_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "journal_counts.h"
#include "line_database.h"
#include "scratch_directory.h"
#include "test_postgres.h"

namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::SizeIs;

// Pads the number to the twelve digits of a UUID's last group: 11 ends in 000000000011. The fixed
// width makes text order equal number order, which the tests that sort IDs before comparing rely
// on.
std::string IdOf(int n) {
    std::string number = std::to_string(n);
    return "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
}

// The server's name of `conninfo`, as a station keeps it in the journal.
std::string NameOf(const std::string& conninfo) {
    std::string name;
    std::string failure;
    EXPECT_TRUE(ServerName(conninfo, &name, &failure)) << failure;
    return name;
}

// Short waits, so that a test sees several tries in a moment.
LineSenderTimings Quick() {
    // With a batch of 3, seven results need at least three batches (3, 3 and 1), so even small
    // tests cross a batch boundary.
    LineSenderTimings timings;
    timings.connectWait = milliseconds(2000);
    timings.statementWait = milliseconds(5000);
    timings.firstRetry = milliseconds(20);
    timings.longestRetry = milliseconds(200);
    timings.lookAgain = milliseconds(50);
    timings.batch = 3;
    return timings;
}

// What the sender told, as it told it.
class Changes {
  public:
    std::function<void(const LineSenderChange&)> Report() {
        // The callback holds a pointer to this object, so a Changes must outlive the sender it is
        // given to; the tests declare it first.
        return [this](const LineSenderChange& change) {
            std::lock_guard lock(mutex_);
            seen_.push_back(change);
        };
    }
    std::vector<LineSenderChange> Seen() {
        // Returns a copy made under the lock, so a test can look through it while the sender goes
        // on reporting.
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<LineSenderChange> seen_;
};

class LineSenderTest : public ::testing::Test {
  protected:
    // Must stay above journal_: members are built in this order, and the journal opens a relative
    // path as it is initialised.
    ScratchDirectory scratch_;
    std::unique_ptr<Journal> journal_ = OpenJournal();
    // Runs on across calls within a test, so no ID repeats: AddResults(7) then AddResults(2) makes
    // 1 to 7, then 8 and 9.
    int next_ = 1;

    static std::unique_ptr<Journal> OpenJournal() {
        std::string failure;
        auto journal = Journal::Open("journal.sqlite3", &failure);
        EXPECT_NE(journal, nullptr) << failure;
        return journal;
    }

    // `count` attempts of one board each, with their results, for `server`;
    // its operator's name as given.
    void AddResults(int count, const std::string& server, const std::string& operatorName = "Ana") {
        for (int i = 0; i < count; ++i, ++next_) {
            const std::string id = IdOf(next_);
            std::string failure;
            // The attempt's operator is fixed; operatorName goes only into the result below, so an
            // unusual name affects the result alone.
            JournalAttempt attempt{id, "2026-12-14T10:15:30+09:00", "1", "/dev/ttyUSB0",
                                   "B-" + std::to_string(next_), "fw.k7d", "ab12", "Ana", ""};
            attempt.server = server;
            ASSERT_TRUE(journal_->Begin(attempt, &failure)) << failure;
            ASSERT_TRUE(journal_->Finish({id,
                                          {{"time", "2026-12-14T10:15:30+09:00"},
                                           {"outcome", "completed"},
                                           {"attempt_id", id},
                                           {"board_id", attempt.boardId},
                                           {"operator", operatorName}}},
                                         &failure))
                << failure;
        }
    }

  public:
    // The attempt IDs in the table, in the order the server received them.
    static std::vector<std::string> Received(const std::string& conninfo) {
        // Public because a test outside this fixture calls it too. Rows with the same received_at
        // come in ID order, so the arrival order shows only between different times.
        return TestPostgres::Lines(
            conninfo, "SELECT attempt_id::text FROM kxb710_record ORDER BY received_at, attempt_id");
    }

  protected:
    static std::vector<std::string> IdsUpTo(int last) {
        std::vector<std::string> ids;
        for (int n = 1; n <= last; ++n) ids.push_back(IdOf(n));
        return ids;
    }
};

TEST_F(LineSenderTest, SendsEachResultOnceInTheOrderItCameAndOnlyToItsServer) {
    TestPostgres server = TestPostgres::Running();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    const std::string name = NameOf(conninfo);
    AddResults(7, name);
    AddResults(2, "host=elsewhere dbname=other user=kxb");
    AddResults(1, "");

    Changes changes;
    LineSender sender(*journal_, conninfo, name, changes.Report(), Quick());
    // Zero although results 8 to 10 remain in the journal: Drain does not count those of another
    // server or of none.
    EXPECT_EQ(sender.Drain(milliseconds(20000)), 0);
    EXPECT_EQ(Received(conninfo), IdsUpTo(7));
    std::string failure;
    EXPECT_EQ(WaitingForServer(*journal_, name, &failure), 0);
    // An empty name counts over all servers, but only results meant for one: 8 and 9 count, 10
    // with its empty server does not.
    EXPECT_EQ(WaitingForServer(*journal_, "", &failure), 2);  // the other server's
    EXPECT_TRUE(changes.Seen().empty());                 // nothing ever stopped

    AddResults(2, name);  // 11 and 12
    sender.Nudge();
    EXPECT_EQ(sender.Drain(milliseconds(20000)), 0);
    // Numbers 8 to 10 went to the other server and to none, so the list jumps from 7 to 11.
    std::vector<std::string> expected = IdsUpTo(7);
    expected.insert(expected.end(), {IdOf(11), IdOf(12)});
    EXPECT_EQ(Received(conninfo), expected);
}

TEST_F(LineSenderTest, KeepsResultsWhileTheServerIsDownAndSendsThemOnceItIsBack) {
    // This test stops and restarts its server, hence Own() and not the Running() of tests that
    // leave it up.
    TestPostgres server = TestPostgres::Own();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    const std::string name = NameOf(conninfo);
    server.Stop();
    AddResults(4, name);

    Changes changes;
    LineSender sender(*journal_, conninfo, name, changes.Report(), Quick());
    // Running out of time loses nothing and does not end the sender: all 4 are still counted, and
    // the same sender is drained again below.
    EXPECT_EQ(sender.Drain(milliseconds(300)), 4);
    ASSERT_FALSE(changes.Seen().empty());
    EXPECT_FALSE(changes.Seen()[0].sending);
    EXPECT_THAT(changes.Seen()[0].reason, HasSubstr("127.0.0.1"));
    EXPECT_EQ(changes.Seen()[0].waiting, 4);

    AddResults(3, name);  // boards go on while the server is down
    server.Start();
    EXPECT_EQ(sender.Drain(milliseconds(20000)), 0);
    EXPECT_EQ(Received(conninfo), IdsUpTo(7));
    // One change for the stop and one for the recovery. The retries start at 20 ms, so several fit
    // into the outage, yet repeated failures are not reported again.
    ASSERT_EQ(changes.Seen().size(), 2u);
    EXPECT_TRUE(changes.Seen()[1].sending);
}

TEST_F(LineSenderTest, LosesAndDoublesNothingWhenTheServerIsKilledWhileResultsAreInFlight) {
    TestPostgres server = TestPostgres::Own();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    const std::string name = NameOf(conninfo);

    LineSender sender(*journal_, conninfo, name, [](const LineSenderChange&) {}, Quick());
    // Each round adds 20 results before the stop and 5 while the server is down: three rounds make
    // the 75 expected below.
    for (int round = 0; round < 3; ++round) {
        AddResults(20, name);
        sender.Nudge();
        std::this_thread::sleep_for(milliseconds(30));
        // PostgreSQL's immediate mode ends without a clean shutdown, so a connection may break
        // before the sender learns whether its batch was stored. It must send again without making
        // a second row.
        server.Stop("immediate");
        AddResults(5, name);
        server.Start();
    }
    EXPECT_EQ(sender.Drain(milliseconds(30000)), 0);
    std::vector<std::string> received = Received(conninfo);
    // Counted apart from the comparison, so that a wrong total shows as a plain number beside the
    // long list of IDs.
    const int rows = static_cast<int>(received.size());
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, IdsUpTo(75));
    EXPECT_EQ(rows, 75);
}

// Two stations and a write, each with its own journal, sending to one
// server at once: every result arrives once.
TEST(LineSenders, OfSeveralProgramsSendToOneServerAtOnce) {
    ScratchDirectory scratch;
    TestPostgres server = TestPostgres::Running();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    const std::string name = NameOf(conninfo);
    constexpr int kPrograms = 3, kResults = 40;
    std::vector<std::thread> programs;
    std::atomic<int> left = 0;
    for (int program = 0; program < kPrograms; ++program) {
        // The program number is captured by value because the loop changes it while threads start;
        // the rest is shared by reference and must live until the joins.
        programs.emplace_back([&, program] {
            std::string failure;
            auto journal = Journal::Open("journal-" + std::to_string(program) + ".sqlite3", &failure);
            // A failed ASSERT here leaves only this thread's lambda. The other programs go on, and
            // the missing rows show in the final comparison.
            ASSERT_NE(journal, nullptr) << failure;
            LineSender sender(*journal, conninfo, name, [](const LineSenderChange&) {}, Quick());
            for (int n = 1; n <= kResults; ++n) {
                // Gives each program its own range: 1 to 40, 1001 to 1040 and 2001 to 2040. The
                // ranges stay apart only while kResults is below 1000.
                const std::string id = IdOf(program * 1000 + n);
                JournalAttempt attempt{id, "2026-12-14T10:15:30+09:00", "1", "/dev/ttyUSB0",
                                       "B", "fw.k7d", "ab12", "Ana", ""};
                attempt.server = name;
                ASSERT_TRUE(journal->Begin(attempt, &failure)) << failure;
                ASSERT_TRUE(journal->Finish(
                    {id, {{"time", "2026-12-14T10:15:30+09:00"}, {"attempt_id", id}}}, &failure))
                    << failure;
                sender.Nudge();
            }
            // An empty optional means the count itself failed. It is reported here, since
            // value_or(0) would otherwise make it look like a full drain.
            const std::optional<int> drained = sender.Drain(milliseconds(20000));
            EXPECT_TRUE(drained.has_value()) << "the journal could not count";
            left += drained.value_or(0);
        });
    }
    // Joining first makes the sum in left final and every sender finished before the table is
    // read.
    for (std::thread& program : programs) program.join();
    EXPECT_EQ(left, 0);
    std::vector<std::string> received = LineSenderTest::Received(conninfo);
    const int rows = static_cast<int>(received.size());
    // Arrival order between programs is up to chance, so both lists are sorted; a doubled row
    // would still make them differ.
    std::sort(received.begin(), received.end());
    std::vector<std::string> expected;
    for (int program = 0; program < kPrograms; ++program) {
        for (int n = 1; n <= kResults; ++n) expected.push_back(IdOf(program * 1000 + n));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(rows, kPrograms * kResults);
}

TEST_F(LineSenderTest, AResultTheServerRefusesHoldsUpNoneAfterItAndIsToldOnce) {
    TestPostgres server = TestPostgres::Running();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    const std::string name = NameOf(conninfo);
    AddResults(1, name);
    // The byte 0xFF never occurs in valid UTF-8, so the server rejects this result's text. Results
    // 1 and 3 share its batch and must arrive all the same.
    AddResults(1, name, "op\xff");  // in the first batch of three
    AddResults(3, name);

    Changes changes;
    LineSender sender(*journal_, conninfo, name, changes.Report(), Quick());
    // A refused result no longer counts as waiting; otherwise this would run to its time limit and
    // return 1.
    EXPECT_EQ(sender.Drain(milliseconds(20000)), 0);
    EXPECT_EQ(Received(conninfo), (std::vector<std::string>{IdOf(1), IdOf(3), IdOf(4), IdOf(5)}));
    AddResults(1, name);
    sender.Nudge();
    EXPECT_EQ(sender.Drain(milliseconds(20000)), 0);
    EXPECT_EQ(Received(conninfo).back(), IdOf(6));

    // Checked after the second drain, so it also shows that sending result 6 did not bring up the
    // refusal of result 2 again.
    ASSERT_EQ(changes.Seen().size(), 1u);
    ASSERT_TRUE(changes.Seen()[0].refused);
    EXPECT_EQ(changes.Seen()[0].refused->attemptId, IdOf(2));
    EXPECT_THAT(changes.Seen()[0].refused->reason, HasSubstr("invalid byte sequence"));
    std::string failure;
    std::vector<JournalRefusal> refused;
    ASSERT_TRUE(journal_->RefusedByServer(&refused, &failure)) << failure;
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].server, name);
}

// Results kept for another name of the same database go with the next run
// under any name; those for another database stay, with which it is.
TEST_F(LineSenderTest, SendsTheResultsOfEveryNameOfItsDatabase) {
    TestPostgres server = TestPostgres::Running();
    const std::string database = server.NewDatabase();
    const std::string conninfo = server.Conninfo(database);
    const std::string otherDatabase = server.NewDatabase();
    std::string byLocalhost = conninfo;
    byLocalhost.replace(byLocalhost.find("127.0.0.1"), 9, "localhost");
    const std::string name = NameOf(conninfo);
    const std::string otherName = NameOf(byLocalhost);
    const std::string elsewhere = NameOf(server.Conninfo(otherDatabase));
    ASSERT_NE(name, otherName);
    // Results 1 and 2 are kept under the other name, 3 is for the other database and 4 is under
    // the sender's own name.
    AddResults(2, otherName);  // while the server was down
    AddResults(1, elsewhere);
    AddResults(1, name);

    Changes changes;
    {
        LineSender sender(*journal_, conninfo, name, changes.Report(), Quick());
        EXPECT_EQ(sender.Drain(milliseconds(20000)), 0);
    }
    // Its own first.
    EXPECT_EQ(Received(conninfo), (std::vector<std::string>{IdOf(4), IdOf(1), IdOf(2)}));
    std::string failure;
    // Counted over all servers: only result 3, for the other database, is left.
    EXPECT_EQ(WaitingForServer(*journal_, "", &failure), 1);
    std::vector<ServerWaiting> waiting;
    ASSERT_TRUE(journal_->WaitingByServer(&waiting, &failure)) << failure;
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].server, elsewhere);
    EXPECT_THAT(waiting[0].databaseId, ::testing::SizeIs(32));
    EXPECT_TRUE(changes.Seen().empty());
}

TEST_F(LineSenderTest, KeepsTheResultsWhenTheServerRefusesTheRole) {
    TestPostgres server = TestPostgres::Running();
    // NameOf drops the password, so the journal's server name stays the same when only the
    // password is changed.
    const std::string conninfo =
        server.Conninfo(server.NewDatabase(), "kxb_secret") + " password=wrong-password";
    const std::string name = NameOf(conninfo);
    EXPECT_THAT(name, ::testing::Not(HasSubstr("password")));
    AddResults(2, name);

    Changes changes;
    {
        // The inner block destroys this sender before a second one is started on the same journal.
        LineSender sender(*journal_, conninfo, name, changes.Report(), Quick());
        EXPECT_EQ(sender.Drain(milliseconds(300)), 2);
    }
    ASSERT_FALSE(changes.Seen().empty());
    EXPECT_THAT(changes.Seen()[0].reason, HasSubstr("password authentication failed"));
    std::string failure;
    // Optional also fails on an empty optional, so a journal that could not be read is not taken
    // for one without results.
    EXPECT_THAT(WaitingForServerOf(*journal_, name, 10, &failure), Optional(SizeIs(2)));

    // The right password sends them.
    const std::string right =
        server.Conninfo(server.NewDatabase(), "kxb_secret") + " password=right-password";
    // The connection string leads to a second new database while name is still the first one's:
    // results are picked by the name given and sent over the connection given.
    LineSender sender(*journal_, right, name, changes.Report(), Quick());
    EXPECT_EQ(sender.Drain(milliseconds(20000)), 0);
    EXPECT_EQ(Received(right), IdsUpTo(2));
}

}  // namespace
