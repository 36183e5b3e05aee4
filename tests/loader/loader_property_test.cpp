// Random devices against the loader on a virtual clock: whatever a device
// does, the run ends within the sum of its bounds, with the outcome that fits
// what the device did, and reports completion only when every block was
// acknowledged and the final 'G' went out.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "loader_protocol.h"
#include "scripted_device.h"

namespace {

using std::chrono::milliseconds;

// What a device ends up doing; the rest of its behaviour is random.
enum class Fate {
    Completes,
    Silent,
    FloodsBeforeRun,
    NeverEndsErase,
    FloodsInsteadOfEraseEnd,
    NeverAnswersHeader,
    FloodsInsteadOfHeaderAnswer,
    StallsAtBlock,
    HangsUpWhileWaking,
    HangsUpAtEraseStart,
    HangsUpAtHeader,
    HangsUpAtBlock,
    HangsUpBeforeFinalGo,
    HangsUpAfterFinalGo,
};
// Counts the fates from the last enumerator, 13 + 1 = 14, so a new fate must go before
// HangsUpAfterFinalGo or it is never drawn.
constexpr int kFates = static_cast<int>(Fate::HangsUpAfterFinalGo) + 1;

struct Scenario {
    Fate fate = Fate::Completes;
    SimOptions behaviour;
    int blocks = 1;
    LoaderResult expected;
};

// The device's real limits scaled down, so that floods stay small.
LoaderTimings PropertyTimings() {
    LoaderTimings timings;
    timings.drainLimitMs = 300;
    timings.wakeLimitMs = 300;
    timings.readyTimeoutMs = 2000;
    timings.ackTimeoutMs = 500;
    timings.quietPeriodMs = 1000;
    return timings;
}

// Draws the device's behaviour first and then lets the fate override parts of it and set the
// expected result. The draws share one generator, so adding or moving one changes every scenario
// that follows from the same seed.
Scenario RandomScenario(std::mt19937& random, const LoaderTimings& timings) {
    // Both ends are included: upTo(5) gives 0 to 5, and upTo(0) is 0.
    const auto upTo = [&random](int most) {
        return std::uniform_int_distribution<int>(0, most)(random);
    };
    // Draws again until the byte differs from the excluded one.
    const auto anyByteBut = [&](std::uint8_t excluded) {
        std::uint8_t byte = excluded;
        while (byte == excluded) byte = static_cast<std::uint8_t>(upTo(255));
        return byte;
    };
    Scenario s;
    s.fate = static_cast<Fate>(upTo(kFates - 1));
    s.blocks = 1 + upTo(5);
    SimOptions& b = s.behaviour;
    for (int i = upTo(5); i > 0; --i) b.staleBytes.push_back(static_cast<std::uint8_t>(upTo(255)));
    // 1 to 51 wake-ups; at about one a millisecond the answer comes well inside the 300 ms wake
    // limit.
    b.answerAfterWakeUps = 1 + upTo(50);
    b.answerBytes = 1 + upTo(3);
    // A 'G' among the noise would pass for the end of the erase, so it is left out.
    for (int i = upTo(5); i > 0; --i) b.eraseNoise.push_back(anyByteBut('G'));
    // Delays well inside their bounds; those beyond them are the fates'.
    b.eraseDelay = milliseconds(upTo(static_cast<int>(timings.readyTimeoutMs / 2)));
    b.headerAnswerDelay = milliseconds(upTo(static_cast<int>(timings.readyTimeoutMs / 2)));
    // One delay per block, 0 to 250 ms against an acknowledgement timeout of 500 ms.
    for (int i = 0; i < s.blocks; ++i) {
        b.ackDelays.push_back(milliseconds(upTo(static_cast<int>(timings.ackTimeoutMs / 2))));
    }
    // Blocks count from 1: with 4 blocks this gives 1 to 4. It is drawn for every fate, though
    // only the two that fail at a block use it.
    const int block = 1 + upTo(s.blocks - 1);

    // Success is the starting expectation; the failing fates replace it through the lambda below,
    // which leaves failedBlock at 0 unless the failure belongs to a block.
    s.expected = {LoaderOutcome::Connected, 0, true};
    const auto fails = [&s](LoaderOutcome outcome, int failedBlock = 0) {
        s.expected = {outcome, failedBlock, false};
    };
    switch (s.fate) {
        case Fate::Completes:
        // Once the final 'G' is out, losing the line no longer matters, so both fates expect a
        // delivered image.
        case Fate::HangsUpAfterFinalGo:
            b.doubleAck = upTo(3) == 0;
            for (int i = upTo(3); i > 0; --i) {
                // At most 999 ms against a quiet period of 1000 ms, so each byte of chatter
                // arrives before the period can end and starts it anew.
                b.chatterGaps.push_back(
                    milliseconds(upTo(static_cast<int>(timings.quietPeriodMs - 1))));
            }
            b.hangUpAfterFinalGo = s.fate == Fate::HangsUpAfterFinalGo;
            break;
        case Fate::Silent:
            b.silent = true;
            fails(LoaderOutcome::NoConnection);
            break;
        case Fate::FloodsBeforeRun:
            b.flood = SimFlood::BeforeRun;
            fails(LoaderOutcome::NoConnection);
            break;
        case Fate::NeverEndsErase:
            b.stallAtErase = true;
            fails(LoaderOutcome::EraseTimeout);
            break;
        case Fate::FloodsInsteadOfEraseEnd:
            b.flood = SimFlood::InsteadOfEraseEnd;
            fails(LoaderOutcome::EraseTimeout);
            break;
        case Fate::NeverAnswersHeader:
            b.stallAtHeader = true;
            fails(LoaderOutcome::HeaderTimeout);
            break;
        case Fate::FloodsInsteadOfHeaderAnswer:
            b.flood = SimFlood::InsteadOfHeaderAnswer;
            fails(LoaderOutcome::HeaderTimeout);
            break;
        case Fate::StallsAtBlock:
            b.stallAtBlock = block;
            fails(LoaderOutcome::AckTimeout, block);
            break;
        case Fate::HangsUpWhileWaking:
            b.hangUp = SimHangUp::AtFirstWakeUp;
            fails(LoaderOutcome::LineLost);
            break;
        case Fate::HangsUpAtEraseStart:
            b.hangUp = SimHangUp::AtEraseStart;
            fails(LoaderOutcome::LineLost);
            break;
        case Fate::HangsUpAtHeader:
            b.hangUp = SimHangUp::AtHeader;
            fails(LoaderOutcome::LineLost);
            break;
        case Fate::HangsUpAtBlock:
            b.hangUpAfterBlock = block;
            fails(LoaderOutcome::LineLost, block);
            break;
        // Every block is acknowledged here, yet the image does not count as delivered without the
        // final 'G', and no block is to blame.
        case Fate::HangsUpBeforeFinalGo:
            b.hangUp = SimHangUp::AfterLastAck;
            fails(LoaderOutcome::LineLost);
            break;
    }
    return s;
}

// Every bound the run may use up, one after the other, plus the time the
// blocks take on the wire and one poll slice of lateness per wait.
std::uint64_t SumOfBoundsUs(const Scenario& s, const LoaderTimings& t) {
    // Five waits happen once: the drain, the wake-up, the end of the erase, the header's answer
    // and the first quiet period. Each block and each byte of chatter adds another.
    const std::uint64_t waits = 5 + s.blocks + s.behaviour.chatterGaps.size();
    // With 2 blocks and no chatter the limits alone come to 300 + 300 + 2 * 2000 + 2 * 500 + 1000
    // = 6600 ms, before the sleep and the lateness of 7 waits. Failing runs use up less, so one
    // sum serves every fate.
    const std::uint64_t ms = t.drainLimitMs + t.wakeLimitMs + t.afterGoSleepMs +
                             2 * t.readyTimeoutMs + s.blocks * t.ackTimeoutMs +
                             (1 + s.behaviour.chatterGaps.size()) * t.quietPeriodMs +
                             waits * (t.pollSliceMs + 1);
    return ms * 1000 + s.blocks * (kBlockSize + 10) * ScriptedDevice::kByteUs;
}

// Counts the acknowledged blocks; stops a run that outlives twice its bounds.
class BoundedObserver : public WriteObserver {
  public:
    // The limit is a point on the clock, not a duration. The clock is held by reference and must
    // outlive the observer.
    BoundedObserver(const VirtualClock& clock, std::uint64_t limitUs)
        : clock_(clock), limitUs_(limitUs) {}
    void OnEvent(const WriteEvent& event) override {
        if (event.kind == WriteEvent::Kind::BlockAcknowledged) ++acknowledged;
    }
    // No scenario expects a stopped run, so a loader that would wait for ever fails the outcome
    // check instead of hanging the test.
    bool StopRequested() override { return clock_.NowUs() > limitUs_; }

    int acknowledged = 0;

  private:
    const VirtualClock& clock_;
    std::uint64_t limitUs_;
};

TEST(LoaderProperty, EveryDeviceEndsWithinItsBoundsWithTheOutcomeItCaused) {
    const LoaderTimings base = PropertyTimings();
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        // The seed alone fixes the scenario, the clock's start and the image, so a failure can be
        // repeated. The standard leaves the distributions' algorithm open, so another library may
        // draw a different scenario from the same seed.
        std::mt19937 random(seed);
        const Scenario s = RandomScenario(random, base);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", fate " +
                     std::to_string(static_cast<int>(s.fate)));
        // Anywhere on the tick counter, also across its wrap.
        VirtualClock clock(std::uniform_int_distribution<std::uint64_t>(0, 0xFFFF'FFFFull)(random) *
                           1000);
        // A fresh copy for each seed, because Drive ties the timings to a clock that lasts for one
        // iteration only.
        LoaderTimings timings = base;
        clock.Drive(timings);
        ScriptedDevice device(clock, s.behaviour);
        FirmwareImage image(s.blocks * kBlockSize);
        for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(random());
        const std::uint64_t startUs = clock.NowUs();
        const std::uint64_t boundUs = SumOfBoundsUs(s, timings);
        // The margin lets a run that is merely late still finish with its own outcome, so that the
        // time check below reports it.
        BoundedObserver observer(clock, startUs + 2 * boundUs);

        const LoaderResult result = RunLoaderProtocol(device, image, s.blocks, observer, timings);

        EXPECT_EQ(result.outcome, s.expected.outcome);
        EXPECT_EQ(result.failedBlock, s.expected.failedBlock);
        EXPECT_EQ(result.imageDelivered, s.expected.imageDelivered);
        EXPECT_LE(clock.NowUs() - startUs, boundUs);
        const SimRecord& record = device.Record();
        EXPECT_EQ(record.outOfTurnBytes, 0);
        // A line that never fell silent must not be sent even a wake-up.
        if (s.fate == Fate::FloodsBeforeRun) {
            EXPECT_EQ(record.bytesReceived, 0);
        }
        // Tests what the loader claimed, not what was expected, so a false report of success is
        // also held against the device's own record.
        if (result.outcome == LoaderOutcome::Connected || result.imageDelivered) {
            EXPECT_EQ(record.blockBytes, image);
            // A device that acknowledges twice sends more bytes than there are blocks, while the
            // loader must still count each block once.
            EXPECT_GE(record.acksSent, s.blocks);
            EXPECT_EQ(observer.acknowledged, s.blocks);
            EXPECT_TRUE(record.finalGo);
        }
        if (HasFailure()) break;  // one seed's story is enough to read
    }
}

}  // namespace
