// The command line against a PostgreSQL server of the tests' own: a write's
// result reaches the line's database, a report reads it back, and a server
// that cannot be reached is a warning for a write and exit code 9 for a
// report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "device_simulator.h"
#include "running_program.h"
#include "scratch_directory.h"
#include "test_postgres.h"
#include "write_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::milliseconds;

Finished RunKxb710(const std::vector<std::string>& arguments) {
    return RunningProgram(KXB710_PATH, arguments).Wait();
}

// Until `text` has been printed `count` times in all, or a guard against a
// hang passed.
bool AwaitPrinted(const std::function<std::string()>& soFar, const std::string& text,
                  int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string printed = soFar();
        int found = 0;
        for (std::size_t at = printed.find(text); at != std::string::npos;
             at = printed.find(text, at + 1)) {
            ++found;
        }
        if (found >= count) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

// A fresh folder, a database of the case's own, the image and a simulated
// device to write it to.
class LineServerCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteImageLines("image.k7d", 1000);
        std::string error;
        ASSERT_TRUE(device_.Open(&error)) << error;
        device_.Start();
    }

    const ScratchDirectory scratch_;
    const TestPostgres server_ = TestPostgres::Running();
    const std::string conninfo_ = server_.Conninfo(server_.NewDatabase());
    DeviceSimulator device_;
};

// A board that passed at one station is held back at another that shares
// the line's database, until the operator confirms its slot; meanwhile the
// station tells machines how many results wait for the server.
TEST_F(LineServerCommandLine, AStationHoldsBackABoardThatPassedElsewhereOnTheLine) {
    const Finished elsewhere =
        RunKxb710({"write", "--port", device_.SlavePath(), "--wake-limit", "200", "--quiet-period",
                   "50", "--journal", "elsewhere.sqlite3", "--station-name", "line3-west",
                   "--board-id", "KX7-000009", "--server", conninfo_, "image.k7d"});
    ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.err;

    const std::string slot = (scratch_.Path() / "slot").string();
    RunningProgram station(
        KXB710_PATH, {"station", "--port", slot, "--wake-limit", "200", "--quiet-period", "50",
                      "--settle", "0", "--debounce", "100", "--journal", "here.sqlite3",
                      "--require-board-id", "--server", conninfo_, "--json", "image.k7d"});
    const auto out = [&] { return station.OutSoFar(); };
    std::filesystem::create_symlink(device_.SlavePath(), slot);
    station.Type("KX7-000009\n");
    ASSERT_TRUE(AwaitPrinted(out, "\"already_written\"")) << station.OutSoFar();
    EXPECT_THAT(station.OutSoFar(), HasSubstr("KX7-000009 already written at line3-west on "));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(device_.WritesStarted(), 1) << "woken before the operator confirmed it";
    station.Type("1:\n");
    ASSERT_TRUE(AwaitPrinted(out, "\"type\":\"result\"")) << station.OutSoFar();
    station.Signal(SIGINT);
    const Finished ended = station.Wait();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_EQ(device_.WritesStarted(), 2);
    const std::vector<std::string> rows =
        TestPostgres::Lines(conninfo_, "SELECT station, board_id FROM kxb710_record ORDER BY received_at");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "line3-west|KX7-000009");
    EXPECT_THAT(rows[1], ::testing::EndsWith("|KX7-000009"));
}

TEST_F(LineServerCommandLine, AWritesResultReachesTheLinesDatabaseAndItsReport) {

    const Finished written =
        RunKxb710({"write", "--port", device_.SlavePath(), "--wake-limit", "200", "--quiet-period",
                   "50", "--journal", "journal.sqlite3", "--record", "record.csv", "--board-id",
                   "KX7-000001", "--server", conninfo_, "image.k7d"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_THAT(written.err, Not(HasSubstr("line's database")));
    EXPECT_EQ(TestPostgres::Lines(conninfo_, "SELECT board_id, outcome, exit_code FROM kxb710_record"),
              std::vector<std::string>{"KX7-000001|completed|0"});

    const Finished report = RunKxb710({"report", "--server", conninfo_});
    EXPECT_EQ(report.exitCode, 0) << report.err;
    const Finished fromRecord = RunKxb710({"report", "--record", "record.csv"});
    EXPECT_EQ(report.out, fromRecord.out);
}

// A database that no program has made the table in yet is an empty line
// record, not a server that cannot be reached.
TEST_F(LineServerCommandLine, AReportOfADatabaseNoResultHasReachedYetIsEmpty) {
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        std::vector<std::string> arguments{"report", "--server", conninfo_};
        arguments.insert(arguments.end(), form.begin(), form.end());
        const Finished report = RunKxb710(arguments);
        EXPECT_EQ(report.exitCode, 0) << report.err;
        EXPECT_THAT(report.err, HasSubstr(": no results have reached this database yet\n"));
        EXPECT_THAT(report.err, Not(HasSubstr("kxb710_record")));
        EXPECT_THAT(report.out, HasSubstr(form.empty() ? "\nTotal          0       0 "
                                                       : ",\"by\":\"none\",\"attempts\":0,"));
    }
}

TEST_F(LineServerCommandLine, AServerThatCannotBeReachedKeepsTheResultsAndFailsAReport) {
    const std::string nowhere =
        "postgresql://kxb:secret-word@127.0.0.1:1/line?gssencmode=disable";

    const Finished written =
        RunKxb710({"write", "--port", device_.SlavePath(), "--wake-limit", "200", "--quiet-period",
                   "50", "--journal", "journal.sqlite3", "--server", nowhere, "image.k7d"});
    EXPECT_EQ(written.exitCode, 0) << written.err;  // the board's result stands
    EXPECT_THAT(written.err, HasSubstr("The line's database does not take the results now"));
    EXPECT_THAT(written.err, HasSubstr("1 results stay in the journal"));
    EXPECT_THAT(written.err, Not(HasSubstr("secret-word")));
    const Finished journal = RunKxb710({"journal", "--journal", "journal.sqlite3"});
    EXPECT_THAT(journal.out, HasSubstr("Results waiting for the line's database: 1\n"));
    EXPECT_THAT(journal.out + journal.err, Not(HasSubstr("secret-word")));

    // The station tells machines how many results wait for the server.
    const std::string slot = (scratch_.Path() / "slot").string();
    RunningProgram station(
        KXB710_PATH, {"station", "--port", slot, "--wake-limit", "200", "--quiet-period", "50",
                      "--settle", "0", "--debounce", "100", "--journal", "journal.sqlite3",
                      "--server", nowhere, "--json", "image.k7d"});
    std::filesystem::create_symlink(device_.SlavePath(), slot);
    const auto out = [&] { return station.OutSoFar(); };
    ASSERT_TRUE(AwaitPrinted(out, "\"type\":\"result\"")) << station.OutSoFar();
    // Every user of the machine can read a running program's command line.
    const std::string commandLine = FileText("/proc/" + std::to_string(station.Pid()) + "/cmdline");
    EXPECT_THAT(commandLine, HasSubstr("postgresql://kxb:"));
    EXPECT_THAT(commandLine, Not(HasSubstr("secret-word")));
    // The write's result and the station's own.
    ASSERT_TRUE(AwaitPrinted(out, "\"rows_waiting\":2}"))
        << station.OutSoFar();
    station.Signal(SIGINT);
    const Finished stationEnded = station.Wait();
    EXPECT_EQ(stationEnded.exitCode, 0);
    EXPECT_THAT(stationEnded.out, HasSubstr("2 results stay in the journal"));
    EXPECT_THAT(stationEnded.out, Not(HasSubstr("secret-word")));

    const Finished report = RunKxb710({"report", "--server", nowhere});
    EXPECT_EQ(report.exitCode, 9);
    EXPECT_THAT(report.err, HasSubstr("127.0.0.1"));
    EXPECT_THAT(report.err, Not(HasSubstr("secret-word")));
    EXPECT_EQ(RunKxb710({"report", "--server", "host=x nosuchkey=1"}).exitCode, 9);
}

// A resolver that never answers for the server's name (preloaded into the
// program) holds up neither a station's already-written question nor a
// write's end: each ends by its bound, the results kept in the journal.
TEST_F(LineServerCommandLine, ANameThatNeverResolvesHoldsUpNoRun) {
    const std::string hanging = "host=db.hang.invalid dbname=line user=kxb gssencmode=disable";
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // The preloaded resolver comes before the sanitizer's runtime.
    const std::string sanitizerOptions =
        std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0";
    ASSERT_EQ(setenv("ASAN_OPTIONS", sanitizerOptions.c_str(), 1), 0);
    ASSERT_EQ(setenv("LD_PRELOAD", KXB_HANGING_RESOLVER, 1), 0);
    const Finished written =
        RunKxb710({"write", "--port", device_.SlavePath(), "--wake-limit", "200", "--quiet-period",
                   "50", "--journal", "journal.sqlite3", "--server", hanging, "image.k7d"});

    const std::string slot = (scratch_.Path() / "slot").string();
    RunningProgram station(
        KXB710_PATH, {"station", "--port", slot, "--wake-limit", "200", "--quiet-period", "50",
                      "--settle", "0", "--debounce", "100", "--journal", "journal.sqlite3",
                      "--require-board-id", "--server", hanging, "--json", "image.k7d"});
    unsetenv("LD_PRELOAD");
    sanitizer ? setenv("ASAN_OPTIONS", sanitizer, 1) : unsetenv("ASAN_OPTIONS");

    EXPECT_EQ(written.exitCode, 0) << written.err;  // -1: it hung past the guard
    EXPECT_THAT(written.err, HasSubstr("\"db.hang.invalid\" was not looked up in time"));
    EXPECT_THAT(written.err, HasSubstr("1 results stay in the journal"));

    const auto out = [&] { return station.OutSoFar(); };
    std::filesystem::create_symlink(device_.SlavePath(), slot);
    station.Type("KX7-000011\n");
    // The journal answers when the server's name is not looked up in time.
    ASSERT_TRUE(AwaitPrinted(out, "the journal's answer stands")) << station.OutSoFar();
    ASSERT_TRUE(AwaitPrinted(out, "\"type\":\"result\"")) << station.OutSoFar();
    station.Signal(SIGINT);
    const Finished ended = station.Wait();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_THAT(ended.out, HasSubstr("2 results stay in the journal"));
}

}  // namespace
