// What keeps a program's results, opened as one: the attempts an ended
// program left, the journal's observer feeding the record, and the set-ups
// that cannot be kept.
#include "result_keeping.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "attempt_id.h"
#include "messages.h"
#include "scratch_directory.h"
#include "write_record.h"

namespace {

const std::string kSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Follows the events it is told, as a front would.
class HeardEvents final : public WriteObserver {
  public:
    void OnEvent(const WriteEvent& event) override { kinds.push_back(event.kind); }
    std::vector<WriteEvent::Kind> kinds;
};

class ResultKeepingTest : public ::testing::Test {
  protected:
    std::unique_ptr<ResultKeeping> Open(ResultPlaces places, std::string* refusal) {
        return ResultKeeping::Open(
            std::move(places), std::nullopt,
            [this](const std::string& w) { warnings_.push_back(w); }, refusal);
    }

    const ScratchDirectory scratch_;
    std::vector<std::string> warnings_;
};

TEST_F(ResultKeepingTest, OpeningRecordsEachAttemptThatAnEndedProgramLeftInTheMiddle) {
    const std::string attemptId = NewAttemptId();
    std::string failure;
    {
        const std::unique_ptr<Journal> ended = Journal::Open("journal.sqlite3", &failure);
        ASSERT_NE(ended, nullptr) << failure;
        ASSERT_TRUE(ended->Begin({attemptId, Iso8601(LocalTimeNow()), "", "/dev/ttyUSB0", "B-7",
                                  "image.k7d", kSha256, "Ana", "record.csv"},
                                 &failure))
            << failure;
    }

    std::string refusal;
    const std::unique_ptr<ResultKeeping> keeping =
        Open({"journal.sqlite3", "", "record.csv", "image.k7d", "line 3"}, &refusal);

    ASSERT_NE(keeping, nullptr) << refusal;
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("/dev/ttyUSB0"), std::string::npos) << warnings_[0];
    const std::string record = FileText("record.csv");
    EXPECT_NE(record.find(attemptId), std::string::npos) << record;
    EXPECT_NE(record.find(",interrupted,"), std::string::npos) << record;
    EXPECT_EQ(keeping->UnwrittenRows(), "");
}

// The journal's observer and the record share the journal: a completed
// attempt told through the one and recorded in the other is a pass that the
// next board of that ID and image finds, and no other image's.
TEST_F(ResultKeepingTest, AResultKeptThroughTheJournaledObserverIsAnEarlierPass) {
    std::string refusal;
    const std::unique_ptr<ResultKeeping> keeping =
        Open({"journal.sqlite3", "", "record.csv", "image.k7d", "line 3"}, &refusal);
    ASSERT_NE(keeping, nullptr) << refusal;
    HeardEvents front;
    const std::unique_ptr<AttemptJournal> journaled =
        keeping->Journaled(front, "", kSha256, "Ana", "B-7");

    EndedAttempt attempt;
    attempt.device = "/dev/ttyUSB0";
    attempt.outcome = WriteOutcome::Completed;
    attempt.attemptId = NewAttemptId();
    attempt.boardId = "B-7";
    journaled->OnEvent({.kind = WriteEvent::Kind::Begun,
                        .attemptId = attempt.attemptId,
                        .device = attempt.device});
    const RecordedRow row = keeping->Record().Add(attempt);
    keeping->TellResult(*journaled, attempt, row);

    EXPECT_TRUE(row);
    EXPECT_EQ(front.kinds, (std::vector{WriteEvent::Kind::Begun, WriteEvent::Kind::Result}));
    std::string notice;
    const std::optional<EarlierPass> pass = keeping->FindPass("B-7", kSha256, &notice);
    ASSERT_TRUE(pass) << notice;
    EXPECT_EQ(pass->station, "line 3");
    EXPECT_FALSE(keeping->FindPass("B-7", std::string(64, '0'), &notice)) << notice;
    EXPECT_EQ(keeping->ResultsWaitingForServer(), 0);
    EXPECT_EQ(warnings_, std::vector<std::string>{});
}

// Nothing is kept when a part cannot be opened: the user is told which, and
// no record is begun.
TEST_F(ResultKeepingTest, APartThatCannotBeOpenedRefusesTheWholeBeforeTheRecord) {
    std::ofstream("not-a-folder") << "a file";
    const struct {
        const char* what;
        ResultPlaces places;
        const char* refusalNames;
    } cases[] = {
        {"a journal in a file's place",
         {"not-a-folder/journal.sqlite3", "", "record.csv", "image.k7d", ""},
         "not-a-folder"},
        {"a server's text libpq cannot read",
         {"journal.sqlite3", "host='open", "record.csv", "image.k7d", ""},
         "--server"},
    };
    for (const auto& c : cases) {
        std::string refusal;
        EXPECT_EQ(Open(c.places, &refusal), nullptr) << c.what;
        EXPECT_NE(refusal.find(c.refusalNames), std::string::npos) << c.what << ": " << refusal;
        EXPECT_FALSE(std::filesystem::exists("record.csv")) << c.what;
    }
}

#ifndef _WIN32
// A hook whose status the system reaped (the writer ignores SIGCHLD) is
// warned of as one that exited with -1, as it always has been.
TEST(HookAfterResult, AHookWhoseStatusWasLostIsWarnedOfWithExitCodeMinusOne) {
    const std::string command = "sh -c \"exit 3\"";
    std::optional<HookAfterResult> hook;
    std::string refusal;
    ASSERT_TRUE(HookAfterResult::FromText(command, ".", kHookTimeLimit, &hook, &refusal))
        << refusal;
    const auto previous = signal(SIGCHLD, SIG_IGN);
    const HookReport report = hook->Run(EndedAttempt{}, RecordedRow{}, "");
    signal(SIGCHLD, previous);

    ASSERT_TRUE(report.warning);
    EXPECT_EQ(*report.warning, HookExitedWarning(command, -1));
    EXPECT_NE(report.warning->find(" ended with exit code -1;"), std::string::npos)
        << *report.warning;
}
#endif

}  // namespace
