// The engine's writes of several devices: each device on a port of its own,
// outside the numbered port table.
#include "device_write.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device_simulator.h"
#include "messages.h"
#include "scratch_directory.h"
#include "serial_port.h"
#include "write_test_support.h"

namespace {

// Records the warnings; a warning nobody expects fails the test.
class QuietObserver : public WriteObserver {
  public:
    // The default lets the plain array of observers in the first test be built with warnings
    // counting as failures.
    explicit QuietObserver(bool warningsExpected = false) : warningsExpected_(warningsExpected) {}
    // ADD_FAILURE is not fatal, so an unexpected warning fails the test and is still recorded
    // below. Events of other kinds are dropped.
    void OnEvent(const WriteEvent& event) override {
        if (event.kind != WriteEvent::Kind::Warning) return;
        if (!warningsExpected_) ADD_FAILURE() << event.text;
        warnings.push_back(event.text);
    }
    // Held without a lock: a test may read it only once the write feeding this observer has
    // returned.
    std::vector<std::string> warnings;

  private:
    bool warningsExpected_;
};

// The two writes run on a thread of their own while this thread keeps closing the whole port
// table. Both must still complete, and no numbered port may ever be seen open.
TEST(DeviceWrite, SeveralDevicesUseNoSlotOfThePortTableAndSurviveItsCloseAll) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 1000);
    const PreparedImage image = PrepareImageFile("image.k7d");
    SimOptions paced;
    paced.baud = 115200;  // long enough for the table to be closed meanwhile
    DeviceSimulator first(paced), second(paced);
    std::string error;
    ASSERT_TRUE(first.Open(&error) && second.Open(&error)) << error;
    first.Start();
    second.Start();
    QuietObserver observers[2];
    LoaderTimings timings;
    timings.quietPeriodMs = 50;

    // Atomic because the run's thread sets it while this one polls it. The attempts need no lock:
    // they are assigned before the flag is set and read only after the join.
    std::atomic<bool> ended = false;
    std::vector<EndedAttempt> attempts;
    std::thread run([&] {
        attempts = WriteDevices(
            {first.SlavePath(), second.SlavePath()}, {&observers[0], &observers[1]}, image, timings,
            [] { return false; }, [] { return std::vector<SerialPortInfo>{}; });
        ended = true;
    });
    // A sum over all rounds of the loop, so a slot found open in a single round is enough to fail
    // the check for zero.
    int slotsSeenOpen = 0;
    while (!ended) {
        // What the dialog does before each of its writes.
        ComCloseAll();
        // Port numbers start at 1, and kComPortCount is itself a valid number, hence the inclusive
        // bound.
        for (int port = 1; port <= kComPortCount; ++port) slotsSeenOpen += ComPort(port) != nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.join();

    EXPECT_EQ(slotsSeenOpen, 0);
    // Fatal on a mismatch, since the loop below would check nothing if the list were empty.
    ASSERT_EQ(attempts.size(), 2u);
    for (const EndedAttempt& attempt : attempts) {
        EXPECT_EQ(attempt.outcome, WriteOutcome::Completed) << attempt.device << attempt.message;
        EXPECT_EQ(attempt.note, "");
    }
}

TEST(DeviceWrite, ADeviceThatNeverFallsSilentHasTheWarningAsItsRowsNote) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 1000);
    const PreparedImage image = PrepareImageFile("image.k7d");
    SimOptions chattering;
    // 3000 gaps of 10 ms make about 30 s of chatter, a hundred times the 300 ms listening limit
    // set below, so the chatter outlasts the listening.
    chattering.chatterGaps.assign(3000, std::chrono::milliseconds(10));
    DeviceSimulator device(chattering);
    std::string error;
    ASSERT_TRUE(device.Open(&error)) << error;
    device.Start();
    LoaderTimings timings;
    timings.quietPeriodMs = 5000;  // far longer than any pause in the chatter
    // Must stay below the quiet period: 300 ms of listening can never contain 5000 ms of silence,
    // so the limit is what ends the wait.
    timings.quietListenLimitMs = 300;
    QuietObserver observer(true);

    const EndedAttempt ended = WriteDevice(
        device.SlavePath(), image, timings, observer, [] { return false; },
        [] { return std::vector<SerialPortInfo>{}; });

    EXPECT_EQ(ended.outcome, WriteOutcome::Completed) << ended.message;
    // The 300 is the listening limit set above; change both together.
    EXPECT_EQ(ended.note, NeverFellSilentWarning(300));
    // Comparing whole lists also proves that the warning came exactly once.
    EXPECT_EQ(observer.warnings, std::vector<std::string>{ended.note});
}

TEST(DeviceWrite, ThePortsOfAWriteAreCheckedBeforeAnyOpens) {
    const ScratchDirectory scratch;
    const std::string absent = (scratch.Path() / "adapter").string();
    const std::string link = (scratch.Path() / "slot").string();
    std::filesystem::create_symlink(absent, link);  // a slot whose adapter is unplugged
    const struct {
        std::vector<std::string> ports;
        std::string refusal;
        bool adapterPresent = false;
    } cases[] = {
        {{link, "/dev/ttyS1"}, ""},
        {{link, link}, "The same device is given twice: " + link},
        {{absent, scratch.Path().string() + "/./adapter"},
         "The same device is given twice: " + scratch.Path().string() + "/./adapter"},
        {{"2", "/dev/ttyS1"}, "The same device is given twice: /dev/ttyS1"},
        {{link, "0"}, PortNumberZeroMessage("0")},
        // Once its adapter is there, the link is its device.
        {{link, absent}, "The same device is given twice: " + absent, true},
    };
    // The order of the cases matters: the last one creates the adapter's file, which then stays,
    // while the earlier ones need the link to dangle.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ports));
        if (c.adapterPresent) std::ofstream(absent).put('\n');
        const DeviceChoice choice = ChooseDevices(c.ports);
        EXPECT_TRUE(choice.refusal.starts_with(c.refusal)) << choice.refusal;
        // Every string starts with an empty one, so the accepted case is really checked here, by
        // its devices: both kept, in the order given, with the link's own path rather than its
        // target.
        if (c.refusal.empty()) {
            EXPECT_EQ(choice.devices, (std::vector<std::string>{link, "/dev/ttyS1"}));
        }
    }
}

}  // namespace
