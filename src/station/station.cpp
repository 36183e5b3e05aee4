#include "station.h"

#include <functional>
#include <optional>
#include <thread>

#include "device_write.h"
#include "serial_port.h"
#include "traffic_history.h"

namespace {

// Follows one round of a slot for its observer: until a board answers the
// wake-up, nothing of the round is the board's (a "No Connect" or a port that
// does not open only means that no board is there).
class RoundWatch final : public DeviceObserver {
  public:
    // `waking` is called when the port opened and the wake-up begins.
    RoundWatch(DeviceObserver& slot, std::function<void()> waking)
        : slot_(slot), waking_(std::move(waking)) {}

    bool BoardAnswered() const { return answered_; }

    void OnLoaderEvent(const LoaderEvent& event) override {
        if (event.kind == LoaderEvent::Kind::Phase && !answered_) {
            if (event.phase == LoaderPhase::Waking) {
                waking_();
            } else {
                answered_ = true;
                slot_.OnSlotState(SlotState::Writing);
            }
        }
        slot_.OnLoaderEvent(event);
    }
    void OnMessage(const std::string& text) override {
        if (answered_) slot_.OnMessage(text);
    }
    void OnWarning(const std::string& text) override { slot_.OnWarning(text); }
    void OnTick() override { slot_.OnTick(); }
    void OnEnded(const EndedAttempt& attempt) override {
        if (answered_) slot_.OnEnded(attempt);
    }

  private:
    DeviceObserver& slot_;
    std::function<void()> waking_;
    bool answered_ = false;
};

}  // namespace

bool BoardPassed(const EndedAttempt& attempt) { return attempt.outcome == WriteOutcome::Completed; }

Station::Station(std::vector<std::string> slots, std::vector<DeviceObserver*> observers,
                 const PreparedImage& image, LoaderTimings timings, StationTimings stationTimings,
                 AttemptRecord& record, PortLister listPorts)
    : slots_(std::move(slots)),
      observers_(std::move(observers)),
      image_(image),
      timings_(std::move(timings)),
      stationTimings_(stationTimings),
      record_(record),
      listPorts_(std::move(listPorts)),
      confirmations_(slots_.size(), 0) {}

StationTotals Station::Run() {
    SetSerialErrorLogMode(ErrorLogMode::EveryReport);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < slots_.size(); ++i) threads.emplace_back([this, i] { RunSlot(i); });
    for (std::thread& thread : threads) thread.join();
    const std::lock_guard lock(mutex_);
    return totals_;
}

void Station::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

void Station::Confirm() {
    {
        const std::lock_guard lock(mutex_);
        for (std::uint64_t& count : confirmations_) ++count;
    }
    wake_.notify_all();
}

void Station::Confirm(std::size_t index) {
    {
        const std::lock_guard lock(mutex_);
        if (index < confirmations_.size()) ++confirmations_[index];
    }
    wake_.notify_all();
}

void Station::Pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, wait, [this] { return stopRequested_.load(); });
}

void Station::RunSlot(std::size_t index) {
    const std::string& slot = slots_[index];
    DeviceObserver& observer = *observers_[index];
    const StopCheck stopRequested = [this] { return stopRequested_.load(); };
    std::optional<SlotState> shown;
    const auto show = [&](SlotState state) {
        if (shown != state) observer.OnSlotState(state);
        shown = state;
    };
    // A slot that says no board answers keeps saying so while it wakes.
    const auto waking = [&] {
        if (shown != SlotState::NoBoardAnswers) show(SlotState::Waiting);
    };
    int unansweredRounds = 0;
    const auto lookAgainLater = [&] {
        unansweredRounds = 0;
        show(SlotState::Absent);
        Pause(stationTimings_.lookAgain);
    };
    std::string problemTold;  // told once, until it changes
    const auto tell = [&](const std::string& problem) {
        if (!problem.empty() && problem != problemTold) observer.OnWarning(problem);
        problemTold = problem;
    };
    show(SlotState::Absent);
    while (!stopRequested_) {
        const SlotDevice now = ResolveSlot(slot, listPorts_);
        if (now.device.empty()) {
            tell(now.problem);
            lookAgainLater();
            continue;
        }
        RoundWatch round(observer, waking);
        const EndedAttempt ended = WriteDevice(now.device, image_, timings_, round, stopRequested);
        // An absent port is the usual empty slot; one that is there but does
        // not open (held by another program, not permitted) needs the
        // operator, who is told why.
        const bool refusedToOpen = ended.outcome == WriteOutcome::PortOpenFailed &&
                                   !round.BoardAnswered() && DevicePresent(now.device, listPorts_);
        tell(refusedToOpen ? ended.message : std::string());
        if (!round.BoardAnswered()) {
            if (ended.outcome == WriteOutcome::PortOpenFailed ||
                ended.outcome == WriteOutcome::LineLost) {
                lookAgainLater();
            } else if (++unansweredRounds >= stationTimings_.roundsBeforeNoBoardNotice) {
                show(SlotState::NoBoardAnswers);
            }
            continue;
        }
        shown = SlotState::Writing;
        record_.Add(ended);
        std::uint64_t confirmationsBefore = 0;
        {
            const std::lock_guard lock(mutex_);
            ++(BoardPassed(ended) ? totals_.passed : totals_.failed);
            if (ended.outcome == WriteOutcome::Stopped) totals_.writeCutShort = true;
            // A confirmation once the slot says it is done counts for it.
            confirmationsBefore = confirmations_[index];
        }
        show(SlotState::Done);
        unansweredRounds = 0;
        if (!AwaitNextBoard(index, now.device, confirmationsBefore)) break;
    }
}

bool Station::AwaitNextBoard(std::size_t index, const std::string& device,
                             std::uint64_t confirmationsBefore) {
    // A link, or a socket, that now names another device holds another
    // board, however quickly it was swapped.
    const std::string written = SameDeviceKey(device);
    std::unique_lock lock(mutex_);
    while (!stopRequested_ && confirmations_[index] == confirmationsBefore) {
        lock.unlock();
        std::optional<std::vector<SerialPortInfo>> listed;  // one listing for the look
        const PortLister listOnce = [&] {
            if (!listed) listed = listPorts_();
            return *listed;
        };
        const std::string now = ResolveSlot(slots_[index], listOnce).device;
        const bool stays =
            !now.empty() && DevicePresent(now, listOnce) && SameDeviceKey(now) == written;
        lock.lock();
        if (!stays) break;
        wake_.wait_for(lock, stationTimings_.lookAgain);
    }
    return !stopRequested_;
}
