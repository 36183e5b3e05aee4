// The loader's exchange against the in-memory device on a virtual clock: the
// bytes on the wire, the outcomes, the reports and every bound, with the
// device's real time limits.
#include "loader_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "pattern_image.h"
#include "scripted_device.h"
#include "status_display.h"

namespace {

using std::chrono::milliseconds;

// A tick counter 10 ms before it wraps.
constexpr std::uint64_t kNearWrapUs = (0x1'0000'0000ull - 10) * 1000;

// Records what the run reports, with the virtual time of the latest phase
// start or block sent; can stop the run once it spent stopAfterMs in a phase.
class RecordingObserver : public WriteObserver {
  public:
    explicit RecordingObserver(const VirtualClock& clock) : clock_(&clock) {}

    void OnEvent(const WriteEvent& event) override {
        const StatusDisplay display = StatusDisplayFor(event);
        if (display.text) statuses.push_back(*display.text);
        if (display.percent) bars.push_back(*display.percent);
        switch (event.kind) {
            case WriteEvent::Kind::Diagnostic:
                diagnostics += event.text;
                break;
            case WriteEvent::Kind::Phase:
                phases.push_back(event.phase);
                markUs = clock_->NowUs();
                break;
            case WriteEvent::Kind::BlockSent:
                markUs = clock_->NowUs();
                break;
            case WriteEvent::Kind::BlockAcknowledged:
                acknowledged.push_back(event.block);
                break;
            case WriteEvent::Kind::Answered:
                answered = true;
                break;
            default:
                break;
        }
    }
    bool StopRequested() override {
        if (declineAtAnswer && answered) return true;
        return stopIn && !phases.empty() && *stopIn == phases.back() &&
               clock_->NowUs() - markUs >= stopAfterMs * 1000ull;
    }

    std::vector<std::string> statuses;
    std::vector<int> bars;
    std::string diagnostics;
    std::vector<LoaderPhase> phases;
    std::vector<int> acknowledged;
    std::uint64_t markUs = 0;
    std::optional<LoaderPhase> stopIn;
    std::uint32_t stopAfterMs = 30;
    bool answered = false;
    bool declineAtAnswer = false;  // stop once the device answered the wake-up

  private:
    const VirtualClock* clock_;
};

SimOptions With(void (*set)(SimOptions&)) {
    SimOptions behaviour;
    set(behaviour);
    return behaviour;
}

class LoaderProtocolTest : public ::testing::Test {
  protected:
    void StartClockAt(std::uint64_t us) {
        clock_ = VirtualClock(us);
        observer_.markUs = us;
    }

    LoaderResult Run(const SimOptions& behaviour, const FirmwareImage& image) {
        device_.emplace(clock_, behaviour);
        clock_.Drive(timings_);
        return RunLoaderProtocol(*device_, image, static_cast<int>(image.size() / kBlockSize),
                                 observer_, timings_);
    }

    const SimRecord& Record() const { return device_->Record(); }
    // Virtual milliseconds since the latest phase start or block sent.
    double MsSinceMark() const { return (clock_.NowUs() - observer_.markUs) / 1000.0; }

    VirtualClock clock_;
    LoaderTimings timings_;  // the device's real limits
    std::optional<ScriptedDevice> device_;
    RecordingObserver observer_{clock_};
};

// --- Whole runs ----------------------------------------------------------------

struct DeviceCase {
    const char* name;
    SimOptions behaviour;
    int blocks;
    std::vector<std::uint8_t> header;
};

void PrintTo(const DeviceCase& device, std::ostream* out) { *out << device.name; }

class FullRunTest : public LoaderProtocolTest,
                    public ::testing::WithParamInterface<std::tuple<DeviceCase, bool>> {};

TEST_P(FullRunTest, WireCarriesExactlyThePaddedImage) {
    const auto& [device, nearWrap] = GetParam();
    if (nearWrap) StartClockAt(kNearWrapUs);
    const FirmwareImage image = PatternImage(device.blocks);

    const LoaderResult result = Run(device.behaviour, image);

    EXPECT_EQ(result.outcome, LoaderOutcome::Connected);
    EXPECT_TRUE(result.imageDelivered);
    EXPECT_EQ(Record().header, device.header);
    EXPECT_EQ(Record().blockBytes, image);
    EXPECT_TRUE(Record().finalGo);
    EXPECT_EQ(Record().outOfTurnBytes, 0);
    EXPECT_GE(Record().wakeUps, device.behaviour.answerAfterWakeUps);
    EXPECT_EQ(observer_.acknowledged.size(), static_cast<std::size_t>(device.blocks));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FullRunTest,
    ::testing::Combine(
        ::testing::Values(DeviceCase{"OneBlock", {}, 1, {0x00, 0x01, 0x04}},
                          DeviceCase{"MaxImage", {}, 1025, {0x04, 0x01, 0x04}},
                          DeviceCase{"SeveralAnswerBytes",
                                     With([](SimOptions& b) { b.answerBytes = 5; }),
                                     3,
                                     {0x00, 0x03, 0x04}},
                          DeviceCase{"AnswerAfterSeveralWakeUps",
                                     With([](SimOptions& b) { b.answerAfterWakeUps = 40; }),
                                     1,
                                     {0x00, 0x01, 0x04}},
                          // Stale 'G's taken for the answer or for the end of the erase
                          // would send the header while the device is still erasing.
                          DeviceCase{"StaleBytesDrained",
                                     With(
                                         [](SimOptions& b) {
                                             b.staleBytes = {'G', 'G', 'G', 0x00};
                                             b.eraseDelay = milliseconds(30);
                                         }),
                                     2,
                                     {0x00, 0x02, 0x04}},
                          DeviceCase{"BytesOtherThanGoDuringTheErase",
                                     With(
                                         [](SimOptions& b) {
                                             b.eraseNoise = {0x00, 'x', 0xF0, 'g'};
                                             b.eraseDelay = milliseconds(2);
                                         }),
                                     2,
                                     {0x00, 0x02, 0x04}},
                          // A second byte for one block satisfies the next block's wait at once.
                          DeviceCase{"DoubleAcknowledgement",
                                     With([](SimOptions& b) { b.doubleAck = true; }),
                                     4,
                                     {0x00, 0x04, 0x04}},
                          // A device that drops the line as it starts programming has the
                          // whole image: the write is complete.
                          DeviceCase{"HangUpAfterFinalGo",
                                     With([](SimOptions& b) { b.hangUpAfterFinalGo = true; }),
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
        observer_ = RecordingObserver(clock_);
        FirmwareImage image(c.imageBytes, 0x42);
        ASSERT_TRUE(PadImage(image).has_value());

        EXPECT_EQ(Run({}, image).outcome, LoaderOutcome::Connected);

        EXPECT_EQ(observer_.statuses, c.statuses);
        EXPECT_EQ(observer_.bars, c.bars);
        EXPECT_EQ(observer_.diagnostics, c.diagnostics);
        const std::vector<LoaderPhase> phases = {
            LoaderPhase::Waking,    LoaderPhase::Erasing, LoaderPhase::Header, LoaderPhase::Blocks,
            LoaderPhase::Finishing, LoaderPhase::Quiet,   LoaderPhase::Done};
        EXPECT_EQ(observer_.phases, phases);
    }
}

// --- Devices that stop answering or go away -------------------------------------

struct FailureCase {
    const char* name;
    SimOptions behaviour;
    LoaderOutcome outcome;
    int failedBlock;
    int blocksReceived;
    std::size_t headerBytes;
    std::uint32_t LoaderTimings::*bound;  // the limit that ends the run; nullptr: the line's loss
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class DeviceFailureTest : public LoaderProtocolTest,
                          public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

TEST_P(DeviceFailureTest, EndsWithItsOwnOutcomeAtItsBound) {
    const auto& [failure, nearWrap] = GetParam();
    if (nearWrap) StartClockAt(kNearWrapUs);

    const LoaderResult result = Run(failure.behaviour, PatternImage(4));

    EXPECT_EQ(result.outcome, failure.outcome);
    EXPECT_EQ(result.failedBlock, failure.failedBlock);
    EXPECT_FALSE(result.imageDelivered);
    if (failure.bound != nullptr) {
        // Measured from the start of the wait that timed out. The loader's
        // tick is whole milliseconds, so its bound may strike up to one
        // millisecond early.
        const double bound = timings_.*failure.bound;
        EXPECT_GE(MsSinceMark(), bound - 1) << "struck early";
        EXPECT_LE(MsSinceMark(), bound + 2 * timings_.pollSliceMs) << "struck late";
    }
    EXPECT_EQ(Record().header.size(), failure.headerBytes);
    EXPECT_EQ(Record().BlocksReceived(), failure.blocksReceived);
    EXPECT_FALSE(Record().finalGo);
    EXPECT_EQ(Record().outOfTurnBytes, 0);
}

SimOptions HangingUp(SimHangUp where) {
    SimOptions options;
    options.hangUp = where;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceFailureTest,
    ::testing::Combine(
        ::testing::Values(
            FailureCase{"Silent", With([](SimOptions& b) { b.silent = true; }),
                        LoaderOutcome::NoConnection, 0, 0, 0, &LoaderTimings::wakeLimitMs},
            FailureCase{"StallAtErase", With([](SimOptions& b) { b.stallAtErase = true; }),
                        LoaderOutcome::EraseTimeout, 0, 0, 0, &LoaderTimings::readyTimeoutMs},
            FailureCase{"StallAtHeader", With([](SimOptions& b) { b.stallAtHeader = true; }),
                        LoaderOutcome::HeaderTimeout, 0, 0, 3, &LoaderTimings::readyTimeoutMs},
            FailureCase{"StallAtBlock3", With([](SimOptions& b) { b.stallAtBlock = 3; }),
                        LoaderOutcome::AckTimeout, 3, 3, 3, &LoaderTimings::ackTimeoutMs},
            FailureCase{"HangUpWhileWaking", HangingUp(SimHangUp::AtFirstWakeUp),
                        LoaderOutcome::LineLost, 0, 0, 0, nullptr},
            FailureCase{"HangUpAtEraseStart", HangingUp(SimHangUp::AtEraseStart),
                        LoaderOutcome::LineLost, 0, 0, 0, nullptr},
            FailureCase{"HangUpAtHeader", HangingUp(SimHangUp::AtHeader), LoaderOutcome::LineLost,
                        0, 0, 3, nullptr},
            FailureCase{"HangUpAtBlock2", With([](SimOptions& b) { b.hangUpAfterBlock = 2; }),
                        LoaderOutcome::LineLost, 2, 2, 3, nullptr},
            // Without the final 'G' the device stays in its loader, so a line
            // gone before it went out has delivered nothing.
            FailureCase{"HangUpBeforeTheFinalGo", HangingUp(SimHangUp::AfterLastAck),
                        LoaderOutcome::LineLost, 0, 4, 3, nullptr}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_NearClockWrap" : "");
    });

TEST_F(LoaderProtocolTest, SilentDeviceGetsOneWakeUpPerTurn) {
    int turns = 0;
    clock_.Drive(timings_);
    timings_.sleepMs = [this, &turns](std::uint32_t ms) {
        ++turns;
        clock_.Advance(ms * 1000ull);
    };
    device_.emplace(clock_, With([](SimOptions& b) { b.silent = true; }));

    const FirmwareImage image = PatternImage(1);
    EXPECT_EQ(RunLoaderProtocol(*device_, image, 1, observer_, timings_).outcome,
              LoaderOutcome::NoConnection);

    EXPECT_EQ(Record().wakeUps, turns);
    EXPECT_GT(turns, 1000);  // about one a millisecond for three seconds
}

// A line that sends faster than the writer reads leaves no time to wait in:
// the bounds must hold all the same.
TEST_F(LoaderProtocolTest, FloodedLineEndsEveryWaitAtItsBound) {
    const struct {
        SimFlood flood;
        LoaderOutcome outcome;
        std::size_t headerBytes;
    } cases[] = {
        // Nothing may be sent to a line that never fell silent.
        {SimFlood::BeforeRun, LoaderOutcome::NoConnection, 0},
        {SimFlood::InsteadOfEraseEnd, LoaderOutcome::EraseTimeout, 0},
        {SimFlood::InsteadOfHeaderAnswer, LoaderOutcome::HeaderTimeout, 3},
    };
    // Shorter than the real limits only to keep the flood small in memory.
    constexpr std::uint32_t kBoundMs = 500;
    timings_.drainLimitMs = timings_.readyTimeoutMs = kBoundMs;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flood));
        SimOptions behaviour;
        behaviour.flood = c.flood;

        const LoaderResult result = Run(behaviour, PatternImage(2));

        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_FALSE(result.imageDelivered);
        EXPECT_GE(MsSinceMark(), kBoundMs - 1);
        EXPECT_LE(MsSinceMark(), kBoundMs + 1);
        EXPECT_EQ(Record().header.size(), c.headerBytes);
        EXPECT_EQ(Record().BlocksReceived(), 0);
        if (c.flood == SimFlood::BeforeRun) {
            EXPECT_EQ(Record().bytesReceived, 0);
        }
    }
}

// --- The quiet period ----------------------------------------------------------

TEST_F(LoaderProtocolTest, QuietPeriodLastsFromItsStartAndFromEveryByte) {
    const struct {
        const char* name;
        SimOptions behaviour;
    } cases[] = {
        // Chatter for longer than the quiet period: it must not end under it.
        {"chatter", With([](SimOptions& b) {
             b.chatterGaps = {milliseconds(30000), milliseconds(30000), milliseconds(39000)};
         })},
        // A run that took longer than the quiet period before the final 'G'
        // still gets the whole period.
        {"slow erase", With([](SimOptions& b) { b.eraseDelay = milliseconds(50000); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.behaviour, PatternImage(2)).outcome, LoaderOutcome::Connected);

        const DeviceTime lastEvent =
            c.behaviour.chatterGaps.empty() ? Record().finalGoAt : Record().lastChatterAt;
        const double quietMs =
            std::chrono::duration<double, std::milli>(clock_.Now() - lastEvent).count();
        EXPECT_GE(quietMs, timings_.quietPeriodMs);
        EXPECT_LE(quietMs, timings_.quietPeriodMs + 2 * timings_.pollSliceMs);
    }
}

// The listening after the final 'G' has a bound of its own, counted from the
// start of the quiet phase, for a device that never falls silent; one that
// does keeps its whole quiet period, however long it chattered before.
TEST_F(LoaderProtocolTest, ListeningEndsAtItsLimitOnlyForADeviceThatNeverFallsSilent) {
    timings_.quietListenLimitMs = 120000;
    const struct {
        const char* name;
        std::vector<milliseconds> chatterGaps;
        bool neverFellSilent;
    } cases[] = {
        {"chatters past the limit", std::vector<milliseconds>(300, milliseconds(1000)), true},
        {"falls silent before the limit", {milliseconds(30000), milliseconds(40000)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        observer_ = RecordingObserver(clock_);
        SimOptions behaviour;
        behaviour.chatterGaps = c.chatterGaps;

        const LoaderResult result = Run(behaviour, PatternImage(2));

        EXPECT_EQ(result.outcome, LoaderOutcome::Connected);
        EXPECT_TRUE(result.imageDelivered);
        EXPECT_EQ(result.neverFellSilent, c.neverFellSilent);
        EXPECT_EQ(observer_.phases.back(), LoaderPhase::Done);
        const DeviceTime end = clock_.Now();
        const DeviceTime expectedEnd =
            c.neverFellSilent ? Record().finalGoAt + milliseconds(timings_.quietListenLimitMs)
                              : Record().lastChatterAt + milliseconds(timings_.quietPeriodMs);
        const double lateMs = std::chrono::duration<double, std::milli>(end - expectedEnd).count();
        EXPECT_GE(lateMs, -1) << "struck early";
        EXPECT_LE(lateMs, 2 * timings_.pollSliceMs) << "struck late";
        if (c.neverFellSilent) {
            EXPECT_LT(Record().chatterSent, static_cast<int>(c.chatterGaps.size()));
        } else {
            EXPECT_EQ(Record().chatterSent, static_cast<int>(c.chatterGaps.size()));
        }
    }
}

// A driver whose count of waiting bytes is stale once the final 'G' went out:
// it reports a byte that no read delivers.
class StaleCountInQuietPeriod : public SerialLink {
  public:
    StaleCountInQuietPeriod(SerialLink& line, const RecordingObserver& observer)
        : line_(line), observer_(observer) {}

    int Write(const void* data, int count) override { return line_.Write(data, count); }
    std::optional<std::uint8_t> ReadByte() override {
        const std::optional<std::uint8_t> byte = line_.ReadByte();  // the read's time passes
        if (Quiet()) return std::nullopt;
        return byte;
    }
    int BytesWaiting() override { return Quiet() ? 1 : line_.BytesWaiting(); }
    ComWaitResult WaitForInput(std::uint32_t ms) override { return line_.WaitForInput(ms); }
    bool LineLost() override { return line_.LineLost(); }

  private:
    bool Quiet() const {
        return !observer_.phases.empty() && observer_.phases.back() == LoaderPhase::Quiet;
    }

    SerialLink& line_;
    const RecordingObserver& observer_;
};

TEST_F(LoaderProtocolTest, QuietPeriodIsNotHeldByReadsThatBringNothing) {
    const FirmwareImage image = PatternImage(2);
    device_.emplace(clock_, SimOptions{});
    clock_.Drive(timings_);
    StaleCountInQuietPeriod line(*device_, observer_);
    // Without an end of its own the period would hold the run for ever.
    observer_.stopIn = LoaderPhase::Quiet;
    observer_.stopAfterMs = 3 * timings_.quietPeriodMs;

    const LoaderResult result = RunLoaderProtocol(line, image, 2, observer_, timings_);

    EXPECT_EQ(result.outcome, LoaderOutcome::Connected);
    const double quietMs =
        std::chrono::duration<double, std::milli>(clock_.Now() - Record().finalGoAt).count();
    EXPECT_GE(quietMs, timings_.quietPeriodMs);
    EXPECT_LE(quietMs, timings_.quietPeriodMs + 2 * timings_.pollSliceMs);
}

// --- A caller's fault ------------------------------------------------------------

TEST_F(LoaderProtocolTest, BlockCountOutsideTheImageIsRefusedBeforeAnythingIsSent) {
    const FirmwareImage image = PatternImage(2);
    for (const int blockCount : {3, 1025, 0, -1}) {
        SCOPED_TRACE(blockCount);
        device_.emplace(clock_, SimOptions{});
        EXPECT_THROW(RunLoaderProtocol(*device_, image, blockCount, observer_, timings_),
                     std::invalid_argument);
        EXPECT_EQ(Record().bytesReceived, 0);
    }
}

// --- Stopping ------------------------------------------------------------------

TEST_F(LoaderProtocolTest, StopEndsEveryWait) {
    const struct {
        LoaderPhase phase;
        SimOptions behaviour;
    } cases[] = {
        {LoaderPhase::Waking, With([](SimOptions& b) { b.silent = true; })},
        {LoaderPhase::Erasing, With([](SimOptions& b) { b.stallAtErase = true; })},
        {LoaderPhase::Header, With([](SimOptions& b) { b.stallAtHeader = true; })},
        {LoaderPhase::Blocks, With([](SimOptions& b) { b.stallAtBlock = 2; })},
        {LoaderPhase::Quiet, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        observer_ = RecordingObserver(clock_);
        observer_.stopIn = c.phase;

        const LoaderResult result = Run(c.behaviour, PatternImage(3));

        EXPECT_EQ(result.outcome, LoaderOutcome::Stopped);
        EXPECT_EQ(observer_.phases.back(), c.phase);
        EXPECT_EQ(result.imageDelivered, c.phase == LoaderPhase::Quiet);
        EXPECT_LE(MsSinceMark(), 30 + 2 * timings_.pollSliceMs);
    }
}

// A caller that cannot take the attempt (its journal refuses it) declines it
// when the device answers: nothing but the wake-up reaches the device.
TEST_F(LoaderProtocolTest, AWriteDeclinedAtTheAnswerLeavesTheDeviceUntouched) {
    observer_.declineAtAnswer = true;

    const LoaderResult result = Run({}, PatternImage(3));

    EXPECT_EQ(result.outcome, LoaderOutcome::Stopped);
    EXPECT_FALSE(result.imageDelivered);
    EXPECT_EQ(observer_.phases, std::vector<LoaderPhase>{LoaderPhase::Waking});
    EXPECT_GT(Record().wakeUps, 0);
    EXPECT_EQ(Record().bytesReceived, Record().wakeUps) << "the erase was started";
}

}  // namespace
