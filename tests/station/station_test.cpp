// The station's slot cycle, in process, against simulated boards on
// pseudo-terminals. A slot is a symbolic link in the scratch folder: made
// when a board is put in, removed when it is taken out; or a USB socket of
// the test's own list of ports, which holds a board's pseudo-terminal while
// it is plugged in.
#include "station.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "device_simulator.h"
#include "event_json.h"
#include "journal.h"
#include "json_lines_check.h"
#include "messages.h"
#include "scratch_directory.h"
#include "sha256.h"
#include "short_timings.h"
#include "station_run.h"
#include "traffic_history.h"
#include "write_test_support.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// Whether the system's random source fails, as getrandom(2) of this
// program sees it.
std::atomic<bool> randomSourceFails = false;
void FailRandomSource(bool fails) { randomSourceFails = fails; }

}  // namespace

// The program's own getrandom(2), before the C library's: it fails with EIO
// while the case says so.
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
    if (randomSourceFails) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_getrandom, buffer, length, flags);
}

namespace {

// How long a test waits for something the station must do before it gives
// up on it: a guard against a hang, never a measure.
constexpr auto kHangGuard = 20s;

// What one slot's observer saw, for the test to wait on.
class SlotLog final : public WriteObserver {
  public:
    void OnEvent(const WriteEvent& event) override {
        const std::lock_guard lock(mutex_);
        switch (event.kind) {
            case WriteEvent::Kind::Warning:
                warnings_.push_back(event.text);
                changed_.notify_all();
                break;
            case WriteEvent::Kind::Begun:
                begun_.push_back(event.attemptId);
                if (event.step) steps_.push_back(*event.step);
                break;
            case WriteEvent::Kind::Result:
                outcomes_.push_back(event.ended->outcome);
                resultIds_.push_back(event.ended->attemptId);
                rowIds_.push_back(event.row->Column("attempt_id"));
                changed_.notify_all();
                break;
            case WriteEvent::Kind::Slot:
                states_.push_back(event.slotState);
                changed_.notify_all();
                break;
            case WriteEvent::Kind::SettleRemaining:
                settleLeft_.push_back(event.settleLeft);
                if (event.step) {
                    settleTexts_.push_back(event.text);
                    if (onSettleBetweenImages) onSettleBetweenImages();
                }
                changed_.notify_all();
                break;
            case WriteEvent::Kind::Adapter:
                adapters_.push_back(event.adapter->serialNumber);
                break;
            default:
                break;
        }
    }

    // Called on the slot's thread at each tick of a settle between images.
    std::function<void()> onSettleBetweenImages;

    void OnSequenceEnded(const SequenceEnd& end) override {
        const std::lock_guard lock(mutex_);
        sequenceEnds_.push_back(end);
        changed_.notify_all();
    }

    // Waits until `count` boards ended their pass through the images; the
    // ends, or fewer when they never came.
    std::vector<SequenceEnd> AwaitSequenceEnds(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kHangGuard, [&] { return sequenceEnds_.size() >= count; });
        return sequenceEnds_;
    }
    // The steps of the attempts begun, in order.
    std::vector<SequenceStep> Steps() {
        const std::lock_guard lock(mutex_);
        return steps_;
    }
    // What the slot told while it settled between two images.
    std::vector<std::string> SettleTexts() {
        const std::lock_guard lock(mutex_);
        return settleTexts_;
    }

    // Waits until `count` attempts ended; their outcomes.
    std::vector<WriteOutcome> AwaitBoards(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kHangGuard, [&] { return outcomes_.size() >= count; });
        return outcomes_;
    }
    // Waits until the slot was in `state` `count` times; false when it never was.
    bool AwaitState(SlotState state, int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] {
            return std::count(states_.begin(), states_.end(), state) >= count;
        });
    }
    // Waits until the slot warned with a text that holds `part`; false when it never did.
    bool AwaitWarning(const std::string& part) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] {
            return std::any_of(warnings_.begin(), warnings_.end(), [&](const std::string& text) {
                return text.find(part) != std::string::npos;
            });
        });
    }
    int CountOf(SlotState state) {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(states_.begin(), states_.end(), state));
    }
    std::vector<WriteOutcome> Boards() {
        const std::lock_guard lock(mutex_);
        return outcomes_;
    }
    std::vector<std::string> Warnings() {
        const std::lock_guard lock(mutex_);
        return warnings_;
    }
    std::vector<SlotState> States() {
        const std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<std::chrono::milliseconds> SettleLeft() {
        const std::lock_guard lock(mutex_);
        return settleLeft_;
    }
    // Waits until the slot told its time left to settle `count` times; the
    // times told, or fewer when it never did.
    std::vector<std::chrono::milliseconds> AwaitSettleLeft(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kHangGuard, [&] { return settleLeft_.size() >= count; });
        return settleLeft_;
    }
    std::vector<std::string> Adapters() {
        const std::lock_guard lock(mutex_);
        return adapters_;
    }
    // The IDs of the attempts begun, of their results and of their rows.
    std::vector<std::vector<std::string>> AttemptIds() {
        const std::lock_guard lock(mutex_);
        return {begun_, resultIds_, rowIds_};
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WriteOutcome> outcomes_;
    std::vector<SlotState> states_;
    std::vector<std::string> warnings_;
    std::vector<std::chrono::milliseconds> settleLeft_;
    std::vector<std::string> adapters_;
    std::vector<std::string> begun_;
    std::vector<std::string> resultIds_;
    std::vector<std::string> rowIds_;
    std::vector<SequenceStep> steps_;
    std::vector<std::string> settleTexts_;
    std::vector<SequenceEnd> sequenceEnds_;
};

// A slot nobody looks at.
class QuietSlot final : public WriteObserver {
  public:
    void OnEvent(const WriteEvent&) override {}
};

// The USB sockets as the system's list of ports shows them.
class UsbSockets {
  public:
    // What socket `location` holds from now on, at once: no port, one, or
    // several (a multi-port adapter).
    // An adapter's serial number may go with it.
    void Hold(const std::string& location, const std::vector<std::string>& paths,
              const std::string& serialNumber = {}) {
        const std::lock_guard lock(mutex_);
        std::erase_if(ports_,
                      [&](const SerialPortInfo& port) { return port.usbLocation == location; });
        for (const std::string& path : paths) {
            SerialPortInfo& port = ports_.emplace_back();
            port.path = path;
            port.usbLocation = location;
            port.serialNumber = serialNumber;
        }
    }

    std::vector<SerialPortInfo> List() {
        const std::lock_guard lock(mutex_);
        ++listings_;
        listed_.notify_all();
        return ports_;
    }

    // Waits until the ports were listed `count` more times.
    bool AwaitListings(int count) {
        std::unique_lock lock(mutex_);
        const int until = listings_ + count;
        return listed_.wait_for(lock, kHangGuard, [&] { return listings_ >= until; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable listed_;
    std::vector<SerialPortInfo> ports_;
    int listings_ = 0;
};

const LoaderTimings kShortTimings = ShortLoaderTimings(200, 200, 50);
// No settling unless a case asks for it; a board has gone after 100 ms away.
constexpr StationTimings kShortStationTimings{
    .lookAgain = 20ms, .roundsBeforeNoBoardNotice = 2, .settle = 0ms, .debounce = 100ms};

class StationTest : public testing::Test {
  protected:
    void SetUp() override {
        WriteImageLines("image.k7d", 1000);
        image_ = PrepareImageFile("image.k7d");
        ASSERT_FALSE(image_.refusal);
        images_ = {{"image.k7d", image_}};
    }

    void TearDown() override {
        if (station_) station_->Stop();
        if (run_.joinable()) run_.join();
    }

    // A board on a pseudo-terminal of its own, not yet in any slot.
    DeviceSimulator& NewBoard(SimOptions options = {}) {
        DeviceSimulator& board = *boards_.emplace_back(std::make_unique<DeviceSimulator>(options));
        std::string error;
        EXPECT_TRUE(board.Open(&error)) << error;
        board.Start();
        return board;
    }

    std::string SlotPath(int slot) const {
        return (scratch_.Path() / ("slot" + std::to_string(slot))).string();
    }
    void PutIn(int slot, const DeviceSimulator& board) {
        std::filesystem::create_symlink(board.SlavePath(), SlotPath(slot));
    }
    void TakeOut(int slot) { std::filesystem::remove(SlotPath(slot)); }

    void StartStation(int slots, LoaderTimings timings = kShortTimings,
                      StationTimings stationTimings = kShortStationTimings) {
        std::vector<std::string> paths;
        for (int slot = 0; slot < slots; ++slot) paths.push_back(SlotPath(slot));
        StartStation(paths, std::move(timings), stationTimings);
    }
    void StartStation(const std::vector<std::string>& slots, LoaderTimings timings = kShortTimings,
                      StationTimings stationTimings = kShortStationTimings) {
        std::vector<WriteObserver*> observers;
        for (std::size_t slot = 0; slot < slots.size(); ++slot) observers.push_back(&logs_[slot]);
        station_.emplace(slots, observers, images_, std::move(timings), stationTimings, record_,
                         memory_, naming_, [this] { return sockets_.List(); });
        if (hook_) station_->RunAfterEachResult(&*hook_);
        if (earlierPass_) station_->CheckEarlierPasses(earlierPass_);
        run_ = std::thread([this] { totals_ = station_->Run(); });
    }

    StationTotals StopStation() {
        station_->Stop();
        run_.join();
        return totals_;
    }

    // The record's rows: port and outcome of each, or another column and
    // the outcome.
    std::vector<std::pair<std::string, std::string>> RecordRows(std::size_t column = 2) {
        std::vector<std::pair<std::string, std::string>> rows;
        std::istringstream lines(FileText("record.csv"));
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            if (line.ends_with('\r')) line.pop_back();
            std::vector<std::string> fields;
            std::istringstream row(line);
            for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
            rows.emplace_back(fields.at(column), fields.at(9));
        }
        return rows;
    }

    // The bytes a board holds stay as they are for many of the slot's looks.
    EarlierPassCheck earlierPass_;

    void ExpectLeftAlone(const DeviceSimulator& board, const char* why) {
        const std::size_t before = board.BytesReceived();
        std::this_thread::sleep_for(20 * kShortStationTimings.lookAgain);
        EXPECT_EQ(board.BytesReceived(), before) << why;
    }

    FirmwareImage Padded() const { return image_.bytes; }

    // Every board gets a small first image and a larger second one.
    void UseTwoImages() {
        WriteImageLines("dsp.k7d", 200);
        WriteImageLines("fpga.k7d", 1500);
        images_ = {{"dsp.k7d", PrepareImageFile("dsp.k7d")},
                   {"fpga.k7d", PrepareImageFile("fpga.k7d")}};
        ASSERT_LT(images_[0].prepared.blockCount, images_[1].prepared.blockCount);
    }
    // The SHA-256 of each image as a board holds it (of its padded bytes), in order.
    std::vector<std::string> ImagesAsHeld() const {
        std::vector<std::string> held;
        for (const StationImage& image : images_) {
            Sha256 sha;
            sha.Add({reinterpret_cast<const char*>(image.prepared.bytes.data()),
                     image.prepared.bytes.size()});
            held.push_back(sha.HexDigest());
        }
        return held;
    }

    ScratchDirectory scratch_;
    PreparedImage image_;
    std::vector<StationImage> images_;  // what every board gets, in order
    AttemptRecord record_{"record.csv", "image.k7d", "",
                          [](const std::string& warning) { ADD_FAILURE() << warning; }};
    std::vector<std::unique_ptr<DeviceSimulator>> boards_;
    UsbSockets sockets_;
    SlotLog logs_[4];
    WrittenBoards memory_;
    BoardNaming naming_;
    std::optional<HookAfterResult> hook_;
    std::optional<Station> station_;
    std::thread run_;
    StationTotals totals_;
};

TEST_F(StationTest, ABoardIsWrittenOnceWhileItStaysAndAgainWhenItComesBack) {
    DeviceSimulator& board = NewBoard();
    StartStation(1);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent));

    PutIn(0, board);
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    const std::optional<SimRecord> first = board.WaitForSessionEnd(kHangGuard);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Matches(Padded()));
    // The board stays while the slot looks at it many times over.
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    const std::size_t bytesAfterFirst = board.BytesReceived();
    std::this_thread::sleep_for(20 * 20ms);
    EXPECT_EQ(board.BytesReceived(), bytesAfterFirst) << "woken again while it stayed";
    EXPECT_EQ(logs_[0].Boards().size(), 1u);

    TakeOut(0);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent, 2));
    PutIn(0, board);
    ASSERT_EQ(logs_[0].AwaitBoards(2).size(), 2u);
    const std::optional<SimRecord> second = board.WaitForSessionEnd(kHangGuard);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->Matches(Padded()));

    const StationTotals totals = StopStation();
    EXPECT_EQ(totals.passed, 2);
    EXPECT_EQ(totals.failed, 0);
    EXPECT_FALSE(totals.writeCutShort);
    EXPECT_EQ(RecordRows(), (std::vector<std::pair<std::string, std::string>>{
                                {SlotPath(0), "completed"}, {SlotPath(0), "completed"}}));
    // Each board is an attempt of its own, begun when it answered: the same
    // ID in its beginning, its result and its row.
    const std::vector<std::vector<std::string>> ids = logs_[0].AttemptIds();
    ASSERT_EQ(ids[0].size(), 2u);
    EXPECT_NE(ids[0][0], ids[0][1]);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
}

TEST_F(StationTest, AConfirmationTakesTheNextBoardInEverySlotThatWaitsForIt) {
    DeviceSimulator& first = NewBoard();
    DeviceSimulator& second = NewBoard();
    PutIn(0, first);
    PutIn(1, second);
    StartStation(3);  // the third slot stays empty
    for (SlotLog* log : {&logs_[0], &logs_[1]}) {
        ASSERT_EQ(log->AwaitBoards(1).size(), 1u);
        ASSERT_TRUE(log->AwaitState(SlotState::Done));
    }

    station_->Confirm();

    for (SlotLog* log : {&logs_[0], &logs_[1]}) {
        EXPECT_EQ(log->AwaitBoards(2),
                  (std::vector{WriteOutcome::Completed, WriteOutcome::Completed}));
    }
    EXPECT_EQ(StopStation().passed, 4);
    EXPECT_TRUE(logs_[2].Boards().empty());
}

TEST_F(StationTest, AConfirmationOfOneSlotLeavesTheOthersBoardAlone) {
    DeviceSimulator& first = NewBoard();
    DeviceSimulator& second = NewBoard();
    PutIn(0, first);
    PutIn(1, second);
    StartStation(2);
    for (SlotLog* log : {&logs_[0], &logs_[1]}) {
        ASSERT_EQ(log->AwaitBoards(1).size(), 1u);
        ASSERT_TRUE(log->AwaitState(SlotState::Done));
    }
    const std::size_t secondBytes = second.BytesReceived();

    station_->Confirm(1);

    EXPECT_EQ(logs_[1].AwaitBoards(2).size(), 2u);
    ASSERT_TRUE(logs_[1].AwaitState(SlotState::Done, 2));
    EXPECT_EQ(logs_[0].Boards().size(), 1u) << "the other slot took its board again";
    EXPECT_GT(second.BytesReceived(), secondBytes);
    station_->Confirm(7);  // no such slot: nothing happens
    EXPECT_EQ(StopStation().passed, 3);
}

TEST_F(StationTest, AFailedBoardIsRecordedAndNotRetriedAndTheNextIsWritten) {
    DeviceSimulator& failing = NewBoard(DeviceWith(&SimOptions::stallAtBlock, 2));
    DeviceSimulator& good = NewBoard();
    PutIn(0, failing);
    StartStation(1);
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::DeviceStopped});
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    ASSERT_TRUE(failing.WaitForSessionEnd(kHangGuard));
    const std::size_t bytesAfterFailure = failing.BytesReceived();
    std::this_thread::sleep_for(20 * 20ms);
    EXPECT_EQ(failing.BytesReceived(), bytesAfterFailure) << "a failed board was retried";

    // Taken out, and the next put in once the slot has seen the slot empty.
    TakeOut(0);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent));
    PutIn(0, good);
    EXPECT_EQ(logs_[0].AwaitBoards(2),
              (std::vector{WriteOutcome::DeviceStopped, WriteOutcome::Completed}));

    const StationTotals totals = StopStation();
    EXPECT_EQ(totals.passed, 1);
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(RecordRows(), (std::vector<std::pair<std::string, std::string>>{
                                {SlotPath(0), "no answer"}, {SlotPath(0), "completed"}}));
}

TEST_F(StationTest, ASilentSlotSaysSoAndGetsNoRow) {
    PutIn(0, NewBoard(DeviceWith(&SimOptions::silent, true)));
    StartStation(1, [] {
        LoaderTimings timings = kShortTimings;
        timings.wakeLimitMs = 20;
        return timings;
    }());

    EXPECT_TRUE(logs_[0].AwaitState(SlotState::Waiting));
    EXPECT_TRUE(logs_[0].AwaitState(SlotState::NoBoardAnswers));
    const StationTotals totals = StopStation();
    EXPECT_EQ(totals.passed + totals.failed, 0);
    EXPECT_FALSE(totals.writeCutShort);
    EXPECT_TRUE(logs_[0].Boards().empty());
    EXPECT_TRUE(logs_[0].AttemptIds()[0].empty()) << "wake-up rounds are no attempts";
    EXPECT_FALSE(std::filesystem::exists("record.csv"));
}

TEST_F(StationTest, APortThatIsThereButDoesNotOpenIsToldOnceAnAbsentOneNot) {
    std::filesystem::create_directory(SlotPath(0));  // there, but no serial device
    StartStation(2);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent));
    std::this_thread::sleep_for(20 * 20ms);  // many rounds of both slots

    const std::vector<std::string> warnings = logs_[0].Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(kMessagePortOpenFailed)) << warnings[0];
    EXPECT_TRUE(logs_[1].Warnings().empty()) << "an empty slot is no problem";
    StopStation();
}

TEST_F(StationTest, AStopCutsAWriteShortAndItsRowSaysSo) {
    DeviceSimulator& board = NewBoard(DeviceWith(&SimOptions::stallAtErase, true));
    PutIn(0, board);
    LoaderTimings timings = kShortTimings;
    timings.readyTimeoutMs = LoaderTimings{}.readyTimeoutMs;  // only the stop ends the erase
    StartStation(2, timings);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Writing));

    const StationTotals totals = StopStation();

    EXPECT_TRUE(totals.writeCutShort);
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(logs_[0].Boards(), std::vector{WriteOutcome::Stopped});
    EXPECT_TRUE(board.WaitForSessionEnd(kHangGuard)) << "its port was left open";
    EXPECT_EQ(RecordRows(),
              (std::vector<std::pair<std::string, std::string>>{{SlotPath(0), "stopped"}}));
}

TEST_F(StationTest, ASlotNamedByItsUsbSocketWritesWhicheverAdapterIsPluggedInThere) {
    DeviceSimulator& first = NewBoard();
    DeviceSimulator& second = NewBoard();
    StartStation(std::vector<std::string>{"usb:1-2"});
    ASSERT_TRUE(sockets_.AwaitListings(2));
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent));

    sockets_.Hold("1-2", {first.SlavePath()});
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    const std::optional<SimRecord> firstSession = first.WaitForSessionEnd(kHangGuard);
    ASSERT_TRUE(firstSession);
    EXPECT_TRUE(firstSession->Matches(Padded()));
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    ASSERT_TRUE(sockets_.AwaitListings(3));
    EXPECT_EQ(logs_[0].Boards().size(), 1u) << "written again while it stayed";

    // The board's own USB restarts as it updates itself and comes back under
    // another device node (on Windows another COM number): still the board
    // just written, and missed by one listing only.
    sockets_.Hold("1-2", {});
    ASSERT_TRUE(sockets_.AwaitListings(1));
    sockets_.Hold("1-2", {second.SlavePath()});
    ASSERT_TRUE(sockets_.AwaitListings(10));
    EXPECT_EQ(logs_[0].Boards().size(), 1u) << "a board that came back was taken for a new one";
    EXPECT_EQ(second.BytesReceived(), 0u);

    // Away for the debounce time: the next adapter is another board.
    sockets_.Hold("1-2", {});
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent, 2));
    sockets_.Hold("1-2", {second.SlavePath()});
    ASSERT_EQ(logs_[0].AwaitBoards(2).size(), 2u);
    const std::optional<SimRecord> secondSession = second.WaitForSessionEnd(kHangGuard);
    ASSERT_TRUE(secondSession);
    EXPECT_TRUE(secondSession->Matches(Padded()));

    sockets_.Hold("1-2", {});
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent, 3));

    // A multi-port adapter's socket names none of its ports, and says so once.
    sockets_.Hold("1-2", {first.SlavePath(), second.SlavePath()});
    ASSERT_TRUE(sockets_.AwaitListings(5));
    const std::vector<std::string> warnings = logs_[0].Warnings();
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& text) {
                                return text.find("several ports") != std::string::npos;
                            }),
              1)
        << testing::PrintToString(warnings);
    EXPECT_EQ(logs_[0].Boards().size(), 2u);

    EXPECT_EQ(StopStation().passed, 2);
    EXPECT_EQ(RecordRows(),
              (std::vector<std::pair<std::string, std::string>>{
                  {first.SlavePath(), "completed"}, {second.SlavePath(), "completed"}}));
}

TEST_F(StationTest, APassedBoardSettlesAndIsNotWokenWhateverItsPortDoes) {
    DeviceSimulator& board = NewBoard();
    DeviceSimulator& restarted = NewBoard();  // the same board under another device node
    StationTimings timings = kShortStationTimings;
    // Told at least twice however late the slot's thread comes to it.
    timings.settle = 2500ms;
    PutIn(0, board);
    StartStation(1, kShortTimings, timings);
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Settling));

    // It restarts while it updates itself: its port goes away for longer
    // than the debounce time and comes back under another node.
    TakeOut(0);
    std::this_thread::sleep_for(3 * timings.debounce);
    PutIn(0, restarted);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    const std::vector<std::chrono::milliseconds> told = logs_[0].SettleLeft();
    ASSERT_GE(told.size(), 2u);
    EXPECT_LE(told.front(), timings.settle);
    EXPECT_TRUE(std::is_sorted(told.rbegin(), told.rend())) << "the time left went up";
    // Still there after settling, so still the board just written.
    ExpectLeftAlone(restarted, "a board that restarted while it settled was woken");
    EXPECT_EQ(restarted.BytesReceived(), 0u);
    // There from the start: the slot never said it was absent first.
    EXPECT_EQ(logs_[0].States(), (std::vector{SlotState::Waiting, SlotState::Writing,
                                              SlotState::Settling, SlotState::Done}));

    // Away for the debounce time after settling: the next board is new.
    TakeOut(0);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent));
    PutIn(0, restarted);
    EXPECT_EQ(logs_[0].AwaitBoards(2).size(), 2u);
    EXPECT_EQ(StopStation().passed, 2);
}

TEST_F(StationTest, AFailedBoardDoesNotSettle) {
    PutIn(0, NewBoard(DeviceWith(&SimOptions::stallAtBlock, 2)));
    StationTimings timings = kShortStationTimings;
    timings.settle = 60s;
    StartStation(1, kShortTimings, timings);
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::DeviceStopped});
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    StopStation();
    const std::vector<SlotState> states = logs_[0].States();
    EXPECT_EQ(std::count(states.begin(), states.end(), SlotState::Settling), 0);
}

TEST_F(StationTest, APortThatFlickersForLessThanTheDebounceTimeHoldsTheSameBoard) {
    DeviceSimulator& board = NewBoard();
    PutIn(0, board);
    StartStation(1);
    ASSERT_EQ(logs_[0].AwaitBoards(1).size(), 1u);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    const std::size_t bytesAfterWrite = board.BytesReceived();
    for (int flicker = 0; flicker < 5; ++flicker) {
        TakeOut(0);
        std::this_thread::sleep_for(kShortStationTimings.debounce / 4);
        PutIn(0, board);
        std::this_thread::sleep_for(kShortStationTimings.debounce / 2);
    }
    ExpectLeftAlone(board, "woken again after a flicker");
    EXPECT_EQ(board.BytesReceived(), bytesAfterWrite);
    EXPECT_EQ(logs_[0].Boards().size(), 1u);
    StopStation();
}

TEST_F(StationTest, TwoSlotsThatNameOneDeviceWriteItOnce) {
    // The second slot is a link to the first, made while the first is absent,
    // so that nothing at start can tell they are one.
    const std::string alias = (scratch_.Path() / "alias").string();
    std::filesystem::create_symlink(SlotPath(0), alias);
    DeviceSimulator& board = NewBoard();
    StartStation(std::vector<std::string>{SlotPath(0), alias});
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent));
    ASSERT_TRUE(logs_[1].AwaitState(SlotState::Absent));

    PutIn(0, board);
    ASSERT_TRUE(board.WaitForSessionEnd(kHangGuard));
    // The slot that wrote was writing before the session ended; its result
    // follows.
    const int writer = logs_[0].CountOf(SlotState::Writing) > 0 ? 0 : 1;
    ASSERT_EQ(logs_[writer].AwaitBoards(1).size(), 1u);
    ExpectLeftAlone(board, "written again under its other name");
    const std::size_t written = logs_[0].Boards().size() + logs_[1].Boards().size();
    EXPECT_EQ(written, 1u);
    // The slot that did not write says why, and names the one that did.
    EXPECT_TRUE(logs_[1 - writer].AwaitWarning(SameDeviceAsSlotText(writer + 1)));
    const std::vector<std::string> warnings = logs_[1 - writer].Warnings();
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), SameDeviceAsSlotText(writer + 1)), 1)
        << testing::PrintToString(warnings);
    StopStation();
    EXPECT_EQ(RecordRows().size(), 1u);
}

TEST_F(StationTest, AStopAndAStartLeaveTheBoardsStillInTheirSlotsAlone) {
    DeviceSimulator& settling = NewBoard();
    DeviceSimulator& done = NewBoard();
    StationTimings timings = kShortStationTimings;
    timings.settle = 2s;
    PutIn(0, settling);
    StartStation(1, kShortTimings, timings);
    // Stopped once its countdown has moved on, so that a settle begun anew
    // would show, however soon the next run starts.
    ASSERT_GE(logs_[0].AwaitSettleLeft(2).size(), 2u);
    StopStation();
    const std::vector<std::chrono::milliseconds> toldBeforeStart = logs_[0].SettleLeft();
    ASSERT_LT(toldBeforeStart.back(), timings.settle);
    StartStation(1, kShortTimings, timings);
    // The new run settles for the rest of the board's time, then waits for it
    // to go, without waking it.
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Settling, 2));
    const std::vector<std::chrono::milliseconds> told =
        logs_[0].AwaitSettleLeft(toldBeforeStart.size() + 1);
    ASSERT_GT(told.size(), toldBeforeStart.size()) << "the new run never told its time left";
    EXPECT_LE(told[toldBeforeStart.size()], toldBeforeStart.back())
        << "the new run settled for more than the rest of the board's time";
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    ExpectLeftAlone(settling, "written again after Stop and Start");
    StopStation();

    // A board the operator confirms is written again, in a later run too.
    TakeOut(0);
    PutIn(0, done);
    timings.settle = 0ms;
    StartStation(1, kShortTimings, timings);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done, 2));
    ExpectLeftAlone(done, "a board swapped in while the station was stopped was woken");
    station_->Confirm(0);
    EXPECT_EQ(logs_[0].AwaitBoards(2).size(), 2u);
    EXPECT_TRUE(done.WaitForSessionEnd(kHangGuard));
    StopStation();
}

TEST_F(StationTest, EachRowAndEachTileNameTheAdapterTheBoardWasOpenedAt) {
    DeviceSimulator& first = NewBoard();
    DeviceSimulator& second = NewBoard();
    StartStation(std::vector<std::string>{"usb:1-2"});
    sockets_.Hold("1-2", {first.SlavePath()}, "FT000001");
    ASSERT_EQ(logs_[0].AwaitBoards(1).size(), 1u);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    // The adapter is swapped for another: the next board is the new one's.
    // (Whether the slot looked before the first adapter came, the count
    // holds still while its board is in.)
    const int absentBefore = logs_[0].CountOf(SlotState::Absent);
    sockets_.Hold("1-2", {});
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent, absentBefore + 1));
    sockets_.Hold("1-2", {second.SlavePath()}, "FT000002");
    ASSERT_EQ(logs_[0].AwaitBoards(2).size(), 2u);
    StopStation();

    EXPECT_EQ(logs_[0].Adapters(), (std::vector<std::string>{"FT000001", "FT000002"}));
    EXPECT_EQ(RecordRows(4), (std::vector<std::pair<std::string, std::string>>{
                                 {"FT000001", "completed"}, {"FT000002", "completed"}}));
}

}  // namespace

namespace {

TEST(StationRunTest, EveryImageIsCheckedBeforeAnyPortOpensAndARefusalNamesTheImage) {
    const ScratchDirectory scratch;
    WriteImageLines("dsp.k7d", 20);
    WriteImageLines("fpga.k7d", 40);
    const struct {
        std::vector<ImageToWrite> images;
        std::string named;  // how the refusal begins
        std::string recordedImage;
    } cases[] = {
        {{{"dsp.k7d", std::string(64, '0')}, {"fpga.k7d", {}}},
         "Image 1 of 2 (dsp.k7d): ",
         "dsp.k7d"},
        {{{"dsp.k7d", {}}, {"missing.k7d", {}}}, "Image 2 of 2 (missing.k7d): ", "missing.k7d"},
    };
    for (const auto& refused : cases) {
        std::filesystem::remove("record.csv");
        // A board in the slot: nothing may reach it.
        DeviceSimulator board;
        std::string error;
        ASSERT_TRUE(board.Open(&error)) << error;
        board.Start();
        const StationRun run({{board.SlavePath()},
                              refused.images,
                              "record.csv",
                              ShortLoaderTimings(20, 20, 20),
                              kShortStationTimings,
                              {},
                              {},
                              "journal.sqlite3"},
                             StationRun::Names::Slots, [](const std::string&) {});
        ASSERT_TRUE(run.Refusal()) << refused.named;
        EXPECT_THAT(run.Refusal()->message, testing::StartsWith(refused.named));
        EXPECT_EQ(run.Refusal()->kind, SetUpRefusal::Kind::Image);
        EXPECT_THAT(FileText("record.csv"), HasSubstr("," + refused.recordedImage + ","));
        EXPECT_EQ(board.BytesReceived(), 0u);
    }
}

TEST(StationRunTest, ARunWritesTheTraceLogAndLeavesTheErrorLogAsItFoundIt) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 10);
    const StationSetUp setUp{{(scratch.Path() / "slot").string()},
                             {{"image.k7d", {}}},
                             "",
                             ShortLoaderTimings(20, 20, 20),
                             kShortStationTimings,
                             {},
                             {}};
    StationRun run(setUp, StationRun::Names::Slots,
                   [](const std::string& warning) { ADD_FAILURE() << warning; });
    ASSERT_FALSE(run.Refusal());
    SetSerialErrorLogMode(ErrorLogMode::LatestReport);
    QuietSlot slot;
    WrittenBoards memory;

    run.Stop();  // before the run: it ends at once
    run.RunStation({&slot}, memory);

    EXPECT_TRUE(std::filesystem::exists("log.txt"));
    EXPECT_EQ(SetSerialErrorLogMode(ErrorLogMode::LatestReport), ErrorLogMode::LatestReport)
        << "a single write after the station would add to the serial error log";
}

// A refusal says what kind it is, for each front to tell in its own way: the
// image's own, with the image to show, or a set-up that cannot be used.
TEST(StationRunTest, ARefusedSetUpSaysWhetherTheImageOrTheSetUpIsAtFault) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 10);
    std::ofstream("not-a-folder") << "a file";
    const std::string slot = (scratch.Path() / "slot").string();
    const struct {
        const char* what;
        std::vector<std::string> slots;
        const char* image;
        const char* journal;
        SetUpRefusal::Kind kind;
    } cases[] = {
        {"a slot named twice", {slot, slot}, "image.k7d", "", SetUpRefusal::Kind::Usage},
        {"a journal in a file's place",
         {slot},
         "image.k7d",
         "not-a-folder/journal.sqlite3",
         SetUpRefusal::Kind::Usage},
        {"a missing image", {slot}, "missing.k7d", "", SetUpRefusal::Kind::Image},
    };
    for (const auto& c : cases) {
        StationSetUp setUp{
            c.slots, {{c.image, {}}}, "", ShortLoaderTimings(20, 20, 20), kShortStationTimings, {}, {}};
        setUp.journalPath = c.journal;
        const StationRun run(setUp, StationRun::Names::Slots, [](const std::string&) {});
        ASSERT_TRUE(run.Refusal()) << c.what;
        EXPECT_EQ(run.Refusal()->kind, c.kind) << c.what;
        EXPECT_NE(run.Refusal()->message, "") << c.what;
        EXPECT_EQ(run.Image().refusal.has_value(), c.kind == SetUpRefusal::Kind::Image) << c.what;
    }
}

}  // namespace

namespace {

TEST_F(StationTest, ABoardIdGoesWithTheNextBoardOfItsSlotAndOnlyThere) {
    DeviceSimulator& first = NewBoard();
    DeviceSimulator& second = NewBoard();
    naming_ = {"J. Doe", false};
    StartStation(2);
    station_->NameBoard(1, "KX7-000002");
    // A bare scan goes to the lowest slot that has no ID and is not writing.
    EXPECT_EQ(station_->NameNextFreeBoard("KX7-000001"), 0u);
    EXPECT_EQ(station_->NameNextFreeBoard("KX7-000003"), std::nullopt) << "every slot has one";
    PutIn(0, first);
    PutIn(1, second);
    for (SlotLog* log : {&logs_[0], &logs_[1]}) ASSERT_EQ(log->AwaitBoards(1).size(), 1u);
    StopStation();

    std::map<std::string, std::vector<std::string>> rows;  // port: board ID, operator
    std::istringstream lines(FileText("record.csv"));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        line.pop_back();  // CR
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        rows[fields.at(2)] = {fields.at(15), fields.at(16)};
    }
    EXPECT_EQ(rows, (std::map<std::string, std::vector<std::string>>{
                        {SlotPath(0), {"KX7-000001", "J. Doe"}},
                        {SlotPath(1), {"KX7-000002", "J. Doe"}}}));
}

TEST_F(StationTest, ASlotThatNeedsABoardIdWakesNothingUntilItHasOne) {
    DeviceSimulator& board = NewBoard();
    naming_ = {"", true};
    PutIn(0, board);
    StartStation(1);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::NeedsBoardId));
    ExpectLeftAlone(board, "woken before it had an ID");
    EXPECT_EQ(board.BytesReceived(), 0u);

    station_->NameBoard(0, "KX7-000412");
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    // Its ID went with it: the next board needs one again once this one has gone.
    TakeOut(0);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::NeedsBoardId, 2));
    StopStation();
}

// A board that passed before (at this station or another) is not woken
// again when its ID is scanned, until the operator confirms its own slot: a
// confirmation of every slot at once, as an empty line gives, is meant for
// boards that were written and does not count.
TEST_F(StationTest, ABoardThatPassedBeforeIsWokenOnlyOnceItsSlotIsConfirmed) {
    DeviceSimulator& board = NewBoard();
    std::vector<std::string> asked;
    std::mutex askedMutex;
    earlierPass_ = [&](const std::string& id, const std::string&,
                       std::string* notice) -> std::optional<EarlierPass> {
        const std::lock_guard lock(askedMutex);
        asked.push_back(id);
        if (id == "KX7-000007") *notice = "the server did not answer";
        if (id != "KX7-000001" && id != "KX7-000007") return std::nullopt;
        return EarlierPass{"line3-west", "2026-12-14T10:00:00+09:00"};
    };
    PutIn(0, board);
    StartStation(1);
    station_->NameBoard(0, "KX7-000001");
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::AlreadyWritten));
    station_->Confirm();
    ExpectLeftAlone(board, "woken though it passed before");
    EXPECT_THAT(logs_[0].Warnings(),
                Contains(HasSubstr("KX7-000001 already written at line3-west on "
                                   "2026-12-14T10:00:00+09:00")));

    station_->Confirm(0);
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    TakeOut(0);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent));
    // Another ID that passed nowhere goes at once; one whose answer came
    // from the journal alone says so.
    station_->NameBoard(0, "KX7-000002");
    PutIn(0, board);
    ASSERT_EQ(logs_[0].AwaitBoards(2).size(), 2u);
    TakeOut(0);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent, 2));
    station_->NameBoard(0, "KX7-000007");
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::AlreadyWritten, 2));
    EXPECT_THAT(logs_[0].Warnings(), Contains("the server did not answer"));
    // Another ID in its place releases the slot.
    station_->NameBoard(0, "KX7-000008");
    PutIn(0, board);
    ASSERT_EQ(logs_[0].AwaitBoards(3).size(), 3u);
    StopStation();
    const std::lock_guard lock(askedMutex);
    // Each ID is asked when it is named, and again when its board answers,
    // unless the operator confirmed it.
    EXPECT_EQ(asked, (std::vector<std::string>{"KX7-000001", "KX7-000002", "KX7-000002",
                                               "KX7-000007", "KX7-000008", "KX7-000008"}));
}

}  // namespace

namespace {

TEST(StationRunTest, AnIdScannedWhileTheRunStartsNamesTheSlotsFirstBoard) {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 10);
    DeviceSimulator board;
    std::string error;
    ASSERT_TRUE(board.Open(&error)) << error;
    board.Start();
    const std::string slot = (scratch.Path() / "slot").string();
    std::filesystem::create_symlink(board.SlavePath(), slot);
    StationRun run({{slot},
                    {{"image.k7d", {}}},
                    "record.csv",
                    kShortTimings,
                    kShortStationTimings,
                    {"", true},
                    {},
                    "journal.sqlite3"},
                   StationRun::Names::Slots,
                   [](const std::string& warning) { ADD_FAILURE() << warning; });
    EXPECT_EQ(run.NameNextFreeBoard("KX7-000001"), 0u);
    SlotLog log;
    WrittenBoards memory;
    std::thread running([&] { run.RunStation({&log}, memory); });
    ASSERT_EQ(log.AwaitBoards(1).size(), 1u) << "the ID was lost: the slot waits for one";
    run.Stop();
    running.join();
    const std::string record = FileText("record.csv");
    EXPECT_NE(record.find(",KX7-000001,"), std::string::npos) << record;
}

}  // namespace

namespace {

// A hook of the test's own: a shell script in the scratch folder that keeps
// what it was given in files named after the slot's last character.
void WriteHookScript(const std::string& body) {
    std::ofstream("hook.sh") << "#!/bin/sh\n"
                                "n=$(printf %s \"$KXB_SLOT\" | tail -c 1)\n"
                                "cat > input$n.json\n"
                                "env | grep '^KXB_' | sort > variables$n.txt\n"
                             << body;
    std::filesystem::permissions("hook.sh", std::filesystem::perms::owner_all);
}

std::optional<HookAfterResult> Hook(std::chrono::milliseconds limit) {
    std::optional<HookAfterResult> hook;
    std::string refusal;
    HookAfterResult::FromText("./hook.sh", std::filesystem::current_path().string(), limit, &hook,
                              &refusal);
    return hook;
}

TEST_F(StationTest, TheHookGetsTheResultItsRowAndVariablesAndItsFailureIsAWarningOnly) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    WriteHookScript("exit 3\n");
    hook_ = Hook(10s);
    naming_ = {"Lee", false};
    DeviceSimulator& board = NewBoard();
    PutIn(0, board);
    StartStation(1);
    station_->NameBoard(0, "KX7-000412");
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    EXPECT_EQ(StopStation().passed, 1) << "a failing hook failed the board";

    const std::string input = FileText("input0.json");
    EXPECT_TRUE(JsonLinesValid(input)) << input;
    const std::string record = FileText("record.csv");
    const std::string attemptId = record.substr(record.find(",KX7-000412,Lee,") - 36, 36);
    for (const std::string& field :
         std::vector<std::string>{"\"type\":\"result\"", "\"attempt_id\":\"" + attemptId + "\"",
                                  "\"slot\":\"" + SlotPath(0) + "\"", "\"board_id\":\"KX7-000412\"",
                                  "\"outcome\":\"completed\",\"exit_code\":0,\"passed\":true",
                                  "\"station\":\"" + ThisHostName() + "\"",
                                  "\"operator\":\"Lee\",\"station\":\"" + ThisHostName() +
                                      "\",\"step\":\"1/1\",\"sequence_id\":\""}) {
        EXPECT_NE(input.find(field), std::string::npos) << field << "\n" << input;
    }
    const std::string variables = FileText("variables0.txt");
    for (const std::string& variable :
         std::vector<std::string>{"KXB_ATTEMPT_ID=" + attemptId, "KXB_BOARD_ID=KX7-000412",
                                  "KXB_EVENT=result", "KXB_EXIT_CODE=0",
                                  "KXB_IMAGE_SHA256=" + image_.sha256,
                                  "KXB_OUTCOME=completed", "KXB_PORT=" + SlotPath(0),
                                  "KXB_SLOT=" + SlotPath(0), "KXB_STATION=" + ThisHostName()}) {
        EXPECT_NE(variables.find(variable + "\n"), std::string::npos) << variable << "\n"
                                                                      << variables;
    }
    EXPECT_EQ(logs_[0].Warnings(), std::vector{HookExitedWarning("./hook.sh", 3)});
}

TEST_F(StationTest, AHookThatRunsOverItsTimeIsEndedAndNeverHoldsUpAnotherSlot) {
    // Slot 0's hook would sleep for a minute; slot 1's returns at once.
    WriteHookScript("[ \"$n\" = 0 ] && sleep 60\ntouch done$n\n");
    hook_ = Hook(3s);
    DeviceSimulator& slow = NewBoard();
    DeviceSimulator& quick = NewBoard();
    PutIn(0, slow);
    StartStation(2);
    ASSERT_EQ(logs_[0].AwaitBoards(1).size(), 1u);
    PutIn(1, quick);
    ASSERT_EQ(logs_[1].AwaitBoards(1).size(), 1u);
    ASSERT_TRUE(logs_[1].AwaitState(SlotState::Done));
    EXPECT_FALSE(std::filesystem::exists("done0")) << "slot 1's board waited for slot 0's hook";
    EXPECT_TRUE(std::filesystem::exists("done1"));
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    StopStation();
    EXPECT_EQ(logs_[0].Warnings(), std::vector{HookTimedOutWarning("./hook.sh", 3000)});
    EXPECT_FALSE(std::filesystem::exists("done0")) << "the hook was not ended";
}

}  // namespace

namespace {

// A board that answers while the slot wakes it takes the ID scanned during
// that wake-up, checked at its answer: with a fixed adapter the port is
// always there and the rounds follow each other, so the operator's scan
// comes in the middle of one.
class ScanDuringTheWakeUp final : public WriteObserver {
  public:
    explicit ScanDuringTheWakeUp(SlotLog& log) : log_(log) {}
    void OnEvent(const WriteEvent& event) override {
        if (event.kind == WriteEvent::Kind::Slot && event.slotState == SlotState::Waiting &&
            !std::exchange(scanned_, true)) {
            scan();
        }
        log_.OnEvent(event);
    }
    std::function<void()> scan;

  private:
    SlotLog& log_;
    bool scanned_ = false;  // on the slot's thread only
};

TEST_F(StationTest, AnIdScannedWhileABoardIsWokenIsCheckedWhenItAnswers) {
    DeviceSimulator& board = NewBoard({.answerAfterWakeUps = 3});
    earlierPass_ = [](const std::string& id, const std::string&,
                      std::string*) -> std::optional<EarlierPass> {
        if (id != "KX7-000300") return std::nullopt;
        return EarlierPass{"line3-west", "2026-12-14T10:00:00+09:00"};
    };
    PutIn(0, board);
    ScanDuringTheWakeUp slot(logs_[0]);
    slot.scan = [this] { station_->NameBoard(0, "KX7-000300"); };
    station_.emplace(std::vector<std::string>{SlotPath(0)}, std::vector<WriteObserver*>{&slot},
                     images_, kShortTimings, kShortStationTimings, record_, memory_, naming_,
                     [this] { return sockets_.List(); });
    station_->CheckEarlierPasses(earlierPass_);
    run_ = std::thread([this] { totals_ = station_->Run(); });

    ASSERT_TRUE(logs_[0].AwaitState(SlotState::AlreadyWritten));
    ExpectLeftAlone(board, "woken past its answer though it passed before");
    EXPECT_EQ(logs_[0].Boards().size(), 0u);
    EXPECT_EQ(board.WritesStarted(), 0) << "its erase was started";
    // Confirmed, it is written under the ID checked.
    station_->Confirm(0);
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    StopStation();
    EXPECT_EQ(RecordRows(15), (std::vector<std::pair<std::string, std::string>>{
                                  {"KX7-000300", "completed"}}));
}

// The system's random source fails: a slot cannot give its attempt an ID,
// leaves the board alone and says why, and the station goes on.
TEST_F(StationTest, ASlotThatCannotMakeAnAttemptIdLeavesTheBoardAloneAndGoesOn) {
    DeviceSimulator& board = NewBoard();
    PutIn(0, board);
    FailRandomSource(true);
    StartStation(1);
    ASSERT_TRUE(logs_[0].AwaitWarning("No attempt ID could be made"));
    ExpectLeftAlone(board, "written without an attempt ID");
    EXPECT_EQ(board.BytesReceived(), 0u);
    FailRandomSource(false);
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    StopStation();
    EXPECT_THAT(logs_[0].Warnings(), Contains(HasSubstr("getrandom")));
}

// How a program left the slot's board when it ended.
enum class LeftBehind { PassedAndSettling, Failed, CutShortByAKill };

// A station started again as a new program (a memory of its own, the same
// journal): whatever the last one wrote in a slot stays alone until it goes.
class StationProgramTest : public StationTest {
  protected:
    void TearDown() override {
        if (program_) EndProgram();
        StationTest::TearDown();
    }
    void StartProgram(StationTimings timings,
                      std::vector<ImageToWrite> images = {{"image.k7d", {}}}) {
        program_.emplace(StationSetUp{{SlotPath(0)},
                                      std::move(images),
                                      "record.csv",
                                      kShortTimings,
                                      timings,
                                      naming_,
                                      {},
                                      "journal.sqlite3"},
                         StationRun::Names::Slots, [this](const std::string& warning) {
                             const std::lock_guard lock(warningsMutex_);
                             runWarnings_.push_back(warning);
                         });
        ASSERT_FALSE(program_->Refusal());
        programMemory_ = std::make_unique<WrittenBoards>();
        running_ = std::thread([this] { program_->RunStation({&logs_[0]}, *programMemory_); });
    }
    void EndProgram() {
        program_->Stop();
        running_.join();
        program_.reset();
    }
    std::vector<std::string> RunWarnings() {
        const std::lock_guard lock(warningsMutex_);
        return runWarnings_;
    }

    std::optional<StationRun> program_;
    std::unique_ptr<WrittenBoards> programMemory_;
    std::thread running_;
    std::mutex warningsMutex_;
    std::vector<std::string> runWarnings_;
};

class StationStartedAgainTest : public StationProgramTest,
                                public testing::WithParamInterface<LeftBehind> {};

TEST_P(StationStartedAgainTest, LeavesTheBoardOfItsSlotAloneUntilItGoes) {
    StationTimings timings = kShortStationTimings;
    // Long enough that the program started again still finds it settling.
    timings.settle = 5s;
    DeviceSimulator& left = NewBoard({.stallAtBlock = GetParam() == LeftBehind::Failed ? 2 : 0});
    DeviceSimulator& next = NewBoard();
    PutIn(0, left);
    if (GetParam() == LeftBehind::CutShortByAKill) {
        // What a program killed in the middle of the board leaves: its
        // attempt begun in the journal, without a result.
        std::string failure;
        std::unique_ptr<Journal> killed = Journal::Open("journal.sqlite3", &failure);
        ASSERT_TRUE(killed) << failure;
        ASSERT_TRUE(killed->Begin({"attempt-cut-short", "2026-12-14T10:42:05+09:00", SlotPath(0),
                                   SlotPath(0), "", "image.k7d", image_.sha256, "", "record.csv"},
                                  &failure))
            << failure;
    } else {
        StartProgram(timings);
        ASSERT_EQ(logs_[0].AwaitBoards(1).size(), 1u);
        if (GetParam() == LeftBehind::PassedAndSettling) {
            // Its countdown has moved on: a settle begun anew would show.
            ASSERT_GE(logs_[0].AwaitSettleLeft(2).size(), 2u);
        } else {
            ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
        }
        EndProgram();
    }
    const std::size_t toldBefore = logs_[0].SettleLeft().size();
    const int doneBefore = logs_[0].CountOf(SlotState::Done);
    const std::size_t bytesBefore = left.BytesReceived();

    StartProgram(timings);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done, doneBefore + 1));
    ExpectLeftAlone(left, "written again by the station started again");
    EXPECT_EQ(left.BytesReceived(), bytesBefore);
    EXPECT_THAT(logs_[0].Warnings(),
                Contains(HasSubstr(GetParam() == LeftBehind::PassedAndSettling
                                       ? "A board written here at "
                                       : "A board whose write failed here at ")));
    if (GetParam() == LeftBehind::PassedAndSettling) {
        // The rest of its time, by the wall clock: less than the whole.
        const std::vector<std::chrono::milliseconds> told = logs_[0].SettleLeft();
        ASSERT_GT(told.size(), toldBefore) << "the board did not settle for the rest of its time";
        EXPECT_LT(told[toldBefore], timings.settle);
    }
    if (GetParam() == LeftBehind::CutShortByAKill) {
        EXPECT_THAT(RunWarnings(), Contains(HasSubstr("was interrupted")));
    }

    // Once it has gone, the next board is written.
    const int absentBefore = logs_[0].CountOf(SlotState::Absent);
    TakeOut(0);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Absent, absentBefore + 1));
    PutIn(0, next);
    ASSERT_TRUE(next.WaitForSessionEnd(kHangGuard));
    EndProgram();
    const auto rows = RecordRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{SlotPath(0), "completed"}));
    EXPECT_EQ(rows.size(), 2u) << "one row for each board";
}

INSTANTIATE_TEST_SUITE_P(Boards, StationStartedAgainTest,
                         testing::Values(LeftBehind::PassedAndSettling, LeftBehind::Failed,
                                         LeftBehind::CutShortByAKill),
                         [](const testing::TestParamInfo<LeftBehind>& info) {
                             switch (info.param) {
                                 case LeftBehind::PassedAndSettling:
                                     return "PassedAndSettling";
                                 case LeftBehind::Failed:
                                     return "Failed";
                                 case LeftBehind::CutShortByAKill:
                                     return "CutShortByAKill";
                             }
                             return "";
                         });

TEST_F(StationTest, EveryImageGoesIntoTheBoardInOrderWithItsOwnUpdateBetween) {
    UseTwoImages();
    // It updates itself for less than the station settles.
    DeviceSimulator& board = NewBoard({.updateTime = 200ms});
    StationTimings timings = kShortStationTimings;
    timings.settle = 2500ms;  // told more than once however late the slot's thread comes
    std::vector<std::size_t> bytesWhileSettling;  // on the slot's thread only
    logs_[0].onSettleBetweenImages = [&] { bytesWhileSettling.push_back(board.BytesReceived()); };
    PutIn(0, board);
    StartStation(1, kShortTimings, timings);

    const std::vector<SequenceEnd> ends = logs_[0].AwaitSequenceEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    EXPECT_EQ(board.ImagesHeld(), ImagesAsHeld());
    EXPECT_EQ(logs_[0].Boards(), (std::vector{WriteOutcome::Completed, WriteOutcome::Completed}));
    // Two attempts of one pass, steps 1 and 2 of 2.
    const std::vector<SequenceStep> steps = logs_[0].Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].step, 1);
    EXPECT_EQ(steps[1].step, 2);
    EXPECT_EQ(steps[0].steps, 2);
    EXPECT_EQ(steps[1].steps, 2);
    EXPECT_EQ(steps[0].imagePath, "dsp.k7d");
    EXPECT_EQ(steps[1].imagePath, "fpga.k7d");
    EXPECT_EQ(steps[0].sequenceId.size(), 36u);
    EXPECT_EQ(steps[0].sequenceId, steps[1].sequenceId);
    const std::vector<std::string> resultIds = logs_[0].AttemptIds()[1];
    ASSERT_EQ(resultIds.size(), 2u);
    EXPECT_NE(resultIds[0], resultIds[1]);
    EXPECT_NE(resultIds[0], steps[0].sequenceId);
    // The pass's end names its attempts and outcomes.
    EXPECT_TRUE(ends[0].passed);
    EXPECT_EQ(ends[0].sequenceId, steps[0].sequenceId);
    ASSERT_EQ(ends[0].written.size(), 2u);
    EXPECT_EQ(ends[0].written[0].attemptId, resultIds[0]);
    EXPECT_EQ(ends[0].written[1].attemptId, resultIds[1]);
    EXPECT_EQ(ends[0].written[1].outcome, WriteOutcome::Completed);
    // Each row names its own image.
    EXPECT_EQ(RecordRows(5), (std::vector<std::pair<std::string, std::string>>{
                                 {"dsp.k7d", "completed"}, {"fpga.k7d", "completed"}}));
    // While it settled between the images nothing reached it, and it was
    // told which image it updates from; then it settles after the last.
    ASSERT_GE(bytesWhileSettling.size(), 2u);
    EXPECT_EQ(bytesWhileSettling.front(), bytesWhileSettling.back());
    EXPECT_THAT(logs_[0].SettleTexts(),
                Contains(HasSubstr("Updating itself after image 1 of 2 (dsp.k7d): keep it "
                                   "powered and connected, 0:0")));
    EXPECT_EQ(logs_[0].CountOf(SlotState::Settling), 2);
    EXPECT_EQ(StopStation().passed, 1) << "a board counts once";
}

// What one slot tells, as JSON Lines first, then to the test's log, which
// the test waits on.
class SlotAsJson final : public WriteObserver {
  public:
    SlotAsJson(JsonEventWriter& json, SlotLog& log) : json_(json), log_(log) {}

    void OnEvent(const WriteEvent& event) override {
        json_.OnEvent(event);
        log_.OnEvent(event);
    }
    void OnSequenceEnded(const SequenceEnd& end) override {
        json_.OnSequenceEnded(end);
        log_.OnSequenceEnded(end);
    }

  private:
    JsonEventWriter& json_;
    SlotLog& log_;
};

// The lines of `text` that hold `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST_F(StationTest, ABoardsPassIsToldInItsRowsItsJsonLinesAndTheHookOnceMore) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    UseTwoImages();
    std::string refusal;
    ASSERT_TRUE(HookAfterResult::FromText(std::string("\"") + HOOK_PROBE_PATH +
                                              "\" add-input hook.jsonl add-variable events.txt "
                                              "KXB_EVENT",
                                          std::filesystem::current_path().string(), 10s, &hook_,
                                          &refusal))
        << refusal;
    StationTimings timings = kShortStationTimings;
    timings.settle = 1500ms;  // told at least once between the images
    std::FILE* stream = std::fopen("out.jsonl", "wb");
    ASSERT_NE(stream, nullptr);
    JsonLinesOutput output(stream);
    JsonEventWriter json(output, {.slot = SlotPath(0), .imagePath = "dsp.k7d"});
    SlotAsJson slot(json, logs_[0]);
    DeviceSimulator& board = NewBoard();
    PutIn(0, board);
    station_.emplace(std::vector{SlotPath(0)}, std::vector<WriteObserver*>{&slot}, images_,
                     kShortTimings, timings, record_, memory_, naming_,
                     [this] { return sockets_.List(); });
    station_->RunAfterEachResult(&*hook_);
    run_ = std::thread([this] { totals_ = station_->Run(); });
    const std::vector<SequenceEnd> ends = logs_[0].AwaitSequenceEnds(1);
    StopStation();  // before the observers go
    std::fclose(stream);

    ASSERT_EQ(ends.size(), 1u);
    const std::string sequenceId = ends[0].sequenceId;
    const std::vector<std::string> attemptIds = logs_[0].AttemptIds()[1];
    ASSERT_EQ(attemptIds.size(), 2u);
    // The rows: 1/2 and 2/2 of one pass.
    EXPECT_EQ(RecordRows(18), (std::vector<std::pair<std::string, std::string>>{
                                  {"1/2", "completed"}, {"2/2", "completed"}}));
    EXPECT_EQ(RecordRows(19), (std::vector<std::pair<std::string, std::string>>{
                                  {sequenceId, "completed"}, {sequenceId, "completed"}}));

    // The JSON Lines: each attempt's step and pass, the settle between the
    // images, and one line for the pass at the end, naming both attempts.
    const std::string lines = FileText("out.jsonl");
    EXPECT_TRUE(JsonLinesValid(lines, "record.csv")) << lines;
    for (const char* step : {"1/2", "2/2"}) {
        const std::string told =
            std::string("\"step\":\"") + step + "\",\"sequence_id\":\"" + sequenceId + "\"";
        EXPECT_THAT(LinesWith(lines, "\"type\":\"begin\""), Contains(HasSubstr(told))) << lines;
        EXPECT_THAT(LinesWith(lines, "\"type\":\"result\""), Contains(HasSubstr(told))) << lines;
    }
    EXPECT_THAT(LinesWith(lines, "\"state\":\"settling\""),
                Contains(HasSubstr("\"step\":\"1/2\",\"image\":\"dsp.k7d\",\"text\":")));
    const std::vector<std::string> sequences = LinesWith(lines, "\"type\":\"sequence\"");
    ASSERT_EQ(sequences.size(), 1u) << lines;
    // After the last result and its hook; only the hook of the pass, and
    // the slot's state, come after it.
    const std::size_t told = lines.find(sequences[0]);
    EXPECT_GT(told, lines.rfind("\"type\":\"result\"")) << lines;
    EXPECT_EQ(LinesWith(lines.substr(told), "\"type\":\"hook\"").size(), 1u) << lines;
    for (const std::string& part :
         {"\"sequence_id\":\"" + sequenceId + "\"", std::string("\"passed\":true,\"steps\":2"),
          "\"step\":\"1/2\",\"image\":\"dsp.k7d\",\"attempt_id\":\"" + attemptIds[0] +
              "\",\"outcome\":\"completed\",\"passed_before\":false",
          "\"step\":\"2/2\",\"image\":\"fpga.k7d\",\"attempt_id\":\"" + attemptIds[1] + "\""}) {
        EXPECT_THAT(sequences[0], HasSubstr(part));
    }

    // The hook: after each result, then once more with the pass.
    EXPECT_EQ(FileText("events.txt"), "result\nresult\nsequence\n");
    const std::string given = FileText("hook.jsonl");
    EXPECT_TRUE(JsonLinesValid(given)) << given;
    const std::vector<std::string> givenLines = LinesWith(given, "\"type\":");
    ASSERT_EQ(givenLines.size(), 3u) << given;
    EXPECT_THAT(givenLines[2], HasSubstr("\"type\":\"sequence\""));
    EXPECT_THAT(givenLines[2], HasSubstr(attemptIds[1]));
}

// How a board comes back after updating itself from its first image.
struct ComingBack {
    const char* name;
    std::chrono::milliseconds updateTime;
    std::chrono::milliseconds settle;
    std::chrono::milliseconds bound;  // of its answer after settling
    std::vector<WriteOutcome> outcomes;
    std::size_t imagesHeld;
};

class StationSequenceTest : public StationTest, public testing::WithParamInterface<ComingBack> {};

TEST_P(StationSequenceTest, ABoardIsWokenAfterItsUpdateUntilItAnswersOrItsBound) {
    UseTwoImages();
    DeviceSimulator& board = NewBoard({.updateTime = GetParam().updateTime});
    StationTimings timings = kShortStationTimings;
    timings.settle = GetParam().settle;
    timings.answerAfterUpdate = GetParam().bound;
    PutIn(0, board);
    StartStation(1, kShortTimings, timings);
    const std::vector<SequenceEnd> ends = logs_[0].AwaitSequenceEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(logs_[0].Boards(), GetParam().outcomes);
    EXPECT_EQ(board.ImagesHeld().size(), GetParam().imagesHeld);
    EXPECT_EQ(ends[0].passed, GetParam().imagesHeld == 2);
    ASSERT_EQ(ends[0].written.size(), 2u);
    EXPECT_EQ(ends[0].written[1].outcome, GetParam().outcomes.back());
    if (GetParam().imagesHeld < 2) {
        const auto rows = RecordRows(12);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_THAT(rows[1].first,
                    HasSubstr("The board did not answer after updating itself from image 1 of 2"));
    }
    const StationTotals totals = StopStation();
    EXPECT_EQ(totals.passed + totals.failed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, StationSequenceTest,
    testing::Values(
        // Far within its bound, however slowly the threads run.
        ComingBack{"SlowerThanTheSettleTime",
                   800ms,
                   100ms,
                   kHangGuard / 2,
                   {WriteOutcome::Completed, WriteOutcome::Completed},
                   2},
        ComingBack{
            "Never", 600s, 100ms, 300ms, {WriteOutcome::Completed, WriteOutcome::NoConnect}, 1}),
    [](const testing::TestParamInfo<ComingBack>& info) { return std::string(info.param.name); });

// Which image of two a board fails.
struct FailingImage {
    const char* name;
    int failingStep;
};

class StationFailedImageTest : public StationTest,
                               public testing::WithParamInterface<FailingImage> {};

TEST_P(StationFailedImageTest, AFailedImageEndsTheBoardsPassAndTheRestIsNotWritten) {
    UseTwoImages();
    // The first image is shorter than the second: a block beyond it stalls
    // the second alone.
    const int stallAt = GetParam().failingStep == 1 ? 1 : images_[0].prepared.blockCount + 1;
    DeviceSimulator& board = NewBoard(DeviceWith(&SimOptions::stallAtBlock, stallAt));
    PutIn(0, board);
    StartStation(1);
    const std::vector<SequenceEnd> ends = logs_[0].AwaitSequenceEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
    EXPECT_FALSE(ends[0].passed);
    ASSERT_EQ(ends[0].written.size(), static_cast<std::size_t>(GetParam().failingStep));
    EXPECT_EQ(ends[0].written.back().step, GetParam().failingStep);
    EXPECT_EQ(ends[0].written.back().outcome, WriteOutcome::DeviceStopped);
    if (GetParam().failingStep == 2) {
        EXPECT_EQ(ends[0].written.front().outcome, WriteOutcome::Completed);
    }
    std::vector<WriteOutcome> outcomes(GetParam().failingStep - 1, WriteOutcome::Completed);
    outcomes.push_back(WriteOutcome::DeviceStopped);
    EXPECT_EQ(logs_[0].Boards(), outcomes);
    EXPECT_EQ(board.WritesStarted(), GetParam().failingStep)
        << "an image after the failed one was sent";
    const StationTotals totals = StopStation();
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(totals.passed, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, StationFailedImageTest,
                         testing::Values(FailingImage{"First", 1}, FailingImage{"Second", 2}),
                         [](const testing::TestParamInfo<FailingImage>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StationTest, ABoardGetsOnlyTheImagesItHasNotPassedAndOneThatPassedThemAllIsHeld) {
    UseTwoImages();
    const std::string first = images_[0].prepared.sha256;
    const std::string second = images_[1].prepared.sha256;
    // KX7-1 passed the first image at another station, KX7-2 both.
    earlierPass_ = [&](const std::string& id, const std::string& sha256,
                       std::string*) -> std::optional<EarlierPass> {
        if ((id == "KX7-1" && sha256 == first) ||
            (id == "KX7-2" && (sha256 == first || sha256 == second))) {
            return EarlierPass{"line3-west", "2026-12-14T10:00:00+09:00"};
        }
        return std::nullopt;
    };
    naming_.requireBoardId = true;
    DeviceSimulator& halfWritten = NewBoard();
    DeviceSimulator& written = NewBoard();
    PutIn(0, halfWritten);
    PutIn(1, written);
    StartStation(2);
    station_->NameBoard(0, "KX7-1");
    station_->NameBoard(1, "KX7-2");

    const std::vector<SequenceEnd> ends = logs_[0].AwaitSequenceEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].passed);
    ASSERT_EQ(ends[0].written.size(), 2u);
    EXPECT_TRUE(ends[0].written[0].attemptId.empty()) << "the image passed before was written";
    EXPECT_EQ(halfWritten.ImagesHeld(), std::vector{ImagesAsHeld()[1]});
    EXPECT_THAT(logs_[0].Warnings(), Contains(HasSubstr("Image 1 of 2 was written at line3-west on "
                                                        "2026-12-14T10:00:00+09:00 and is left.")));
    ASSERT_EQ(logs_[0].Steps().size(), 1u);
    EXPECT_EQ(logs_[0].Steps()[0].step, 2);

    ASSERT_TRUE(logs_[1].AwaitState(SlotState::AlreadyWritten));
    ExpectLeftAlone(written, "a board that passed every image was woken");
    EXPECT_EQ(written.BytesReceived(), 0u);
    StopStation();
}

// Whether the station knew the board that it stopped between two images.
struct BetweenImages {
    const char* name;
    std::string boardId;  // empty: none
};

class StationStoppedBetweenImagesTest : public StationProgramTest,
                                        public testing::WithParamInterface<BetweenImages> {};

TEST_P(StationStoppedBetweenImagesTest, AStationStartedAgainGivesTheBoardOnlyItsNextImage) {
    UseTwoImages();
    const std::vector<ImageToWrite> images{{"dsp.k7d", {}}, {"fpga.k7d", {}}};
    StationTimings timings = kShortStationTimings;
    // Long enough that the program is stopped while the board settles,
    // however slowly the threads run.
    timings.settle = 4s;
    DeviceSimulator& board = NewBoard();
    PutIn(0, board);
    // A named board is woken only once it has its ID.
    naming_.requireBoardId = !GetParam().boardId.empty();
    StartProgram(timings, images);
    if (!GetParam().boardId.empty()) program_->NameBoard(0, GetParam().boardId);
    ASSERT_EQ(logs_[0].AwaitBoards(1), std::vector{WriteOutcome::Completed});
    ASSERT_GE(logs_[0].AwaitSettleLeft(1).size(), 1u);
    EndProgram();
    ASSERT_EQ(board.ImagesHeld(), std::vector{ImagesAsHeld()[0]});

    StartProgram(timings, images);
    if (GetParam().boardId.empty()) {
        // It may be another board: nothing is sent until the operator says.
        ASSERT_TRUE(logs_[0].AwaitWarning("between images when the station stopped"));
        ASSERT_TRUE(logs_[0].AwaitState(SlotState::Done));
        ExpectLeftAlone(board, "a board the station did not know got its next image");
        EXPECT_EQ(board.ImagesHeld().size(), 1u);
        program_->Confirm(0);
    }
    const std::vector<SequenceEnd> ends = logs_[0].AwaitSequenceEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].passed);
    EXPECT_EQ(board.ImagesHeld(), ImagesAsHeld()) << "not each image once, in order";
    const std::vector<SequenceStep> steps = logs_[0].Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].step, 2);
    // Its pass went on where it was left, under its ID.
    EXPECT_EQ(steps[1].sequenceId, steps[0].sequenceId);
    EXPECT_EQ(ends[0].sequenceId, steps[0].sequenceId);
    EndProgram();
    EXPECT_EQ(RecordRows(5), (std::vector<std::pair<std::string, std::string>>{
                                 {"dsp.k7d", "completed"}, {"fpga.k7d", "completed"}}));
    EXPECT_EQ(RecordRows(19), (std::vector<std::pair<std::string, std::string>>{
                                  {steps[0].sequenceId, "completed"},
                                  {steps[0].sequenceId, "completed"}}));
}

INSTANTIATE_TEST_SUITE_P(Boards, StationStoppedBetweenImagesTest,
                         testing::Values(BetweenImages{"Named", "KX7-000700"},
                                         BetweenImages{"Unnamed", ""}),
                         [](const testing::TestParamInfo<BetweenImages>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
