// A station's boards against the line's database of the tests' own
// PostgreSQL server: each store of a board's results, the record, the
// journal and the line's table, tells its pass through the images alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "device_simulator.h"
#include "journal.h"
#include "record_rows.h"
#include "scratch_directory.h"
#include "short_timings.h"
#include "station_run.h"
#include "test_postgres.h"
#include "write_test_support.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Tells when the slot's first board ended its pass.
class PassWatch final : public WriteObserver {
  public:
    void OnEvent(const WriteEvent&) override {}
    void OnSequenceEnded(const SequenceEnd& end) override {
        const std::lock_guard lock(mutex_);
        if (!end_) end_ = end;
        ended_.notify_all();
    }
    // The end of the first pass; nullopt when it never came (a guard
    // against a hang, never a measure).
    std::optional<SequenceEnd> Await() {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, 20s, [&] { return end_.has_value(); });
        return end_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<SequenceEnd> end_;
};

// "step|sequence_id" of each row `rows` gives, in order.
std::vector<std::string> StepsOf(RowSource& rows) {
    std::vector<std::string> steps;
    std::string failure;
    EXPECT_TRUE(rows.EachRow(
        [&](const AttemptRow& row, const RowPlace&) {
            steps.push_back(ColumnOf(row, "step") + "|" + ColumnOf(row, "sequence_id"));
            return true;
        },
        &failure))
        << failure;
    return steps;
}

TEST(StationLineTest, ATwoImageBoardsRowsCarryItsStepsAndOnePassInEveryStore) {
    const ScratchDirectory scratch;
    const TestPostgres server = TestPostgres::Running();
    const std::string conninfo = server.Conninfo(server.NewDatabase());
    WriteImageLines("dsp.k7d", 200);
    WriteImageLines("fpga.k7d", 1500);
    DeviceSimulator board;
    std::string error;
    ASSERT_TRUE(board.Open(&error)) << error;
    board.Start();
    const std::string slot = (scratch.Path() / "slot0").string();
    std::filesystem::create_symlink(board.SlavePath(), slot);
    const StationTimings timings{
        .lookAgain = 20ms, .roundsBeforeNoBoardNotice = 2, .settle = 0ms, .debounce = 100ms};
    std::vector<std::string> warnings;  // on the run's thread, read once it ended
    StationRun run(StationSetUp{{slot},
                                {{"dsp.k7d", {}}, {"fpga.k7d", {}}},
                                "record.csv",
                                ShortLoaderTimings(200, 200, 50),
                                timings,
                                {},
                                {},
                                "journal.sqlite3",
                                conninfo},
                   StationRun::Names::Slots,
                   [&](const std::string& warning) { warnings.push_back(warning); });
    ASSERT_FALSE(run.Refusal());
    WrittenBoards memory;
    PassWatch watch;
    std::thread running([&] { run.RunStation({&watch}, memory); });
    const std::optional<SequenceEnd> end = watch.Await();
    run.Stop();
    running.join();  // its results sent to the server as the run ended

    ASSERT_TRUE(end) << "the board's pass never ended";
    EXPECT_TRUE(end->passed);
    EXPECT_THAT(warnings, ::testing::IsEmpty());
    const std::string first = "1/2|" + end->sequenceId;
    const std::string second = "2/2|" + end->sequenceId;
    RecordFileRows record("record.csv");
    EXPECT_THAT(StepsOf(record), ElementsAre(first, second));
    std::string failure;
    const std::unique_ptr<Journal> journal = Journal::OpenToRead("journal.sqlite3", &failure);
    ASSERT_NE(journal, nullptr) << failure;
    JournalRows results(*journal);
    EXPECT_THAT(StepsOf(results), ElementsAre(first, second));
    EXPECT_THAT(TestPostgres::Lines(conninfo, "SELECT step || '|' || sequence_id FROM "
                                              "kxb710_record ORDER BY step"),
                ElementsAre(first, second));
}

}  // namespace
