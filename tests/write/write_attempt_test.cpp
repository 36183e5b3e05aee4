// The write attempt against the simulated device over a pseudo-terminal, with
// a front that records what the user would have seen.
#include "write_attempt.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "held_terminal.h"
#include "messages.h"
#include "pattern_image.h"
#include "port.h"
#include "scripted_device.h"
#include "serial_device.h"
#include "serial_port.h"
#include "short_timings.h"
#include "traffic_history.h"
#include "write_test_support.h"

namespace {

// Probes each port number in turn and takes a return of 1 from `ComSetWriteTimeout` to mean that
// no port is open there. A single other answer ends the scan with true.
bool AnyPortOpen() {
    for (int port = 1; port <= kComPortCount; ++port) {
        if (ComSetWriteTimeout(port) != 1) return true;
    }
    return false;
}

// The port of the attempt under way.
std::shared_ptr<SerialPort> OpenPort() {
    // The scan stops at the first port that is open, so with several open the lowest number wins.
    // It yields null when none is open, and the tests dereference the result unchecked: call it
    // from a hook that runs while the attempt holds its port.
    for (int port = 1; port <= kComPortCount; ++port) {
        if (std::shared_ptr<SerialPort> open = ComPort(port)) return open;
    }
    return nullptr;
}

// The system's device, refusing new line states or new time-outs.
class RefusingDevice final : public SerialDevice {
  public:
    // Takes ownership of the wrapped device; which calls are refused is fixed here for the
    // wrapper's whole life.
    RefusingDevice(std::unique_ptr<SerialDevice> device, bool refuseLineState, bool refuseTimeouts)
        : device_(std::move(device)),
          refuseLineState_(refuseLineState),
          refuseTimeouts_(refuseTimeouts) {}

    bool SetQueueSizes(std::uint32_t input, std::uint32_t output) override {
        return device_->SetQueueSizes(input, output);
    }
    bool GetLineState(LineState* state) override { return device_->GetLineState(state); }
    bool SetLineState(const LineState& state) override {
        // The refusal is tested first, so a refused request never reaches the wrapped device and
        // the line keeps the settings it had.
        return !refuseLineState_ && device_->SetLineState(state);
    }
    bool GetTimeouts(Timeouts* timeouts) override { return device_->GetTimeouts(timeouts); }
    bool SetTimeouts(const Timeouts& timeouts) override {
        return !refuseTimeouts_ && device_->SetTimeouts(timeouts);
    }
    std::optional<std::uint32_t> BytesWaiting() override { return device_->BytesWaiting(); }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        return device_->Read(buffer, count);
    }
    std::uint32_t Write(const void* data, std::uint32_t count) override {
        return device_->Write(data, count);
    }
    ComWaitResult WaitForInput(std::uint32_t ms) override { return device_->WaitForInput(ms); }
    bool LineLost() override { return device_->LineLost(); }
    bool Close() override { return device_->Close(); }

  private:
    std::unique_ptr<SerialDevice> device_;
    bool refuseLineState_;
    bool refuseTimeouts_;
};

// Plays both of the user's parts: it picks the image file and watches the events. A test sets
// `choice`, `stopAfterBlock` and the hooks beforehand and reads the recorded fields afterwards.
// The lists grow from one attempt to the next, so a test that reuses a front clears those it
// compares.
class RecordingFront : public WriteObserver {
  public:
    std::optional<std::string> choice;  // nullopt: the user cancels
    int stopAfterBlock = 0;             // 0: never asks to stop

    std::vector<std::string> messages;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;  // for the record
    // How many warnings had arrived when the latest message came. Comparing it with the final
    // count shows whether a warning came before or after the message.
    std::size_t warningsBeforeMessage = 0;
    bool choiceOffered = false;
    // Overwritten by each message, so it speaks for the latest one.
    bool portOpenDuringMessage = false;

    // The hooks start as empty lambdas, not empty `std::function` objects, because they are called
    // unchecked and calling an empty one would throw.
    std::function<void()> whileChoosing = [] {};
    std::function<void()> atFirstBlock = [] {};
    std::optional<PreparedImage> read;    // the image file as read
    std::vector<std::string> attemptIds;  // of the attempts begun
    std::string diagnostics;

    std::optional<std::string> ChooseImageFile() {
        // Set before the hook runs, so a front that was never asked can be told from one whose
        // user cancelled; both leave no file name behind.
        choiceOffered = true;
        whileChoosing();
        return choice;
    }
    void OnEvent(const WriteEvent& event) override {
        if (event.kind == WriteEvent::Kind::Message) {
            messages.push_back(event.text);
            warningsBeforeMessage = warnings.size();
            // The ports must be probed here, inside the callback: by the time `WriteFirmware`
            // returns, the port is closed and the order of message and closing could no longer be
            // seen.
            portOpenDuringMessage = AnyPortOpen();
        }
        if (event.kind == WriteEvent::Kind::Warning) {
            warnings.push_back(event.text);
            // `notes` is the part of `warnings` marked for the record, in the same order; when the
            // two lists are equal, each warning was marked.
            if (event.keptInRecord) notes.push_back(event.text);
        }
        if (event.kind == WriteEvent::Kind::ImageRead) read = *event.image;
        if (event.kind == WriteEvent::Kind::Begun) attemptIds.push_back(event.attemptId);
        if (event.kind == WriteEvent::Kind::Diagnostic) diagnostics += event.text;
        if (event.kind == WriteEvent::Kind::BlockAcknowledged) blocksDone_ = event.block;
        // The hook runs inside the event callback, so the sender waits in mid-write until it
        // returns. That lets a test inspect the port while it is in use.
        if (event.kind == WriteEvent::Kind::BlockSent && event.block == 1) atFirstBlock();
    }
    // The test for `> 0` is what makes 0 mean "never": without it, 0 >= 0 would ask for a stop
    // before the first block. With 2, the answer turns true once block 2 has been acknowledged.
    bool StopRequested() override { return stopAfterBlock > 0 && blocksDone_ >= stopAfterBlock; }

  private:
    int blocksDone_ = 0;
};

// The returned callable holds a reference to the front, so the front must outlive the attempt that
// uses it.
ImageChoice Chooser(RecordingFront& front) {
    return [&front] { return front.ChooseImageFile(); };
}

const LoaderTimings kShortTimings = ShortLoaderTimings(300, 300, 50);

// The cases in `RunsThatEndEarlyTellWhy` count on these four blocks: one stalls at block 3, and
// one asks to stop at block 4 because that is the last. Change the line count and those numbers
// must follow.
constexpr int kImageLines = 1000;  // four blocks once padded
// A finished attempt is expected to leave exactly this in log.txt, even after a full write.
constexpr char kTraceHeader[] = "org,cmp,res\n";

class WriteAttemptTest : public testing::Test {
  protected:
    // Runs after failed tests too, so no open port leaks into the next one. The opener must also
    // be replaced here: the one set in `RefusedLineSetUpIsAWarningAndTheOtherStepStillRuns` refers
    // to an array local to that test, which is gone by now.
    void TearDown() override {
        ComCloseAll();
        ReplaceSerialDeviceOpener({});
    }

    // Starts a device that behaves as `options` say and writes the image file.
    void StartDevice(SimOptions options = {}) {
        // `emplace` destroys any earlier simulator first, so a test may call this once per case
        // and get a fresh device with a new path each time the simulator is opened.
        device_.emplace(options);
        std::string error;
        // A fatal assertion leaves just this helper; the calling test goes on, with neither image
        // file nor choice set up here.
        ASSERT_TRUE(device_->Open(&error)) << error;
        device_->Start();
        WriteImageLines("image.k7d", kImageLines);
        front_.choice = "image.k7d";
    }

    WriteOutcome Write() {
        return WriteFirmware(device_->SlavePath(), Chooser(front_), front_, kShortTimings);
    }

    // Reads image.k7d from disk again and pads it, giving the bytes the device should have
    // received. Call it after the file has its final content.
    FirmwareImage PaddedImage() {
        FirmwareImage image;
        EXPECT_TRUE(ReadImageFile(std::fopen("image.k7d", "r"), image).complete);
        PadImage(image);
        return image;
    }

    bool DeviceUntouched() { return device_->BytesReceived() == 0; }

    // The attempt ended on its open port: one message, shown while the port
    // was still open, then the port and the trace file were closed.
    void ExpectEndedWith(const std::string& message) {
        // Comparing the whole list catches a missing or repeated message as well as a wrong one. A
        // test that runs several attempts on one front must clear `messages` before each.
        EXPECT_EQ(front_.messages, std::vector<std::string>{message});
        EXPECT_TRUE(front_.portOpenDuringMessage);
        EXPECT_FALSE(AnyPortOpen());
        EXPECT_EQ(FileText("log.txt"), kTraceHeader);
    }

    // Declared first, so it is built before the device and the front and destroyed after them.
    ScratchDirectory scratch_;
    std::optional<DeviceSimulator> device_;
    RecordingFront front_;
};

struct PortTextCase {
    const char* text;
    WriteOutcome outcome;
    std::string message;
    // Whether a port that was already open before the attempt is closed by it.
    bool closesOtherPorts;
};

TEST_F(WriteAttemptTest, RefusesPortTextsWithoutOpeningAnything) {
    // Each message is one: the familiar text, then what went wrong and what
    // to do on a line of its own.
    const std::string whatToType =
        ": give a port number (1 is /dev/ttyS0, 33 is /dev/ttyUSB0, 65 is /dev/ttyACM0) or a "
        "device such as /dev/ttyUSB0; `kxb710 ports` lists the ports present.";
    const std::string whatToTry =
        ". Check that the board's port is plugged in and that no other program uses it; "
        "`kxb710 ports` lists the ports present.";
    // The first four texts yield no usable number and end as port 0; "COM3" is among them, since
    // the digits after a name do not count. "300" and "-2" are numbers but lie outside 1 to 256,
    // and the last is a well-formed path with no device behind it.
    const PortTextCase cases[] = {
        {"abc", WriteOutcome::PortNumberZero, "com>0\r\n\"abc\" names no port" + whatToType, false},
        {"COM3", WriteOutcome::PortNumberZero, "com>0\r\n\"COM3\" names no port" + whatToType,
         false},
        {"0", WriteOutcome::PortNumberZero, "com>0\r\n\"0\" names no port" + whatToType, false},
        {"", WriteOutcome::PortNumberZero, "com>0\r\nNo port was given" + whatToType, false},
        {"300", WriteOutcome::PortOpenFailed,
         "comがオープンできません\r\nport 300 is not between 1 and 256" + whatToTry, true},
        {"-2", WriteOutcome::PortOpenFailed,
         "comがオープンできません\r\nport -2 is not between 1 and 256" + whatToTry, true},
        {"/dev/kxb-none", WriteOutcome::PortOpenFailed,
         "comがオープンできません\r\n/dev/kxb-none: No such file or directory" + whatToTry, true},
    };
    DeviceSimulator bystander;
    std::string error;
    ASSERT_TRUE(bystander.Open(&error)) << error;
    for (const PortTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        int heldPort = 0;
        // Opened anew for each case because the cases that fail at opening close it. `ComClose` at
        // the end of the loop returns 1 if the attempt had already done so.
        ASSERT_EQ(ComOpenPath(bystander.SlavePath(), &heldPort), 0);
        RecordingFront front;

        EXPECT_EQ(WriteFirmware(c.text, Chooser(front), front, kShortTimings), c.outcome);

        EXPECT_EQ(front.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(front.warnings.empty());
        // A bad port is reported before the user is asked for a file.
        EXPECT_FALSE(front.choiceOffered);
        EXPECT_FALSE(std::filesystem::exists("log.txt"));
        // "com>0" ends before every port is closed; a failed open after.
        EXPECT_EQ(ComClose(heldPort) == 1, c.closesOtherPorts);
    }
}

TEST_F(WriteAttemptTest, CancelledChoiceShowsNothingAndClosesThePort) {
    StartDevice();
    front_.choice.reset();

    EXPECT_EQ(Write(), WriteOutcome::ChoiceCancelled);

    EXPECT_TRUE(front_.messages.empty());
    EXPECT_FALSE(AnyPortOpen());
    // The trace file already has its header, so it is made before the user is asked for an image.
    EXPECT_EQ(FileText("log.txt"), kTraceHeader);
    EXPECT_TRUE(DeviceUntouched());
}

TEST_F(WriteAttemptTest, ImagesThatCannotBeWrittenLeaveTheDeviceUntouched) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything; each one makes the
        // fixed name chosen.k7d in the current directory.
        void (*makeFile)();
        WriteOutcome outcome;
        std::string message;
    };
    const std::string overflow =
        "Flash Over Flow\r\nThe image holds more than 262,144 values, one byte each, and the "
        "flash takes 262,144 bytes; nothing was sent. Check that the file is a KXB710 image.";
    const Case cases[] = {
        {"missing", [] {}, WriteOutcome::FileMissing,
         "ファイルがありません\r\nThe image file chosen.k7d cannot be opened (No such file or "
         "directory); nothing was sent. Name an image file (.k7d or .k7f) that is there."},
        {"folder", [] { std::filesystem::create_directory("chosen.k7d"); },
         WriteOutcome::FileMissing,
         "ファイルがありません\r\nThe image file chosen.k7d cannot be opened (it is a folder); "
         "nothing was sent. Name an image file (.k7d or .k7f) that is there."},
        {"one byte over the flash", [] { WriteImageLines("chosen.k7d", kFlashLimit + 1); },
         WriteOutcome::FlashOverflow, overflow},
        // Opens, then fails its first read (EIO): nothing of it may be sent.
        {"read error", [] { std::filesystem::create_symlink("/proc/self/mem", "chosen.k7d"); },
         WriteOutcome::FileMissing, kMessageFileUnreadable},
        // Reading stops at the flash limit instead of going on for ever.
        {"endless", [] { std::filesystem::create_symlink("/dev/zero", "chosen.k7d"); },
         WriteOutcome::FlashOverflow, overflow},
        {"empty (a failed download)", [] { std::ofstream("chosen.k7d"); }, WriteOutcome::NotAnImage,
         kMessageImageEmpty},
        {"binary",
         [] {
             // The zero byte is streamed as a `char` because a string literal would end at it. The
             // literal after it is split because E is a hex digit: written in one piece, the
             // escape would run on as `\x7FE`.
             std::ofstream("chosen.k7d") << "12\n"
                                         << '\0'
                                         << "\x7F"
                                            "ELF\n";
         },
         WriteOutcome::NotAnImage, kMessageImageBinary},
        {"Intel HEX",
         [] { std::ofstream("chosen.k7d") << ":020000040000FA\n:10000000C0E0FF\n:00000001FF\n"; },
         WriteOutcome::NotAnImage, kMessageImageNoValues},
        {"text document",
         [] { std::ofstream("chosen.k7d") << "Release notes\n\n  - new firmware\n"; },
         WriteOutcome::NotAnImage, kMessageImageNoValues},
        {"blank lines only", [] { std::ofstream("chosen.k7d") << "\n\n"; },
         WriteOutcome::NotAnImage, kMessageImageNoValues},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a symbolic link itself, not what it points to, and does nothing if the name is
        // absent. Without it, the "empty" case would open /dev/zero through the link left by
        // "endless" instead of making an empty file.
        std::filesystem::remove_all("chosen.k7d");
        c.makeFile();
        front_.messages.clear();
        front_.choice = "chosen.k7d";

        EXPECT_EQ(Write(), c.outcome);

        ExpectEndedWith(c.message);
        // One simulator serves all the cases, so its byte count must still be zero after each of
        // them.
        EXPECT_TRUE(DeviceUntouched());
    }
}

TEST_F(WriteAttemptTest, SilentDeviceIsNoConnect) {
    StartDevice(DeviceWith(&SimOptions::silent, true));

    EXPECT_EQ(Write(), WriteOutcome::NoConnect);

    ExpectEndedWith("No Connect\r\nNothing answered on " + device_->SlavePath() +
                    " (115200 baud, 8N1, DTR and RTS off). Check that the board "
                    "is powered, that its cable is in, that this is the board's port (`kxb710 "
                    "ports` lists the ports present) and that the board's loader is waiting.");
    const std::optional<SimRecord> record = device_->WaitForSessionEnd(std::chrono::seconds(5));
    ASSERT_TRUE(record);
    // The device did receive wake-up calls, so "No Connect" came from its silence and not from an
    // attempt that sent nothing.
    EXPECT_GT(record->wakeUps, 0);
}

TEST_F(WriteAttemptTest, FullRunWritesTheImageAndShowsTheCompletionText) {
    StartDevice();

    EXPECT_EQ(Write(), WriteOutcome::Completed);
    // One attempt, begun with its port open, under an ID of its own.
    ASSERT_EQ(front_.attemptIds.size(), 1u);
    // The pattern is a random (version 4) UUID in lower case: the third group starts with the
    // version digit 4, and the fourth with 8, 9, a or b for the variant.
    EXPECT_TRUE(std::regex_match(
        front_.attemptIds[0],
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    ExpectEndedWith(kMessageCompletion);
    const std::optional<SimRecord> record = device_->WaitForSessionEnd(std::chrono::seconds(5));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->Matches(PaddedImage()));
    EXPECT_TRUE(front_.warnings.empty());
}

TEST_F(WriteAttemptTest, StrayLinesInARealImageAreWrittenAsRead) {
    StartDevice();
    // Replaces the image that `StartDevice` wrote. The stream is a temporary, so the file is
    // flushed and closed at the end of this statement, before `PaddedImage` reads it.
    std::ofstream("image.k7d") << "12\n\n0x34\n1FF\n56 trailing text\nzz\n-1\n";
    const FirmwareImage expected = PaddedImage();
    // Each line yields one byte, whatever is on it: the blank line and "zz" give 00, "0x34" gives
    // 34, "1FF" keeps its low byte FF, "56 trailing text" gives 56 and "-1" gives FF. What follows
    // these seven bytes is padding.
    ASSERT_EQ(FirmwareImage(expected.begin(), expected.begin() + 7),
              (FirmwareImage{0x12, 0x00, 0x34, 0xFF, 0x56, 0x00, 0xFF}));

    EXPECT_EQ(Write(), WriteOutcome::Completed);

    ExpectEndedWith(kMessageCompletion);
    ASSERT_TRUE(front_.read);
    EXPECT_FALSE(front_.read->refusal);
    EXPECT_EQ(front_.read->findings.notHex.count, 2u);
    // The two values that do not fit in a byte, "1FF" and "-1".
    EXPECT_EQ(front_.read->findings.outOfRange.count, 2u);
    const std::optional<SimRecord> record = device_->WaitForSessionEnd(std::chrono::seconds(5));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->Matches(expected));
}

TEST_F(WriteAttemptTest, ShortReadDiagnosticReachesTheFrontDuringTheAttempt) {
    StartDevice();
    front_.choice.reset();
    int port = 0;
    front_.whileChoosing = [&port] {
        // Counts up from 1 to the first open port. The loop has no upper limit and relies on the
        // attempt holding its port while the user chooses. `port` is captured by reference, so the
        // number is still known after the attempt.
        while (!ComPort(++port)) {
        }
        ComTrafficHistory(port).RecordRead(nullptr, 0, 1);  // a read that got nothing
    };
    // Capturing starts before the attempt, so a diagnostic that went to standard output during it
    // would show up as a second line in the comparison below.
    testing::internal::CaptureStdout();

    Write();
    ComTrafficHistory(port).RecordRead(nullptr, 0, 1);  // outside an attempt: standard output

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Serial Error!!\n");
    EXPECT_EQ(front_.diagnostics, "Serial Error!!\n");
}

TEST_F(WriteAttemptTest, TraceFileThatCannotBeMadeCostsOnlyAWarning) {
    // A folder of this name keeps the trace file from being created. `ExpectEndedWith` cannot be
    // used in this test, as it expects log.txt to hold the header.
    std::filesystem::create_directory("log.txt");
    StartDevice();

    EXPECT_EQ(Write(), WriteOutcome::Completed);

    EXPECT_EQ(front_.messages, std::vector<std::string>{kMessageCompletion});
    ASSERT_EQ(front_.warnings.size(), 1u);
    // `rfind` with position 0 can match at the very start alone, which makes this a prefix test;
    // the rest of the warning is left open.
    EXPECT_EQ(front_.warnings[0].rfind(TraceLogWarning(""), 0), 0u) << front_.warnings[0];
    EXPECT_FALSE(AnyPortOpen());
}

// What the device gets is what the loader was written for; the time-outs
// bound every read and write.
TEST_F(WriteAttemptTest, WriteRunsTheLineAt115200EightNoneOneWithoutHandshakes) {
    StartDevice();
    std::optional<TerminalLine> line;
    std::optional<LineState> state;
    std::optional<Timeouts> timeouts;
    // Sampled in mid-write, when the line is set up and the port still open. After `Write`
    // returns, `OpenPort` would give null.
    front_.atFirstBlock = [&] {
        line = HeldTerminalLine(device_->SlavePath());
        state = OpenPort()->CurrentLineState();
        timeouts = OpenPort()->CurrentTimeouts();
    };

    EXPECT_EQ(Write(), WriteOutcome::Completed);

    // An empty `line` compares unequal to any value, so a hook that never ran fails here too.
    // `state` is dereferenced below and needs its own assertion.
    EXPECT_EQ(line, (TerminalLine{.baud = 115200, .dataBits = 8}));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->fDtrControl, kDtrDisable);
    EXPECT_EQ(state->fRtsControl, kRtsDisable);
    EXPECT_FALSE(state->fOutxCtsFlow);
    EXPECT_FALSE(state->fOutxDsrFlow);
    // With the multipliers at 0 the limits do not grow with the byte count: a read of 1 byte or of
    // 1000 may take 5000 ms in total, and a write 1000 ms.
    EXPECT_EQ(timeouts, (Timeouts{.ReadIntervalTimeout = 5000,
                                  .ReadTotalTimeoutMultiplier = 0,
                                  .ReadTotalTimeoutConstant = 5000,
                                  .WriteTotalTimeoutMultiplier = 0,
                                  .WriteTotalTimeoutConstant = 1000}));
}

TEST_F(WriteAttemptTest, RefusedLineSetUpIsAWarningAndTheOtherStepStillRuns) {
    const struct {
        const char* name;
        bool refuseLineState;
        bool refuseTimeouts;
        std::vector<std::string> warnings;
    } cases[] = {
        {"line state", true, false, {kWarningLineSettings}},
        {"time-outs", false, true, {kWarningReadTimeout}},
        {"both", true, true, {kWarningLineSettings, kWarningReadTimeout}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wraps the system's device instead of replacing it, so everything except the refused
        // settings still works over the pseudo-terminal. The lambda holds `c` by reference and is
        // replaced on each pass.
        ReplaceSerialDeviceOpener([&c](const std::string& path, std::string* failure) {
            std::unique_ptr<SerialDevice> device = OpenSerialDevice(path, failure);
            // A failed open is passed on unwrapped; a wrapper around null would look like an open
            // device.
            if (!device) return device;
            return std::unique_ptr<SerialDevice>(std::make_unique<RefusingDevice>(
                std::move(device), c.refuseLineState, c.refuseTimeouts));
        });
        StartDevice();
        front_.messages.clear();
        front_.warnings.clear();
        std::optional<TerminalLine> line;
        std::optional<Timeouts> timeouts;
        // The settings are sampled while the user chooses, so this also requires the line to be
        // set up before that point.
        front_.whileChoosing = [&] {
            line = HeldTerminalLine(device_->SlavePath());
            timeouts = OpenPort()->CurrentTimeouts();
        };

        EXPECT_EQ(Write(), WriteOutcome::Completed);

        ExpectEndedWith(kMessageCompletion);
        EXPECT_EQ(front_.warnings, c.warnings);
        ASSERT_TRUE(line && timeouts);
        // Just the settings that were not refused are checked: a refused one stays at whatever the
        // device had before.
        if (!c.refuseLineState) {
            EXPECT_EQ(line->baud, 115200u);
        }
        if (!c.refuseTimeouts) {
            EXPECT_EQ(timeouts->ReadTotalTimeoutConstant, 5000u);
        }
    }
}

struct BrokenRunCase {
    const char* name;
    SimOptions device;
    int stopAfterBlock;
    WriteOutcome outcome;
    std::string message;
};

// Outcome and message are checked separately because they can differ: a stop after block 4 ends as
// `Stopped` yet shows the completion text, and a hang-up after the final G still counts as
// `Completed`.
TEST_F(WriteAttemptTest, RunsThatEndEarlyTellWhy) {
    const BrokenRunCase cases[] = {
        {"stall at erase", DeviceWith(&SimOptions::stallAtErase, true), 0,
         WriteOutcome::DeviceStopped, kMessageEraseTimeout},
        {"stall at header", DeviceWith(&SimOptions::stallAtHeader, true), 0,
         WriteOutcome::DeviceStopped, kMessageHeaderTimeout},
        {"stall at block 3", DeviceWith(&SimOptions::stallAtBlock, 3), 0,
         WriteOutcome::DeviceStopped, AckTimeoutMessage(3)},
        {"hang-up after block 2", DeviceWith(&SimOptions::hangUpAfterBlock, 2), 0,
         WriteOutcome::LineLost, kMessageLineLost},
        {"stop after block 2", {}, 2, WriteOutcome::Stopped, kMessageStopped},
        // Once the image is delivered the device programs itself: a stop then
        // must not read as "nothing happened".
        {"stop in the quiet period", {}, 4, WriteOutcome::Stopped, kMessageCompletion},
        {"hang-up after the final G", DeviceWith(&SimOptions::hangUpAfterFinalGo, true), 0,
         WriteOutcome::Completed, kMessageCompletion},
    };
    for (const BrokenRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new simulator, since the previous one has stalled, hung up or been
        // written to.
        StartDevice(c.device);
        front_.messages.clear();
        front_.stopAfterBlock = c.stopAfterBlock;

        EXPECT_EQ(Write(), c.outcome);

        ExpectEndedWith(c.message);
    }
}

// On the in-memory device and its virtual clock: the listening limit passes
// in no time.
TEST(WriteImageTest, ADeviceThatNeverFallsSilentCompletesWithAWarningForTheRecord) {
    VirtualClock clock;
    LoaderTimings timings;
    timings.quietListenLimitMs = 60000;
    clock.Drive(timings);
    SimOptions chattering;
    // 300 gaps of 1000 ms make 300,000 ms of chatter, five times the listening limit of 60,000 ms,
    // so the limit is reached long before the device runs out of things to say.
    chattering.chatterGaps.assign(300, std::chrono::milliseconds(1000));
    ScriptedDevice device(clock, chattering);
    PreparedImage image;
    image.bytes = PatternImage(2);
    // Filled in by hand and so must agree with the two blocks of `PatternImage(2)` above.
    image.blockCount = 2;
    RecordingFront front;

    EXPECT_EQ(WriteImage(device, "scripted", image, front, timings), WriteOutcome::Completed);

    EXPECT_EQ(front.warnings, std::vector<std::string>{NeverFellSilentWarning(60000)});
    EXPECT_EQ(front.notes, front.warnings);
    EXPECT_EQ(front.messages, std::vector<std::string>{kMessageCompletion});
    EXPECT_EQ(front.warningsBeforeMessage, 1u) << "the completion text comes last";
}

std::string ToCodePage932(const std::string& utf8) {
    iconv_t converter = iconv_open("CP932", "UTF-8");
    std::string in = utf8;
    // Code page 932 takes at most two bytes for a character, and UTF-8 at least one, so twice the
    // input length always suffices.
    std::string out(in.size() * 2, '\0');
    char* inNext = in.data();
    char* outNext = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const std::size_t converted = iconv(converter, &inNext, &inLeft, &outNext, &outLeft);
    // Closed before the result is examined, so the failing path releases the converter too.
    iconv_close(converter);
    // These 17 characters match none of the expected piece lengths, so a failed conversion fails
    // the length check instead of passing unnoticed.
    if (converted == static_cast<std::size_t>(-1)) return "(not convertible)";
    // `iconv` counts `outLeft` down as it writes. A 3-byte UTF-8 character that becomes 2 bytes
    // starts with a buffer of 6, leaves 4 and is cut to 2.
    out.resize(out.size() - outLeft);
    return out;
}

TEST(WriteMessagesTest, CompletionTextHasItsSevenPiecesInTheJapaneseCodePage) {
    // Piece lengths in code page 932; a wrong full-width character or a lost
    // line break changes them.
    const std::vector<int> pieceBytes = {96, 89, 20, 52, 26, 52, 68};
    std::string text = kMessageCompletion;
    std::vector<std::string> pieces;
    // Cuts off one piece per pass: a line with its line break, plus the blank line after it if
    // there is one. "A\r\n\r\nB\r\n" gives a piece of 5 bytes and then one of 3. At the end of the
    // text `end + 2` equals its size, which `compare` accepts, so the last piece needs no special
    // case.
    for (std::size_t end; (end = text.find("\r\n")) != std::string::npos;) {
        const std::size_t blankLine = text.compare(end + 2, 2, "\r\n") == 0 ? 2 : 0;
        pieces.push_back(text.substr(0, end + 2 + blankLine));
        text.erase(0, end + 2 + blankLine);
    }
    // Text after the last line break would be left over here, so the message must end with one.
    EXPECT_TRUE(text.empty());
    // Must be fatal: the loop below indexes both lists with the same number.
    ASSERT_EQ(pieces.size(), pieceBytes.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(static_cast<int>(ToCodePage932(pieces[i]).size()), pieceBytes[i]) << pieces[i];
    }
}

}  // namespace
