// The device model alone, fed a writer's bytes at chosen times: what it sends
// back and when, what it records, and where it goes silent or hangs up.
#include "device_model.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "loader_protocol.h"
#include "pattern_image.h"
#include "scripted_device.h"
#include "sha256.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr DeviceTime kByteTime = microseconds(87);  // one byte at 115200 baud

// The device's bytes as letters: A answer, G ready, k acknowledgement,
// . chatter; anything else as itself. A '|' follows a byte after which the
// line goes as soon as the writer took it.
char Letter(std::uint8_t byte) {
    switch (byte) {
        case 0xA5:
            return 'A';
        case 0x06:
            return 'k';
        case 0x2E:
            return '.';
        default:
            return static_cast<char>(byte);
    }
}

// A writer that sends its whole exchange for a two-block image whatever the
// device answers, listening a while after each step.
class Writer {
  public:
    explicit Writer(const SimOptions& options, DeviceTime byteTime = kByteTime)
        : model_(options, DeviceTime{}), byteTime_(byteTime) {}

    void WriteTwoBlocks() {
        for (int i = 0; i < 3 && heard_.empty(); ++i) {
            Send({0xF0});
            Listen(milliseconds(1));
        }
        Send({'G'});
        Listen(milliseconds(100));
        Send({0x00, 0x02, 0x04});
        Listen(milliseconds(100));
        for (int block = 1; block <= 2; ++block) {
            Send(std::vector<std::uint8_t>(kBlockSize, static_cast<std::uint8_t>(block)));
            Listen(milliseconds(100));
        }
        Send({'G'});
        Listen(milliseconds(2000));
    }

    void Send(const std::vector<std::uint8_t>& bytes) {
        for (const std::uint8_t byte : bytes) {
            now_ += byteTime_;
            model_.Receive(byte, now_);
            sentAt_.push_back(now_);
        }
    }
    void Listen(DeviceTime time) {
        const DeviceTime until = now_ + time;
        while (model_.NextDue() && *model_.NextDue() <= until) {
            now_ = *model_.NextDue();
            for (const SimOutput output : model_.TakeDue(now_)) {
                heard_ += Letter(output.byte);
                if (output.thenHangUp) heard_ += '|';
                heardAt_.push_back(now_);
            }
        }
        now_ = until;
    }

    const std::string& Heard() const { return heard_; }
    const std::vector<DeviceTime>& HeardAt() const { return heardAt_; }
    const std::vector<DeviceTime>& SentAt() const { return sentAt_; }
    DeviceTime Now() const { return now_; }
    DeviceModel& Model() { return model_; }
    // The writer closed the line and opens it again: a new session on the
    // same board, heard afresh.
    void Reopen() {
        model_ = DeviceModel(model_.Options(), now_, model_.Board());
        heard_.clear();
    }

  private:
    DeviceModel model_;
    DeviceTime byteTime_;
    DeviceTime now_{};
    std::string heard_;
    std::vector<DeviceTime> heardAt_;
    std::vector<DeviceTime> sentAt_;
};

SimOptions With(void (*set)(SimOptions&)) {
    SimOptions options;
    set(options);
    return options;
}

TEST(DeviceModelTest, EachFateAnswersAndRecordsItsOwnWay) {
    const struct {
        const char* name;
        SimOptions options;
        const char* heard;
        int wakeUps;
        std::size_t headerBytes;
        int blocks;
        bool finalGo;
        bool hungUp;
        int outOfTurnBytes;
    } cases[] = {
        {"well-behaved", {}, "AGGkk", 1, 3, 2, true, false, 0},
        {"answers the third wake-up", With([](SimOptions& o) { o.answerAfterWakeUps = 3; }),
         "AGGkk", 3, 3, 2, true, false, 0},
        {"several answer bytes", With([](SimOptions& o) { o.answerBytes = 3; }), "AAAGGkk", 1, 3, 2,
         true, false, 0},
        {"noise during the erase", With([](SimOptions& o) {
             o.eraseNoise = {'x', 'y'};
             o.eraseDelay = milliseconds(1);
         }),
         "AxyGGkk", 1, 3, 2, true, false, 0},
        {"double acknowledgement", With([](SimOptions& o) { o.doubleAck = true; }), "AGGkkkk", 1, 3,
         2, true, false, 0},
        {"chatter", With([](SimOptions& o) {
             o.chatterGaps = {milliseconds(5), milliseconds(5)};
         }),
         "AGGkk..", 1, 3, 2, true, false, 0},
        // A writer that goes on regardless is out of turn from where the
        // device stopped.
        {"silent", With([](SimOptions& o) { o.silent = true; }), "", 3, 0, 0, false, false,
         2 * kBlockSize + 5},
        {"stalls at the erase", With([](SimOptions& o) { o.stallAtErase = true; }), "A", 1, 0, 0,
         false, false, 2 * kBlockSize + 4},
        {"stalls at the header", With([](SimOptions& o) { o.stallAtHeader = true; }), "AGkk", 1, 3,
         2, true, false, 0},
        {"stalls at block 2", With([](SimOptions& o) { o.stallAtBlock = 2; }), "AGGk", 1, 3, 2,
         true, false, 0},
        {"hangs up at the first wake-up",
         With([](SimOptions& o) { o.hangUp = SimHangUp::AtFirstWakeUp; }), "", 1, 0, 0, false, true,
         0},
        {"hangs up at the erase start",
         With([](SimOptions& o) { o.hangUp = SimHangUp::AtEraseStart; }), "A", 1, 0, 0, false, true,
         0},
        {"hangs up at the header", With([](SimOptions& o) { o.hangUp = SimHangUp::AtHeader; }),
         "AG", 1, 3, 0, false, true, 0},
        {"hangs up after block 1", With([](SimOptions& o) { o.hangUpAfterBlock = 1; }), "AGG", 1, 3,
         1, false, true, 0},
        {"hangs up once the last acknowledgement is taken",
         With([](SimOptions& o) { o.hangUp = SimHangUp::AfterLastAck; }), "AGGkk|", 1, 3, 2, true,
         false, 0},
        {"hangs up after the final G and its chatter", With([](SimOptions& o) {
             o.hangUpAfterFinalGo = true;
             o.chatterGaps = {milliseconds(5)};
         }),
         "AGGkk.", 1, 3, 2, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer writer(c.options);

        writer.WriteTwoBlocks();

        EXPECT_EQ(writer.Heard(), c.heard);
        const SimRecord& record = writer.Model().Record();
        EXPECT_EQ(record.wakeUps, c.wakeUps);
        EXPECT_EQ(record.header.size(), c.headerBytes);
        EXPECT_EQ(record.BlocksReceived(), c.blocks);
        EXPECT_EQ(record.finalGo, c.finalGo);
        EXPECT_EQ(record.hungUp, c.hungUp);
        EXPECT_EQ(record.outOfTurnBytes, c.outOfTurnBytes);
        EXPECT_FALSE(writer.Model().FloodingSince());
    }
}

// The writer's bytes by number: 0 the wake-up, 1 the 'G', 2-4 the header,
// 5-260 block 1, 261-516 block 2, 517 the final 'G'.
TEST(DeviceModelTest, AnswersWhenItsTimingsSay) {
    struct Timing {
        std::size_t heard;  // the device's byte
        std::size_t after;  // the writer's byte it follows
        DeviceTime delay;
    };
    const struct {
        const char* name;
        SimOptions options;
        DeviceTime byteTime;
        std::vector<Timing> timings;
    } cases[] = {
        {"erase",
         With([](SimOptions& o) { o.eraseDelay = milliseconds(200); }),
         kByteTime,
         {{1, 1, milliseconds(200)}}},
        {"header answer",
         With([](SimOptions& o) { o.headerAnswerDelay = milliseconds(30); }),
         kByteTime,
         {{2, 4, milliseconds(30)}}},
        {"acknowledgements",
         With([](SimOptions& o) {
             o.ackDelays = {milliseconds(3), milliseconds(7)};
         }),
         kByteTime,
         {{3, 260, milliseconds(7)}, {4, 516, milliseconds(3)}}},
        // A block that came faster than the line carries it is acknowledged
        // after its wire time, counted from its first byte.
        {"paced acknowledgement",
         With([](SimOptions& o) { o.baud = 115200; }),
         DeviceTime{},
         {{3, 5, DeviceTime(kBlockSize * 10 * 1'000'000'000LL / 115200)}}},
        // Held by the adapter: a byte that finds it empty starts the timer,
        // and the bytes after it go out with it. The writer hears nothing
        // before its third wake-up, and its 'G' comes while the timer runs:
        // the end of the erase goes out with the answer.
        {"answer behind the latency timer",
         With([](SimOptions& o) {
             o.latencyTimer = milliseconds(16);
             o.answerBytes = 2;
         }),
         kByteTime,
         {{0, 0, milliseconds(16)}, {1, 0, milliseconds(16)}, {2, 0, milliseconds(16)}}},
        {"chatter",
         With([](SimOptions& o) {
             o.chatterGaps = {milliseconds(10), milliseconds(20)};
         }),
         kByteTime,
         {{5, 517, milliseconds(10)}, {6, 517, milliseconds(30)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer writer(c.options, c.byteTime);

        writer.WriteTwoBlocks();

        for (const Timing& timing : c.timings) {
            ASSERT_GT(writer.HeardAt().size(), timing.heard);
            EXPECT_EQ(writer.HeardAt()[timing.heard] - writer.SentAt()[timing.after], timing.delay)
                << "byte " << timing.heard;
        }
    }
}

TEST(DeviceModelTest, FloodsFromWhereItWasToldTo) {
    const struct {
        SimFlood flood;
        const char* heard;
        int cause;  // the writer's byte that started the flood (0-based); -1: none, from the start
    } cases[] = {
        {SimFlood::BeforeRun, "AGGkk", -1},
        {SimFlood::InsteadOfEraseEnd, "A", 1},         // the 'G' after the wake-up
        {SimFlood::InsteadOfHeaderAnswer, "AGkk", 4},  // the header's last byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flood));
        SimOptions options;
        options.flood = c.flood;
        Writer writer(options);

        writer.WriteTwoBlocks();

        EXPECT_EQ(writer.Heard(), c.heard);
        ASSERT_TRUE(writer.Model().FloodingSince());
        EXPECT_EQ(*writer.Model().FloodingSince(),
                  c.cause < 0 ? DeviceTime{} : writer.SentAt()[c.cause]);
    }
}

std::string Sha256Of(const std::vector<std::uint8_t>& bytes) {
    Sha256 digest;
    digest.Add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return digest.HexDigest();
}

// The two blocks WriteTwoBlocks sends, as the board holds them.
std::string TwoBlocksSha256() {
    std::vector<std::uint8_t> blocks(kBlockSize, 1);
    blocks.resize(2 * kBlockSize, 2);
    return Sha256Of(blocks);
}

// After the final 'G' the board updates itself: no wake-up is answered, on
// the line kept open nor on one opened again, until its update time is over.
TEST(DeviceModelTest, AnswersNoWakeUpWhileItUpdatesItself) {
    SimOptions options;
    options.updateTime = milliseconds(5000);
    Writer writer(options);
    writer.WriteTwoBlocks();
    ASSERT_EQ(writer.Heard(), "AGGkk");
    const DeviceTime finalGoAt = writer.Model().Record().finalGoAt;
    EXPECT_EQ(writer.Model().ImagesHeld(), std::vector{TwoBlocksSha256()});
    EXPECT_EQ(writer.Model().Record().imagesHeld, writer.Model().ImagesHeld());

    const DeviceTime updated = finalGoAt + options.updateTime;
    writer.Reopen();
    while (writer.Now() + milliseconds(200) < updated) {
        writer.Send({0xF0});
        writer.Listen(milliseconds(100));
    }
    EXPECT_EQ(writer.Heard(), "");
    EXPECT_GT(writer.Model().Record().wakeUpsWhileUpdating, 20);
    EXPECT_EQ(writer.Model().Record().wakeUpsWhileUpdating, writer.Model().Record().wakeUps);
    EXPECT_TRUE(writer.Model().Updating(writer.Now()));

    writer.Listen(updated - writer.Now() - kByteTime);
    writer.Send({0xF0});
    writer.Listen(milliseconds(1));
    EXPECT_FALSE(writer.Model().Updating(writer.Now()));
    EXPECT_EQ(writer.Heard(), "A");
    EXPECT_EQ(writer.Model().ImagesHeld(), std::vector{TwoBlocksSha256()});
}

// Without an update time a line opened again is answered at once, and the
// board still holds what it was written.
TEST(DeviceModelTest, WithoutAnUpdateTimeIsReadyAtOnce) {
    Writer writer(SimOptions{});
    writer.WriteTwoBlocks();

    writer.Reopen();
    writer.Send({0xF0});
    writer.Listen(milliseconds(1));

    EXPECT_EQ(writer.Heard(), "A");
    EXPECT_EQ(writer.Model().ImagesHeld(), std::vector{TwoBlocksSha256()});
}

// A board written only in part holds nothing new.
TEST(DeviceModelTest, HoldsOnlyWholeImages) {
    for (const SimOptions& options : {With([](SimOptions& o) { o.silent = true; }),
                                      With([](SimOptions& o) { o.hangUpAfterBlock = 1; })}) {
        Writer writer(options);
        writer.WriteTwoBlocks();
        EXPECT_TRUE(writer.Model().ImagesHeld().empty());
        EXPECT_FALSE(writer.Model().Updating(writer.Now()));
    }
}

class QuietObserver : public WriteObserver {
  public:
    void OnEvent(const WriteEvent&) override {}
};

// Two images written by the loader one after another, each on a line opened
// for it, with the board's update between them: the board holds both, in
// order; a wake-up round during the update finds no device.
TEST(DeviceModelTest, TwoImagesByTheLoaderEndWithTheBoardHoldingBoth) {
    const FirmwareImage first = PatternImage(3);
    FirmwareImage second = PatternImage(2);
    second[0] ^= 0xFF;
    SimOptions options;
    options.updateTime = milliseconds(60000);
    VirtualClock clock;
    LoaderTimings timings;
    clock.Drive(timings);
    QuietObserver observer;

    ScriptedDevice one(clock, options);
    ASSERT_EQ(RunLoaderProtocol(one, first, 3, observer, timings).outcome,
              LoaderOutcome::Connected);
    const DeviceTime updated = one.Record().finalGoAt + options.updateTime;
    ASSERT_LT(clock.Now(), updated);  // the quiet period is shorter than the update

    ScriptedDevice tooSoon(clock, options, one.Board());
    EXPECT_EQ(RunLoaderProtocol(tooSoon, second, 2, observer, timings).outcome,
              LoaderOutcome::NoConnection);
    EXPECT_GT(tooSoon.Record().wakeUpsWhileUpdating, 0);

    clock.AdvanceTo(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(updated).count()));
    ScriptedDevice two(clock, options, tooSoon.Board());
    ASSERT_EQ(RunLoaderProtocol(two, second, 2, observer, timings).outcome,
              LoaderOutcome::Connected);
    EXPECT_EQ(two.Board().imagesHeld, (std::vector{Sha256Of(first), Sha256Of(second)}));
    EXPECT_EQ(two.Record().imagesHeld, two.Board().imagesHeld);
}

}  // namespace
