// A few whole runs of the loader against the simulated device over a
// pseudo-terminal: the real port, its waits and its line loss.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "loader_protocol.h"
#include "pattern_image.h"
#include "port.h"
#include "serial_port.h"
#include "short_timings.h"

namespace {

using std::chrono::milliseconds;

// Counts the acknowledged blocks; can ask the run to stop once it polled its
// stop request often enough, and can act as a phase begins.
class RecordingUi : public WriteObserver {
  public:
    void OnEvent(const WriteEvent& event) override {
        if (event.kind == WriteEvent::Kind::Phase && onPhase) onPhase(event.phase);
        if (event.kind == WriteEvent::Kind::BlockAcknowledged) acknowledged.push_back(event.block);
    }
    bool StopRequested() override { return stopAfterPolls && --*stopAfterPolls < 0; }

    std::vector<int> acknowledged;
    std::optional<int> stopAfterPolls;
    std::function<void(LoaderPhase)> onPhase;
};

LoaderTimings ShortTimings() {
    LoaderTimings timings = ShortLoaderTimings(1000, 1000, 20);
    timings.afterGoSleepMs = 1;
    return timings;
}

// A tick counter that moves one millisecond each time it is read, however fast
// the run goes, and wraps soon after the start.
std::function<std::uint32_t()> ClockTickingPerRead() {
    auto ticks = std::make_shared<std::uint32_t>(0xFFFFFFFFu - 100);
    return [ticks] { return (*ticks)++; };
}

// The writer's end of a simulated device, set up as the write command does.
class LoaderOverPtyTest : public ::testing::Test {
  protected:
    // Bytes a flooded pseudo-terminal holds for its reader at least.
    static constexpr int kFloodedLine = 2048;

    void TearDown() override {
        if (port_ != 0) {
            ComClose(port_);
        }
    }

    void Connect(const SimOptions& options) {
        sim_ = std::make_unique<DeviceSimulator>(options);
        std::string error;
        ASSERT_TRUE(sim_->Open(&error)) << error;
        ASSERT_EQ(ComOpenPath(sim_->SlavePath(), &port_), 0);
        ASSERT_EQ(ComSetting(port_, COM_SETTING_LOADER), 0);
        ASSERT_EQ(ComSetReadTimeout(port_, 5000), 0);
        sim_->Start();
        // Stale bytes must be waiting before the run, as after an earlier
        // session; a flood must have filled the line, so that the run finds
        // no gap in it however slowly the device keeps it up.
        const bool flood = options.flood == SimFlood::BeforeRun;
        const int waiting = flood ? kFloodedLine : static_cast<int>(options.staleBytes.size());
        for (int turn = 0; turn < 100 && ComBytesWaiting(port_) < waiting; ++turn) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        if (flood) {
            ASSERT_GE(ComBytesWaiting(port_), waiting);
        } else {
            ASSERT_EQ(ComBytesWaiting(port_), waiting);
        }
    }

    LoaderResult Run(const FirmwareImage& image) {
        return RunLoaderProtocol(*ComPort(port_), image,
                                 static_cast<int>(image.size() / kBlockSize), ui_, timings_);
    }

    // Closes the writer's end and returns what the device received.
    SimRecord Disconnect() {
        ComClose(port_);
        port_ = 0;
        std::optional<SimRecord> record = sim_->WaitForSessionEnd(milliseconds(2000));
        return record ? *record : sim_->Record();
    }

    std::unique_ptr<DeviceSimulator> sim_;
    int port_ = 0;
    RecordingUi ui_;
    LoaderTimings timings_ = ShortTimings();
};

// --- Whole runs ----------------------------------------------------------------

struct DeviceCase {
    const char* name;
    SimOptions options;
    int blocks;
    std::vector<std::uint8_t> header;
};

void PrintTo(const DeviceCase& device, std::ostream* out) { *out << device.name; }

SimOptions With(void (*set)(SimOptions&)) {
    SimOptions options;
    set(options);
    return options;
}

class FullRunTest : public LoaderOverPtyTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(FullRunTest, WireCarriesExactlyThePaddedImage) {
    const DeviceCase& device = GetParam();
    Connect(device.options);
    const FirmwareImage image = PatternImage(device.blocks);

    const LoaderResult result = Run(image);
    EXPECT_EQ(result.outcome, LoaderOutcome::Connected);
    EXPECT_TRUE(result.imageDelivered);

    const SimRecord record = Disconnect();
    EXPECT_EQ(record.header, device.header);
    EXPECT_EQ(record.BlocksReceived(), device.blocks);
    EXPECT_TRUE(record.Matches(image)) << "out of turn: " << record.outOfTurnBytes;
    EXPECT_GE(record.wakeUps, 1);
    EXPECT_EQ(ui_.acknowledged.size(), static_cast<std::size_t>(device.blocks));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FullRunTest,
    ::testing::Values(DeviceCase{"OneBlock", {}, 1, {0x00, 0x01, 0x04}},
                      DeviceCase{"MaxImage", {}, 1025, {0x04, 0x01, 0x04}},
                      // Stale 'G's taken for the answer or for the end of the erase
                      // would send the header while the device is still erasing.
                      DeviceCase{"StaleBytesDrained",
                                 With([](SimOptions& o) {
                                     o.staleBytes = {'G', 'G', 'G', 0x00};
                                     o.eraseDelay = milliseconds(30);
                                 }),
                                 2,
                                 {0x00, 0x02, 0x04}},
                      // A device that drops the line as it starts programming
                      // has the whole image: the write is complete.
                      DeviceCase{"HangUpAfterFinalGo",
                                 With([](SimOptions& o) { o.hangUpAfterFinalGo = true; }),
                                 2,
                                 {0x00, 0x02, 0x04}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Devices that stop answering -------------------------------------------------

struct FailureCase {
    const char* name;
    SimOptions options;
    LoaderOutcome outcome;
    int failedBlock;
    int blocksReceived;
    std::size_t headerBytes;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class DeviceFailureTest : public LoaderOverPtyTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceFailureTest, EndsWithItsOwnOutcome) {
    const FailureCase& failure = GetParam();
    timings_.wakeLimitMs = 100;
    timings_.readyTimeoutMs = 100;
    timings_.ackTimeoutMs = 100;
    Connect(failure.options);
    const auto start = SimClock::now();

    const LoaderResult result = Run(PatternImage(4));

    EXPECT_EQ(result.outcome, failure.outcome);
    EXPECT_EQ(result.failedBlock, failure.failedBlock);
    EXPECT_FALSE(result.imageDelivered);
    if (failure.outcome != LoaderOutcome::LineLost) {
        // The loader's tick is whole milliseconds, so its bound may strike up
        // to one millisecond before 100 ms of real time have passed.
        EXPECT_GE(SimClock::now() - start, milliseconds(99)) << "bound struck early";
    }
    const SimRecord record = Disconnect();
    EXPECT_EQ(record.header.size(), failure.headerBytes);
    EXPECT_EQ(record.BlocksReceived(), failure.blocksReceived);
    EXPECT_FALSE(record.finalGo);
    EXPECT_EQ(record.outOfTurnBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceFailureTest,
    ::testing::Values(FailureCase{"Silent", With([](SimOptions& o) { o.silent = true; }),
                                  LoaderOutcome::NoConnection, 0, 0, 0},
                      FailureCase{"StallAtBlock3", With([](SimOptions& o) { o.stallAtBlock = 3; }),
                                  LoaderOutcome::AckTimeout, 3, 3, 3},
                      FailureCase{"HangUpAfterBlock2",
                                  With([](SimOptions& o) { o.hangUpAfterBlock = 2; }),
                                  LoaderOutcome::LineLost, 2, 2, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A line that sends faster than the writer reads leaves no time to wait in:
// the bounds must hold all the same. The clock moves only as the run reads
// it, so each bound strikes after a fixed number of bytes.
TEST_F(LoaderOverPtyTest, FloodedLineEndsEveryWaitAtItsBound) {
    const struct {
        const char* name;
        SimFlood flood;
        LoaderOutcome outcome;
        std::size_t headerBytes;
    } cases[] = {
        // Nothing may be sent to a line that never fell silent.
        {"before the run", SimFlood::BeforeRun, LoaderOutcome::NoConnection, 0},
        {"after the erase", SimFlood::InsteadOfEraseEnd, LoaderOutcome::EraseTimeout, 0},
        {"after the header", SimFlood::InsteadOfHeaderAnswer, LoaderOutcome::HeaderTimeout, 3},
    };
    // Well under the bytes a flooded line holds, so that a wait which reads
    // past its bound is caught even if the flood falters later.
    constexpr int kBoundMs = 500;
    static_assert(2 * kBoundMs < kFloodedLine);
    timings_.drainLimitMs = timings_.readyTimeoutMs = kBoundMs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timings_.tickMs = ClockTickingPerRead();
        ui_ = RecordingUi{};
        // A wait that reads past its bound is stopped instead of running on.
        ui_.stopAfterPolls = 2 * kBoundMs;
        SimOptions options;
        options.flood = c.flood;
        Connect(options);

        const LoaderResult result = Run(PatternImage(2));

        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_FALSE(result.imageDelivered);
        if (c.flood == SimFlood::BeforeRun) {
            EXPECT_EQ(sim_->BytesReceived(), 0u);
            ComClose(port_);
            port_ = 0;
            continue;
        }
        const SimRecord record = Disconnect();
        EXPECT_EQ(record.header.size(), c.headerBytes);
        EXPECT_EQ(record.BlocksReceived(), 0);
    }
}

// --- The final 'G' ---------------------------------------------------------------

// Without the final 'G' the device stays in its loader, so a line gone before
// it went out has delivered nothing.
TEST_F(LoaderOverPtyTest, LineGoneBeforeTheFinalGoIsALostLine) {
    Connect({});
    ui_.onPhase = [this](LoaderPhase phase) {
        if (phase == LoaderPhase::Finishing) {
            sim_->HangUpNow();
        }
    };

    const LoaderResult result = Run(PatternImage(2));

    EXPECT_EQ(result.outcome, LoaderOutcome::LineLost);
    EXPECT_FALSE(result.imageDelivered);
    EXPECT_EQ(result.failedBlock, 0);
    const SimRecord record = Disconnect();
    EXPECT_EQ(record.BlocksReceived(), 2);
    EXPECT_FALSE(record.finalGo);
}

}  // namespace
