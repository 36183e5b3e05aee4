#include "station.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "device_write.h"
#include "messages.h"
#include "serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// Follows one round of a slot for its observer: until a board answers the
// wake-up, nothing of the round is the board's (a "No Connect" or a port that
// does not open only means that no board is there), so the observer hears
// only warnings and the clock. When a board answers, the slot is writing and
// its attempt begins, named by the board's ID; or the board is held back
// before anything that would change it is sent, and the round is none of
// its attempts.
class RoundWatch final : public WriteObserver {
  public:
    // `waking` is called when the port opened and the wake-up begins,
    // `answered` when a board answers, before the byte that starts its erase;
    // it gives the board's ID, or nullopt to hold the board back.
    RoundWatch(WriteObserver& slot, std::function<void()> waking,
               std::function<std::optional<std::string>()> answered)
        : slot_(slot), waking_(std::move(waking)), answered_(std::move(answered)) {}

    bool BoardAnswered() const { return boardAnswered_; }
    bool HeldBack() const { return heldBack_; }
    // The slot's front may decline the board it answered for.
    bool StopRequested() override { return heldBack_ || slot_.StopRequested(); }

    void OnEvent(const WriteEvent& event) override {
        using Kind = WriteEvent::Kind;
        if (boardAnswered_) {
            slot_.OnEvent(event);
            return;
        }
        switch (event.kind) {
            case Kind::Begun:
                begun_ = event;
                break;
            case Kind::Adapter:
                adapter_ = *event.adapter;
                break;
            case Kind::Phase:
                if (event.phase == LoaderPhase::Waking) waking_();
                break;
            case Kind::Answered:
                Answered(event);
                break;
            case Kind::Warning:
            case Kind::Tick:
                slot_.OnEvent(event);
                break;
            default:
                break;
        }
    }

  private:
    // Before the byte that starts the board's erase.
    void Answered(const WriteEvent& answer) {
        std::optional<std::string> boardId = answered_();
        if (!boardId) {
            heldBack_ = true;
            return;
        }
        boardAnswered_ = true;
        begun_.boardId = std::move(*boardId);
        slot_.OnEvent({.kind = WriteEvent::Kind::Slot, .slotState = SlotState::Writing});
        slot_.OnEvent(begun_);
        slot_.OnEvent({.kind = WriteEvent::Kind::Adapter, .adapter = &adapter_});
        slot_.OnEvent({.kind = WriteEvent::Kind::Phase, .phase = LoaderPhase::Waking});
        slot_.OnEvent(answer);
    }

    WriteObserver& slot_;
    std::function<void()> waking_;
    std::function<std::optional<std::string>()> answered_;
    WriteEvent begun_;
    ListedAdapter adapter_;
    bool boardAnswered_ = false;
    bool heldBack_ = false;
};

// How often a settling slot tells the time its board still needs.
constexpr std::chrono::milliseconds kSettleTellEvery{1000};

// When a row's time (Iso8601() of write_record.h) was, for the operator:
// "10:42" today, "2026-12-14 10:42" another day.
std::string WhenWritten(const std::string& rowTime) {
    if (rowTime.size() < 16) return rowTime;
    const std::string date = rowTime.substr(0, 10);
    const std::string time = rowTime.substr(11, 5);
    return date == Iso8601(LocalTimeNow()).substr(0, 10) ? time : date + " " + time;
}

}  // namespace

std::optional<WrittenBoards::Board> WrittenBoards::Find(const std::string& slot) const {
    const std::lock_guard lock(mutex_);
    const auto found = boards_.find(slot);
    if (found == boards_.end()) return std::nullopt;
    return found->second;
}

bool WrittenBoards::Knows(const std::string& slot) const {
    const std::lock_guard lock(mutex_);
    return boards_.contains(slot);
}

void WrittenBoards::Remember(const std::string& slot, Board board) {
    const std::lock_guard lock(mutex_);
    boards_[slot] = std::move(board);
}

void WrittenBoards::Forget(const std::string& slot) {
    const std::lock_guard lock(mutex_);
    boards_[slot].reset();
}

Station::Station(std::vector<std::string> slots, std::vector<WriteObserver*> observers,
                 const PreparedImage& image, LoaderTimings timings, StationTimings stationTimings,
                 AttemptRecord& record, WrittenBoards& memory, BoardNaming naming,
                 PortLister listPorts)
    : slots_(std::move(slots)),
      observers_(std::move(observers)),
      image_(image),
      timings_(std::move(timings)),
      stationTimings_(stationTimings),
      record_(record),
      memory_(memory),
      naming_(std::move(naming)),
      listPorts_(std::move(listPorts)),
      confirmations_(slots_.size(), 0),
      slotConfirmations_(slots_.size(), 0),
      claimed_(slots_.size()),
      nextBoardIds_(slots_.size()),
      writing_(slots_.size(), false) {}

StationTotals Station::Run() {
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
        if (index < confirmations_.size()) {
            ++confirmations_[index];
            ++slotConfirmations_[index];
        }
    }
    wake_.notify_all();
}

void Station::NameBoard(std::size_t index, const std::string& id) {
    if (index >= slots_.size()) return;
    {
        const std::lock_guard lock(mutex_);
        nextBoardIds_[index] = id;
    }
    // A slot that waits for an ID looks again at once.
    wake_.notify_all();
    observers_[index]->OnEvent({.kind = WriteEvent::Kind::BoardNamed, .text = id});
}

std::optional<std::size_t> Station::NameNextFreeBoard(const std::string& id) {
    std::optional<std::size_t> named;
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t index = 0; index < slots_.size() && !named; ++index) {
            if (nextBoardIds_[index].empty() && !writing_[index]) named = index;
        }
    }
    if (named) NameBoard(*named, id);
    return named;
}

void Station::Pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, wait, [this] { return stopRequested_.load(); });
}

std::optional<std::size_t> Station::Claim(std::size_t index, const std::string& node) {
    const std::lock_guard lock(mutex_);
    if (!node.empty()) {
        for (std::size_t other = 0; other < claimed_.size(); ++other) {
            if (other != index && claimed_[other] == node) {
                claimed_[index].clear();
                return other;
            }
        }
    }
    claimed_[index] = node;
    return std::nullopt;
}

void Station::RunSlot(std::size_t index) {
    const std::string& slot = slots_[index];
    WriteObserver& observer = *observers_[index];
    std::optional<SlotState> shown;
    const auto show = [&](SlotState state) {
        if (shown != state) observer.OnEvent({.kind = WriteEvent::Kind::Slot, .slotState = state});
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
        if (!problem.empty() && problem != problemTold) ShowWarning(observer, problem);
        problemTold = problem;
    };
    // The board the slot wrote last, until it has gone: from an earlier run
    // of this program too, so that Stop and Start do not write it again.
    const auto awaitWrittenBoard = [&](const WrittenBoards::Board& board) {
        Claim(index, board.node);
        if (!Settle(index, board.settledAt)) return false;
        std::uint64_t confirmationsBefore = 0;
        {
            // A confirmation once the slot says it is done counts for it.
            const std::lock_guard lock(mutex_);
            confirmationsBefore = confirmations_[index];
        }
        show(SlotState::Done);
        if (!AwaitNextBoard(index, confirmationsBefore)) return false;
        memory_.Forget(slot);
        Claim(index, {});
        return true;
    };
    // Nothing is shown before the first look: a slot is absent only once it
    // has looked and found nothing there.
    if (const std::optional<WrittenBoards::Board> written = memory_.Find(slot)) {
        ShowWarning(observer,
                    EarlierBoardInSlotWarning(written->passed, WhenWritten(written->writtenAt)));
        if (!awaitWrittenBoard(*written)) return;
    }
    const auto needsBoardId = [&] {
        const std::lock_guard lock(mutex_);
        return naming_.requireBoardId && nextBoardIds_[index].empty();
    };
    // The next board's ID as last asked about, whether it passed before then,
    // and the ID the operator confirmed to be written again.
    std::string askedId;
    std::optional<EarlierPass> passedBefore;
    std::uint64_t slotConfirmationsWhenTold = 0;
    std::string writeAgain;
    std::string noticeTold;  // for askedId
    // Whether the board `id` passed before and is held back: asked when
    // `askAnew` or when it is another ID than last time, and told when it is.
    const auto passedEarlier = [&](const std::string& id, bool askAnew) {
        if (!earlierPass_ || id.empty() || id == writeAgain) return false;
        if (id == askedId && !askAnew) return passedBefore.has_value();
        if (id != askedId) noticeTold.clear();
        // Asked outside the lock: the answer may take its time.
        std::string notice;
        passedBefore = earlierPass_(id, &notice);
        askedId = id;
        if (!notice.empty() && notice != noticeTold) ShowWarning(observer, notice);
        noticeTold = notice;
        if (!passedBefore) return false;
        {
            const std::lock_guard lock(mutex_);
            slotConfirmationsWhenTold = slotConfirmations_[index];
        }
        show(SlotState::AlreadyWritten);
        ShowWarning(observer, AlreadyWrittenWarning(id, passedBefore->station, passedBefore->time));
        return true;
    };
    // True while the slot holds back a board that passed before, for one look.
    const auto holdsWrittenBoard = [&] {
        std::string id;
        {
            const std::lock_guard lock(mutex_);
            id = nextBoardIds_[index];
        }
        if (!passedEarlier(id, false)) return false;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stationTimings_.lookAgain, [&] {
            return stopRequested_ || slotConfirmations_[index] != slotConfirmationsWhenTold ||
                   nextBoardIds_[index] != id;
        });
        if (slotConfirmations_[index] != slotConfirmationsWhenTold && nextBoardIds_[index] == id) {
            writeAgain = id;
        }
        return true;
    };
    // The board that answered takes the ID named for it at this moment,
    // checked now: an ID scanned during the wake-up is the board's too. The
    // next ID may be named once it is taken. Nullopt: the board passed
    // before, and is held back.
    std::string boardId;
    const auto answered = [&]() -> std::optional<std::string> {
        for (;;) {
            std::string id;
            {
                const std::lock_guard lock(mutex_);
                id = nextBoardIds_[index];
            }
            const bool held = passedEarlier(id, true);
            const std::lock_guard lock(mutex_);
            // Named anew during the check: the new ID is the one checked.
            if (nextBoardIds_[index] != id) continue;
            if (held) return std::nullopt;
            boardId = std::exchange(nextBoardIds_[index], std::string());
            writing_[index] = true;
            return boardId;
        }
    };
    while (!stopRequested_) {
        if (needsBoardId()) {
            show(SlotState::NeedsBoardId);
            Pause(stationTimings_.lookAgain);
            continue;
        }
        if (holdsWrittenBoard()) continue;
        const SlotDevice now = ResolveSlot(slot, listPorts_);
        if (now.device.empty()) {
            Claim(index, {});
            tell(now.problem);
            lookAgainLater();
            continue;
        }
        // The device as it is at this moment, whatever the slot calls it: a
        // second slot that names it too leaves it alone.
        std::string node = SameDeviceKey(now.device);
        const auto leaveToHolder = [&](std::size_t holder) {
            tell(SameDeviceAsSlotText(static_cast<int>(holder) + 1));
            lookAgainLater();
        };
        if (const std::optional<std::size_t> holder = Claim(index, node)) {
            leaveToHolder(*holder);
            continue;
        }
        // A link may have come to name a device between that look and the
        // open: the device opened is the one to hold, looked at again once
        // it is open and before anything is sent to it.
        std::optional<std::size_t> holderAtOpen;
        const auto wakingOpened = [&] {
            if (const std::string opened = SameDeviceKey(now.device); opened != node) {
                holderAtOpen = Claim(index, opened);
                if (!holderAtOpen) node = opened;
            }
            if (!holderAtOpen) waking();
        };
        const StopCheck roundStopped = [&] { return stopRequested_ || holderAtOpen.has_value(); };
        RoundWatch round(observer, wakingOpened, answered);
        EndedAttempt ended;
        try {
            ended = WriteDevice(now.device, image_, timings_, round, roundStopped, listPorts_);
        } catch (const std::runtime_error& error) {
            // The attempt could get no ID of its own (the system's random
            // source failed): its port is closed, nothing was sent, and the
            // other slots go on.
            tell(AttemptIdWarning(error.what()));
            Pause(stationTimings_.lookAgain);
            continue;
        }
        // A port that another slot has open does not open here either: that
        // slot holds the device, which is what the operator is told.
        if (!holderAtOpen && ended.outcome == WriteOutcome::PortOpenFailed) {
            holderAtOpen = Claim(index, SameDeviceKey(now.device));
        }
        if (holderAtOpen) {
            leaveToHolder(*holderAtOpen);
            continue;
        }
        // Held back at its answer: the loop's next look holds it.
        if (round.HeldBack()) {
            unansweredRounds = 0;
            continue;
        }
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
        unansweredRounds = 0;
        // The board is the one opened at `node`; a board that passed updates
        // itself from now on.
        const bool passed = BoardPassed(ended);
        WrittenBoards::Board board{
            node, Clock::now() + (passed ? stationTimings_.settle : Clock::duration{}), passed};
        ended.boardId = std::exchange(boardId, std::string());
        // The same ID scanned again names a board to be asked about anew.
        askedId.clear();
        writeAgain.clear();
        ended.operatorName = naming_.operatorName;
        const RecordedRow row = record_.Add(ended);
        board.writtenAt = row.Column("time");
        memory_.Remember(slot, board);
        TellResult(observer, ended, row, hook_, slot);
        std::string nextBoardId;
        {
            const std::lock_guard lock(mutex_);
            ++(BoardPassed(ended) ? totals_.passed : totals_.failed);
            if (ended.outcome == WriteOutcome::Stopped) totals_.writeCutShort = true;
            writing_[index] = false;
            nextBoardId = nextBoardIds_[index];
        }
        // Recorded: the slot shows the ID of its next board, if one was named.
        observer.OnEvent({.kind = WriteEvent::Kind::BoardNamed, .text = nextBoardId});
        if (!awaitWrittenBoard(board)) break;
    }
    Claim(index, {});
}

bool Station::Settle(std::size_t index, Clock::time_point settledAt) {
    WriteObserver& observer = *observers_[index];
    bool told = false;
    for (Clock::time_point now = Clock::now(); now < settledAt && !stopRequested_;
         now = Clock::now()) {
        if (!told)
            observer.OnEvent({.kind = WriteEvent::Kind::Slot, .slotState = SlotState::Settling});
        told = true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(settledAt - now);
        observer.OnEvent({.kind = WriteEvent::Kind::SettleRemaining, .settleLeft = left});
        // Whole seconds left fall on the steps, so that a countdown shows each.
        const std::chrono::milliseconds step = left % kSettleTellEvery;
        Pause(step.count() > 0 ? step : std::min(left, kSettleTellEvery));
    }
    return !stopRequested_;
}

bool Station::AwaitNextBoard(std::size_t index, std::uint64_t confirmationsBefore) {
    std::optional<Clock::time_point> missingSince;
    std::unique_lock lock(mutex_);
    while (!stopRequested_ && confirmations_[index] == confirmationsBefore) {
        lock.unlock();
        std::optional<std::vector<SerialPortInfo>> listed;  // one listing for the look
        const PortLister listOnce = [&] {
            if (!listed) listed = listPorts_();
            return *listed;
        };
        const std::string now = ResolveSlot(slots_[index], listOnce).device;
        // Whatever device is there: a board that restarted under another
        // device node is still the written board.
        const bool present = !now.empty() && DevicePresent(now, listOnce);
        const Clock::time_point lookedAt = Clock::now();
        if (present) {
            missingSince.reset();
            // The slot holds the device it names now: a device node its
            // board left behind (the board restarted under another) may soon
            // be another board's, in another slot.
            Claim(index, SameDeviceKey(now));
        } else if (!missingSince) {
            missingSince = lookedAt;
        }
        lock.lock();
        if (missingSince && lookedAt - *missingSince >= stationTimings_.debounce) break;
        // Missing: looked at again when the debounce time is up, so that the
        // board counts as gone as soon as it has.
        const std::chrono::milliseconds wait =
            missingSince ? std::min(stationTimings_.lookAgain,
                                    std::chrono::ceil<std::chrono::milliseconds>(
                                        stationTimings_.debounce - (lookedAt - *missingSince)))
                         : stationTimings_.lookAgain;
        wake_.wait_for(lock, wait);
    }
    return !stopRequested_;
}
