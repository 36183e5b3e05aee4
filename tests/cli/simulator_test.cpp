// kxb710-sim end to end: the paths it prints, the summaries of what kxb710
// wrote into each of its devices, and its exit status.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "running_program.h"
#include "write_test_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The simulator with its output in "sim-out.txt", its paths once printed.
class Simulator {
  public:
    Simulator(std::vector<std::string> arguments, std::size_t devices)
        : program_(KXB710_SIM_PATH, std::move(arguments), "sim-") {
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
    RunningProgram program_;
    std::vector<std::string> paths_;
};

// Writes image.k7d into `port`; kxb710's exit code.
int Write(const std::string& port) {
    return RunningProgram(KXB710_PATH,
                          {"write", "--port", port, "--wake-limit", "200", "--ack-timeout", "0.2",
                           "--quiet-period", "50", "image.k7d"})
        .Wait()
        .exitCode;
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
    EXPECT_EQ(finished.out.substr(afterWakeUps), WholeWriteSummary(""));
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

}  // namespace
