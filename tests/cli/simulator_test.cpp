// kxb710-sim end to end: the paths it prints, the summaries of what kxb710
// wrote into each of its devices, and its exit status; boards put in and
// taken out of its slots.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "running_program.h"
#include "sha256.h"
#include "write_test_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The simulator with its output in "simN-out.txt", its paths once printed.
// N counts the simulators of the test program, so that a simulator's paths
// are never read from the file of one before it while the new one starts.
class Simulator {
  public:
    Simulator(std::vector<std::string> arguments, std::size_t devices)
        : program_(KXB710_SIM_PATH, std::move(arguments),
                   "sim" + std::to_string(++started_) + "-") {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (paths_.size() < devices && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            const std::string out = program_.OutSoFar();
            paths_ = Lines(out.substr(0, out.rfind('\n') + 1));
        }
        paths_.resize(devices);
    }

    const std::vector<std::string>& Paths() const { return paths_; }
    RunningProgram& Program() { return program_; }

  private:
    static inline int started_ = 0;
    RunningProgram program_;
    std::vector<std::string> paths_;
};

// Writes `image` into `port`; kxb710's exit code.
int Write(const std::string& port, const std::string& wakeLimitMs = "200",
          const std::string& image = "image.k7d") {
    return RunningProgram(KXB710_PATH, {"write", "--port", port, "--wake-limit", wakeLimitMs,
                                        "--ack-timeout", "0.2", "--quiet-period", "50", image})
        .Wait()
        .exitCode;
}

// How the simulator names an image its device holds: the first digits of
// the SHA-256 of its padded bytes.
std::string HeldName(const std::string& path) {
    FirmwareImage image;
    std::FILE* file = OpenImageFile(path);
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return "";
    EXPECT_TRUE(ReadImageFile(file, image).complete) << path;  // closes the file
    EXPECT_TRUE(PadImage(image)) << path;
    Sha256 digest;
    digest.Add(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    return digest.HexDigest().substr(0, 12);
}

// What the simulator prints after a whole write of image.k7d (1000 bytes),
// after its first line: the count of wake-ups before the device answered
// depends on how soon its thread ran.
std::string WholeWriteSummary(const std::string& prefix) {
    std::string summary;
    for (const char* line : {"header: 00 04 04", "blocks received: 4", "final G: yes",
                             "bytes out of turn: 0", "matches image.k7d"}) {
        summary += prefix + line + "\n";
    }
    return summary;
}

TEST(SimulatorTest, OneDevicePrintsItsPathAndThenItsSummary) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 1000);
    Simulator simulator({"--once", "--expect", "image.k7d"}, 1);

    EXPECT_EQ(Write(simulator.Paths()[0]), 0);
    const Finished finished = simulator.Program().Wait();

    EXPECT_EQ(finished.exitCode, 0);
    const std::string head = simulator.Paths()[0] + "\nwake-ups: ";
    ASSERT_EQ(finished.out.substr(0, head.size()), head) << finished.out;
    const std::size_t afterWakeUps = finished.out.find('\n', head.size()) + 1;
    EXPECT_EQ(finished.out.substr(afterWakeUps),
              WholeWriteSummary("") + "holds: " + HeldName("image.k7d") + "\n");
}

TEST(SimulatorTest, UpdateTimeTakesSecondsAndRefusesWhatIsNone) {
    for (const char* value : {"abc", "-1", "1e9", ""}) {
        SCOPED_TRACE(value);
        const Finished finished =
            RunningProgram(KXB710_SIM_PATH, {"--update-time", value, "--once"}).Wait();

        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_EQ(finished.out, "");
        EXPECT_NE(finished.err.find("--update-time"), std::string::npos) << finished.err;
    }
}

TEST(SimulatorTest, SeveralDevicesAreWrittenAndSummarizedEachOnItsOwn) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 1000);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<int> writerExitCodes;  // one per device
        int exitCode;
    } cases[] = {
        {"all well", {"--devices", "3"}, {0, 0, 0}, 0},
        {"device 2 silent", {"--devices", "3", "--only", "2", "--silent"}, {0, 6, 0}, 1},
        {"every device stalls", {"--devices", "2", "--stall-block", "2"}, {7, 7}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--once", "--expect", "image.k7d"});
        Simulator simulator(arguments, c.writerExitCodes.size());
        const std::vector<std::string>& paths = simulator.Paths();

        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(Write(paths[i]), c.writerExitCodes[i]) << paths[i];
        }
        const Finished finished = simulator.Program().Wait();

        EXPECT_EQ(finished.exitCode, c.exitCode);
        EXPECT_EQ(std::set(paths.begin(), paths.end()).size(), paths.size());
        const std::vector<std::string> lines = Lines(finished.out);
        ASSERT_GT(lines.size(), paths.size());
        EXPECT_EQ(std::vector(lines.begin(), lines.begin() + paths.size()), paths);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string prefix = "[" + std::to_string(i + 1) + "] ";
            const bool whole = c.writerExitCodes[i] == 0;
            EXPECT_EQ(finished.out.find(WholeWriteSummary(prefix)) != std::string::npos, whole)
                << prefix << finished.out;
            EXPECT_NE(finished.out.find(prefix + "final G: " + (whole ? "yes" : "no") + "\n"),
                      std::string::npos)
                << prefix << finished.out;
        }
    }
}

TEST(SimulatorTest, ASignalEndsEveryDevice) {
    const ScratchDirectory scratch;
    Simulator simulator({"--devices", "3"}, 3);
    ASSERT_FALSE(simulator.Paths().back().empty());

    simulator.Program().Signal(SIGTERM);
    const Finished finished = simulator.Program().Wait();

    EXPECT_EQ(finished.exitCode, 1);  // ended by itself, with no write to show
}

TEST(SimulatorTest, OnlyNamesADeviceOfTheSet) {
    const ScratchDirectory scratch;
    const Finished finished =
        RunningProgram(KXB710_SIM_PATH, {"--devices", "2", "--only", "3", "--silent"}).Wait();

    EXPECT_NE(finished.exitCode, 0);
    EXPECT_EQ(finished.out, "");
    EXPECT_NE(finished.err.find("--only"), std::string::npos) << finished.err;
}

// --- Slots ---------------------------------------------------------------------

// Whether a board is in `slot`: the slot is a link to a pseudo-terminal.
bool BoardIn(const std::string& slot) {
    std::error_code error;
    return std::filesystem::read_symlink(slot, error).string().starts_with("/dev/pts/");
}

bool Present(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// Waits until a board is in `slot`; false when none came.
bool AwaitBoard(const std::string& slot) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!BoardIn(slot)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Waits until board `number` of slot 1 was taken out: its line comes after
// its link went and before the next board comes, so that a writer never
// takes one board for the next however late it looks.
bool AwaitTakenOut(RunningProgram& simulator, int number) {
    const std::string line = "\n[1] board " + std::to_string(number) + ": ";
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (simulator.OutSoFar().find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string BoardLine(int number, const std::string& fate, const std::string& received, int writes,
                      const std::string& holds) {
    return "[1] board " + std::to_string(number) + ": " + fate + "; " + received +
           "; writes: " + std::to_string(writes) + "; holds: " + holds + "\n";
}

TEST(SimulatorSlotTest, BoardsComeWrittenAndGoOneAfterAnother) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 1000);
    // The writer takes a port by its full path.
    const std::string slot = (scratch.Path() / "slot").string();
    Simulator simulator({"--slot", slot, "--boards", "2", "--stay", "20", "--gap", "1000", "--once",
                         "--expect", "image.k7d"},
                        1);
    ASSERT_EQ(simulator.Paths()[0], slot);

    for (int board = 1; board <= 2; ++board) {
        SCOPED_TRACE(board);
        ASSERT_TRUE(AwaitBoard(slot));
        EXPECT_EQ(Write(slot), 0);
        ASSERT_TRUE(AwaitTakenOut(simulator.Program(), board));
    }
    // After the last board nothing comes; the first one went, or the second
    // write would have reached it again, which --once refuses.
    EXPECT_FALSE(Present(slot));
    const Finished finished = simulator.Program().Wait();

    EXPECT_EQ(finished.exitCode, 0);
    const std::string received = "whole write; matches image.k7d";
    const std::string holds = HeldName("image.k7d");
    EXPECT_EQ(finished.out, slot + "\n" + BoardLine(1, "well-behaved", received, 1, holds) +
                                BoardLine(2, "well-behaved", received, 1, holds));
}

// A board written with one image and then, once it updated itself, with
// another stays in for both and holds both, in order; one written twice
// with the same image is not as it should be.
TEST(SimulatorSlotTest, ABoardWrittenAfterItsUpdateHoldsEachImage) {
    const struct {
        const char* second;
        int exitCode;
    } cases[] = {{"other.k7d", 0}, {"image.k7d", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const ScratchDirectory scratch;
        WriteImageLines("image.k7d", 1000);
        WriteImageLines("other.k7d", 600);
        const std::string slot = (scratch.Path() / "slot").string();
        // The stay only has to outlast the start of the second write.
        Simulator simulator(
            {"--slot", slot, "--boards", "1", "--stay", "4000", "--update-time", "0.5", "--once"},
            1);
        ASSERT_TRUE(AwaitBoard(slot));

        EXPECT_EQ(Write(slot), 0);
        // Its wake-up rounds go unanswered until the update is over.
        EXPECT_EQ(Write(slot, "3000", c.second), 0);
        const Finished finished = simulator.Program().Wait();

        EXPECT_EQ(finished.exitCode, c.exitCode);
        EXPECT_EQ(finished.out, slot + "\n" +
                                    BoardLine(1, "well-behaved", "whole write", 2,
                                              HeldName("image.k7d") + ", " + HeldName(c.second)));
    }
}

// A link to a pseudo-terminal is what a simulator that was killed leaves: it
// is taken over.
TEST(SimulatorSlotTest, ABoardNobodyWritesIsTakenOutAtItsTimeout) {
    for (const bool leftLink : {false, true}) {
        SCOPED_TRACE(leftLink ? "a link left in the slot" : "an empty slot");
        const ScratchDirectory scratch;
        if (leftLink) std::filesystem::create_symlink("/dev/pts/999", "slot");

        const Finished finished =
            RunningProgram(KXB710_SIM_PATH,
                           {"--slot", "slot", "--boards", "1", "--board-timeout", "50", "--once"})
                .Wait();

        EXPECT_EQ(finished.exitCode, 1);
        EXPECT_EQ(finished.out,
                  "slot\n" + BoardLine(1, "well-behaved", "not written", 0, "nothing"));
        EXPECT_FALSE(Present("slot"));
    }
}

// Every board misbehaves in a way chosen at random; what the writer met must
// be the fate the board's line names.
TEST(SimulatorSlotTest, EachMisbehavingBoardNamesTheFateTheWriterMet) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 1000);
    // The writer takes a port by its full path.
    const std::string slot = (scratch.Path() / "slot").string();
    constexpr int kBoards = 6;
    Simulator simulator({"--slot", slot, "--boards", std::to_string(kBoards), "--misbehave-every",
                         "1", "--seed", "1", "--stay", "20", "--gap", "200", "--board-timeout",
                         "2500", "--once", "--expect", "image.k7d"},
                        1);
    std::vector<int> writerExitCodes;
    for (int board = 1; board <= kBoards; ++board) {
        SCOPED_TRACE(board);
        ASSERT_TRUE(AwaitBoard(slot));
        // Many boards: a wake-up limit that a busy machine cannot overrun.
        writerExitCodes.push_back(Write(slot, "600"));
        ASSERT_TRUE(AwaitTakenOut(simulator.Program(), board));
    }
    const Finished finished = simulator.Program().Wait();

    EXPECT_EQ(finished.exitCode, 0);  // every board that could be written was
    const std::vector<std::string> lines = Lines(finished.out);
    ASSERT_EQ(lines.size(), 1u + kBoards) << finished.out;
    // The writer's exit code and what the board received, by fate; "N" for
    // the block the fate names.
    const std::map<std::string, std::pair<int, std::string>> truths = {
        {"silent", {6, "not written"}},
        {"stalls at block ", {7, "not whole (N blocks, no final G)"}},
        {"hangs up after block ", {7, "not whole (N blocks, no final G)"}},
        {"chatters after the final G", {0, "whole write; matches image.k7d"}},
    };
    std::set<std::string> fatesSeen;
    for (int board = 1; board <= kBoards; ++board) {
        const std::string& line = lines[board];
        SCOPED_TRACE(line);
        const std::string head = "[1] board " + std::to_string(board) + ": ";
        ASSERT_EQ(line.substr(0, head.size()), head);
        const auto truth = std::find_if(truths.begin(), truths.end(), [&](const auto& fate) {
            return line.compare(head.size(), fate.first.size(), fate.first) == 0;
        });
        ASSERT_NE(truth, truths.end());
        fatesSeen.insert(truth->first);
        EXPECT_EQ(writerExitCodes[board - 1], truth->second.first);
        std::string received = truth->second.second;
        if (const std::size_t n = received.find('N'); n != std::string::npos) {
            const std::size_t block = head.size() + truth->first.size();
            received.replace(n, 1, line.substr(block, line.find(';') - block));
        }
        EXPECT_NE(line.find("; " + received + ";"), std::string::npos);
    }
    EXPECT_EQ(fatesSeen.size(), truths.size()) << "this seed no longer shows every fate";
}

TEST(SimulatorSlotTest, APathThatIsNotASlotLinkIsRefused) {
    const ScratchDirectory scratch;
    std::ofstream("file") << "kept";
    std::filesystem::create_directory("folder");
    std::filesystem::create_symlink("file", "other-link");
    for (const char* path : {"file", "folder", "other-link", "no-folder/slot"}) {
        SCOPED_TRACE(path);

        const Finished finished = RunningProgram(KXB710_SIM_PATH, {"--slot", path}).Wait();

        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_EQ(finished.out, "");
        EXPECT_NE(finished.err.find(path), std::string::npos) << finished.err;
    }
    EXPECT_EQ(FileText("file"), "kept");
    EXPECT_TRUE(std::filesystem::is_directory("folder"));
    EXPECT_EQ(std::filesystem::read_symlink("other-link"), "file");
}

}  // namespace
