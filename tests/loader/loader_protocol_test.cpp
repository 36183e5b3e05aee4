#include "loader_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "device_simulator.h"
#include "port.h"
#include "serial_port.h"
#include "status_display.h"

namespace {

using std::chrono::milliseconds;

// Records everything the run reports; can ask the run to stop once it has
// spent a while in a chosen phase or polled its stop request often enough,
// and can act as a phase begins.
class RecordingUi : public LoaderObserver {
  public:
    void OnEvent(const LoaderEvent& event) override {
        const StatusDisplay display = StatusDisplayFor(event);
        if (display.text) statuses.push_back(*display.text);
        if (display.percent) bars.push_back(*display.percent);
        switch (event.kind) {
            case LoaderEvent::Kind::Diagnostic:
                diagnostics += event.text;
                break;
            case LoaderEvent::Kind::Phase:
                phases.push_back(event.phase);
                phaseStartedAt = SimClock::now();
                if (onPhase) onPhase(event.phase);
                break;
            case LoaderEvent::Kind::BlockAcknowledged:
                acknowledged.push_back(event.block);
                break;
            default:
                break;
        }
    }
    bool StopRequested() override {
        if (stopAfterPolls && --*stopAfterPolls < 0) {
            return true;
        }
        return stopIn == phases.back() && SimClock::now() - phaseStartedAt >= milliseconds(30);
    }

    std::vector<std::string> statuses;
    std::vector<int> bars;
    std::string diagnostics;
    std::vector<LoaderPhase> phases = {LoaderPhase::Done};
    std::vector<int> acknowledged;
    std::optional<LoaderPhase> stopIn;
    std::optional<int> stopAfterPolls;
    std::function<void(LoaderPhase)> onPhase;
    SimClock::time_point phaseStartedAt;
};

LoaderTimings ShortTimings() {
    LoaderTimings timings;
    timings.wakeLimitMs = 1000;
    timings.afterGoSleepMs = 1;
    timings.quietPeriodMs = 20;
    timings.readyTimeoutMs = 1000;
    timings.ackTimeoutMs = 1000;
    return timings;
}

// A tick counter that wraps `ms` after the run starts.
std::function<std::uint32_t()> ClockWrappingAfter(std::uint32_t ms) {
    const SimClock::time_point start = SimClock::now();
    return [start, ms] {
        const auto elapsed = std::chrono::duration_cast<milliseconds>(SimClock::now() - start);
        return static_cast<std::uint32_t>(0xFFFFFFFFu - ms + 1 + elapsed.count());
    };
}

// A tick counter that moves one millisecond each time it is read, however fast
// the run goes, and wraps soon after the start.
std::function<std::uint32_t()> ClockTickingPerRead() {
    auto ticks = std::make_shared<std::uint32_t>(0xFFFFFFFFu - 100);
    return [ticks] { return (*ticks)++; };
}

// A padded image whose bytes differ from block to block.
FirmwareImage PatternImage(int blocks) {
    FirmwareImage image(blocks * kBlockSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + i / kBlockSize);
    }
    return image;
}

// The writer's end of a simulated device, set up as the write command does.
class LoaderProtocolTest : public ::testing::Test {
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

class FullRunTest : public LoaderProtocolTest,
                    public ::testing::WithParamInterface<std::tuple<DeviceCase, bool>> {};

TEST_P(FullRunTest, WireCarriesExactlyThePaddedImage) {
    const auto& [device, nearWrap] = GetParam();
    if (nearWrap) {
        timings_.tickMs = ClockWrappingAfter(10);
    }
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
    ::testing::Combine(
        ::testing::Values(DeviceCase{"OneBlock", {}, 1, {0x00, 0x01, 0x04}},
                          DeviceCase{"MaxImage", {}, 1025, {0x04, 0x01, 0x04}},
                          DeviceCase{"SeveralAnswerBytes",
                                     With([](SimOptions& o) { o.answerBytes = 5; }),
                                     3,
                                     {0x00, 0x03, 0x04}},
                          // Stale 'G's taken for the answer or for the end of the erase
                          // would send the header while the device is still erasing.
                          DeviceCase{"StaleBytesDrained",
                                     With([](SimOptions& o) {
                                         o.staleBytes = {'G', 'G', 'G', 0x00};
                                         o.eraseDelay = milliseconds(30);
                                     }),
                                     2,
                                     {0x00, 0x02, 0x04}},
                          DeviceCase{"DoubleAcknowledgement",
                                     With([](SimOptions& o) { o.doubleAck = true; }),
                                     4,
                                     {0x00, 0x04, 0x04}},
                          // A device that drops the line as it starts programming
                          // has the whole image: the write is complete.
                          DeviceCase{"HangUpAfterFinalGo",
                                     With([](SimOptions& o) { o.hangUpAfterFinalGo = true; }),
                                     2,
                                     {0x00, 0x02, 0x04}}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_NearClockWrap" : "");
    });

// --- What the caller sees ------------------------------------------------------

TEST_F(LoaderProtocolTest, ReportsStatusProgressAndDiagnostics) {
    const struct {
        std::size_t imageBytes;
        std::vector<std::string> statuses;
        std::vector<int> bars;
        const char* diagnostics;
    } cases[] = {
        {300,
         {"Erase", "Write: 50.0%", "Write:100.0%"},
         {50, 100, 100},
         "Connect... \nSuccess\nRcv G\nSend 2\n..\n"},
        // The bar truncates (66.7 shows 66).
        {600,
         {"Erase", "Write: 33.3%", "Write: 66.7%", "Write:100.0%"},
         {33, 66, 100, 100},
         "Connect... \nSuccess\nRcv G\nSend 3\n...\n"},
    };
    for (const auto& c : cases) {
        Connect({});
        ui_ = RecordingUi{};
        FirmwareImage image(c.imageBytes, 0x42);
        ASSERT_TRUE(PadImage(image).has_value());

        EXPECT_EQ(Run(image).outcome, LoaderOutcome::Connected);

        EXPECT_EQ(ui_.statuses, c.statuses);
        EXPECT_EQ(ui_.bars, c.bars);
        EXPECT_EQ(ui_.diagnostics, c.diagnostics);
        const std::vector<LoaderPhase> phases = {
            LoaderPhase::Done,   LoaderPhase::Waking,    LoaderPhase::Erasing, LoaderPhase::Header,
            LoaderPhase::Blocks, LoaderPhase::Finishing, LoaderPhase::Quiet,   LoaderPhase::Done};
        EXPECT_EQ(ui_.phases, phases);
        Disconnect();
    }
}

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

class DeviceFailureTest : public LoaderProtocolTest,
                          public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

TEST_P(DeviceFailureTest, EndsWithItsOwnOutcome) {
    const auto& [failure, nearWrap] = GetParam();
    timings_.wakeLimitMs = 100;
    timings_.readyTimeoutMs = 100;
    timings_.ackTimeoutMs = 100;
    if (nearWrap) {
        timings_.tickMs = ClockWrappingAfter(10);
    }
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
    ::testing::Combine(
        ::testing::Values(
            FailureCase{"Silent", With([](SimOptions& o) { o.silent = true; }),
                        LoaderOutcome::NoConnection, 0, 0, 0},
            FailureCase{"StallAtErase", With([](SimOptions& o) { o.stallAtErase = true; }),
                        LoaderOutcome::EraseTimeout, 0, 0, 0},
            FailureCase{"StallAtHeader", With([](SimOptions& o) { o.stallAtHeader = true; }),
                        LoaderOutcome::HeaderTimeout, 0, 0, 3},
            FailureCase{"StallAtBlock3", With([](SimOptions& o) { o.stallAtBlock = 3; }),
                        LoaderOutcome::AckTimeout, 3, 3, 3},
            FailureCase{"HangUpAfterBlock2", With([](SimOptions& o) { o.hangUpAfterBlock = 2; }),
                        LoaderOutcome::LineLost, 2, 2, 3}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_NearClockWrap" : "");
    });

TEST_F(LoaderProtocolTest, SilentDeviceGetsOneWakeUpPerTurn) {
    timings_.wakeLimitMs = 50;
    int turns = 0;
    timings_.sleepMs = [&turns](std::uint32_t ms) {
        ++turns;
        std::this_thread::sleep_for(milliseconds(ms));
    };
    Connect(With([](SimOptions& o) { o.silent = true; }));

    EXPECT_EQ(Run(PatternImage(1)).outcome, LoaderOutcome::NoConnection);

    EXPECT_EQ(Disconnect().wakeUps, turns);
    EXPECT_GT(turns, 1);
}

// A line that sends faster than the writer reads leaves no time to wait in:
// the bounds must hold all the same. The clock moves only as the run reads
// it, so each bound strikes after a fixed number of bytes.
TEST_F(LoaderProtocolTest, FloodedLineEndsEveryWaitAtItsBound) {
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
TEST_F(LoaderProtocolTest, LineGoneBeforeTheFinalGoIsALostLine) {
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

// --- The quiet period ----------------------------------------------------------

TEST_F(LoaderProtocolTest, QuietPeriodLastsFromItsStartAndFromEveryByte) {
    const struct {
        const char* name;
        SimOptions options;
    } cases[] = {
        // Chatter for longer than the quiet period: it must not end under it.
        {"chatter", With([](SimOptions& o) {
             o.chatterBytes = 4;
             o.chatterInterval = milliseconds(60);
         })},
        // A run that took longer than the quiet period before the final 'G'
        // still gets the whole period.
        {"slow erase", With([](SimOptions& o) { o.eraseDelay = milliseconds(150); })},
    };
    timings_.quietPeriodMs = 100;
    for (const auto& c : cases) {
        Connect(c.options);

        EXPECT_EQ(Run(PatternImage(2)).outcome, LoaderOutcome::Connected) << c.name;
        const auto end = SimClock::now();

        const SimRecord record = Disconnect();
        ASSERT_TRUE(record.finalGo) << c.name;
        EXPECT_EQ(record.chatterSent, c.options.chatterBytes) << c.name;
        const auto lastEvent = c.options.chatterBytes > 0 ? record.lastChatterAt : record.finalGoAt;
        // One millisecond of slack for the loader's whole-millisecond tick.
        EXPECT_GE(end - lastEvent, milliseconds(99)) << c.name;
    }
}

// --- Stopping ------------------------------------------------------------------

TEST_F(LoaderProtocolTest, StopEndsEveryWait) {
    const struct {
        LoaderPhase phase;
        SimOptions options;
    } cases[] = {
        {LoaderPhase::Waking, With([](SimOptions& o) { o.silent = true; })},
        {LoaderPhase::Erasing, With([](SimOptions& o) { o.stallAtErase = true; })},
        {LoaderPhase::Header, With([](SimOptions& o) { o.stallAtHeader = true; })},
        {LoaderPhase::Blocks, With([](SimOptions& o) { o.stallAtBlock = 2; })},
        {LoaderPhase::Quiet, {}},
    };
    // Bounds far beyond the stop, so that only the stop can end the waits.
    timings_.wakeLimitMs = timings_.readyTimeoutMs = timings_.ackTimeoutMs =
        timings_.quietPeriodMs = 60000;
    for (const auto& c : cases) {
        Connect(c.options);
        ui_ = RecordingUi{};
        ui_.stopIn = c.phase;
        const auto start = SimClock::now();

        const LoaderResult result = Run(PatternImage(3));

        EXPECT_EQ(result.outcome, LoaderOutcome::Stopped) << static_cast<int>(c.phase);
        EXPECT_EQ(ui_.phases.back(), c.phase);
        EXPECT_EQ(result.imageDelivered, c.phase == LoaderPhase::Quiet);
        EXPECT_LT(SimClock::now() - start, milliseconds(5000));
        Disconnect();
    }
}

}  // namespace
