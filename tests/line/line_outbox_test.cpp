/*
 * Checks that a line outbox still answers from the station's own journal when the server knows
 * nothing of a board or cannot be reached. The fixture opens a journal, AddPass writes a finished
 * attempt to it, and only then does a test open the outbox on that journal and ask FindPass about
 * a board and an image. The returned pass tells what was found; the separate notice tells whether
 * asking the server failed.
 */
#include "line_outbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hanging_resolver.h"
#include "pg_connection.h"
#include "scratch_directory.h"
#include "test_postgres.h"

namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

class LineOutboxTest : public ::testing::Test {
  protected:
    // Declared before journal_, so it exists when the journal opens its relative path and is
    // destroyed after the journal.
    ScratchDirectory scratch_;
    std::unique_ptr<Journal> journal_ = OpenJournal();

    static std::unique_ptr<Journal> OpenJournal() {
        std::string failure;
        auto journal = Journal::Open("journal.sqlite3", &failure);
        EXPECT_NE(journal, nullptr) << failure;
        return journal;
    }

    // Board `boardId` passed at this station with the image "ab12"; its
    // result is for `server` (empty: none).
    void AddPass(const std::string& boardId, const std::string& server) {
        // The board's last two characters complete the UUID: "KX7-007201" gives one ending in
        // 000000000001. Boards of one test must differ in those two, or their attempts share an
        // ID.
        const std::string id =
            "00000000-0000-4000-8000-0000000000" + boardId.substr(boardId.size() - 2);
        JournalAttempt attempt{
            id, "2026-12-14T10:15:30+09:00", "1", "/dev/ttyUSB0", boardId, "fw.k7d", "ab12", "Ana",
            ""};
        attempt.server = server;
        std::string failure;
        ASSERT_TRUE(journal_->Begin(attempt, &failure)) << failure;
        ASSERT_TRUE(journal_->Finish({id,
                                      {{"time", "2026-12-14T10:15:30+09:00"},
                                       {"outcome", "completed"},
                                       {"attempt_id", id},
                                       {"board_id", boardId},
                                       {"station", "line3-west"}}},
                                     &failure))
            << failure;
    }

    static LineSenderTimings Quick() {
        LineSenderTimings timings;
        timings.connectWait = milliseconds(200);
        timings.firstRetry = milliseconds(20);
        timings.longestRetry = milliseconds(200);
        return timings;
    }

    std::unique_ptr<LineOutbox> Open(const std::string& conninfo) {
        std::string refusal;
        auto outbox = LineOutbox::Open(
            *journal_, conninfo, [](const std::string&) {}, &refusal, Quick());
        EXPECT_NE(outbox, nullptr) << refusal;
        return outbox;
    }
};

TEST_F(LineOutboxTest, TheServersNoLeavesTheStationsOwnPassStanding) {
    TestPostgres server = TestPostgres::Running();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    AddPass("KX7-007201", "");
    auto outbox = Open(conninfo);
    std::string notice;
    const auto pass = outbox->FindPass("KX7-007201", "ab12", &notice, milliseconds(10000));
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->station, "line3-west");
    EXPECT_EQ(notice, "");
    // A board in neither the journal nor the new database gives no pass, and the notice stays
    // empty: not found is an answer, not a failure to ask.
    EXPECT_EQ(outbox->FindPass("KX7-007202", "ab12", &notice, milliseconds(10000)), std::nullopt);
    EXPECT_EQ(notice, "");
}

// The system's resolver cannot be bounded: a name that never resolves holds
// up neither the already-written question nor the run's end.
TEST_F(LineOutboxTest, ANameThatNeverResolvesHoldsUpNoBound) {
    HangingNames hanging;
    const std::string conninfo = "host=db.hang.invalid dbname=line user=kxb gssencmode=disable";
    std::string failure;
    EXPECT_EQ(PgConnection::Connect(conninfo, PgDeadline::In(milliseconds(50)), &failure), nullptr);
    EXPECT_EQ(failure, "the name of the server \"db.hang.invalid\" was not looked up in time");
    // Already set when the call starts, so the ten-minute deadline is not what ends it; the
    // failure text must name the stop.
    std::atomic<bool> stop = true;
    EXPECT_EQ(
        PgConnection::Connect(conninfo, PgDeadline::In(milliseconds(600000), &stop), &failure),
        nullptr);
    EXPECT_EQ(failure, "stopped while connecting");

    std::string name;
    ASSERT_TRUE(ServerName(conninfo, &name, &failure)) << failure;
    AddPass("KX7-007200", name);
    auto outbox = Open(conninfo);
    std::string notice;
    // The pass comes back from the journal although the 100 ms went on the name lookup; the notice
    // carries that reason.
    const auto pass = outbox->FindPass("KX7-007200", "ab12", &notice, milliseconds(100));
    ASSERT_TRUE(pass);
    EXPECT_THAT(notice, HasSubstr("was not looked up in time"));
    // Nothing could be sent, so the result must still be counted as waiting once Finish returns.
    outbox->Finish(milliseconds(600000));
    EXPECT_EQ(outbox->Waiting(), 1);
    hanging.AwaitHeld(3);
}

}  // namespace
