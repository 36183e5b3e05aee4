#include "station.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "attempt_id.h"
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
    // The attempt begun is `step` of its board's pass, of `image`. A `whole`
    // round is the board's attempt from its beginning, answered or not:
    // the observer hears all of it.
    RoundWatch(WriteObserver& slot, std::function<void()> waking,
               std::function<std::optional<std::string>()> answered, const SequenceStep& step,
               const PreparedImage& image, bool whole = false)
        : slot_(slot),
          waking_(std::move(waking)),
          answered_(std::move(answered)),
          step_(step),
          image_(image),
          whole_(whole) {}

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
        if (whole_) {
            WholeRound(event);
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
    // A whole round's event, before the board answered.
    void WholeRound(const WriteEvent& event) {
        using Kind = WriteEvent::Kind;
        if (event.kind == Kind::Phase && event.phase == LoaderPhase::Waking) waking_();
        if (event.kind == Kind::Begun) {
            WriteEvent begun = event;
            begun.step = &step_;
            begun.image = &image_;
            slot_.OnEvent(begun);
            return;
        }
        if (event.kind == Kind::Answered) {
            if (!answered_()) {
                heldBack_ = true;
                return;
            }
            boardAnswered_ = true;
            slot_.OnEvent({.kind = WriteEvent::Kind::Slot, .slotState = SlotState::Writing});
        }
        slot_.OnEvent(event);
    }

    // Before the byte that starts the board's erase.
    void Answered(const WriteEvent& answer) {
        std::optional<std::string> boardId = answered_();
        if (!boardId) {
            heldBack_ = true;
            return;
        }
        boardAnswered_ = true;
        begun_.boardId = std::move(*boardId);
        begun_.step = &step_;
        begun_.image = &image_;
        slot_.OnEvent({.kind = WriteEvent::Kind::Slot, .slotState = SlotState::Writing});
        slot_.OnEvent(begun_);
        slot_.OnEvent({.kind = WriteEvent::Kind::Adapter, .adapter = &adapter_});
        slot_.OnEvent({.kind = WriteEvent::Kind::Phase, .phase = LoaderPhase::Waking});
        slot_.OnEvent(answer);
    }

    WriteObserver& slot_;
    std::function<void()> waking_;
    std::function<std::optional<std::string>()> answered_;
    const SequenceStep& step_;
    const PreparedImage& image_;
    WriteEvent begun_;
    ListedAdapter adapter_;
    const bool whole_;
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
                 const std::vector<StationImage>& images, LoaderTimings timings,
                 StationTimings stationTimings, AttemptRecord& record, WrittenBoards& memory,
                 BoardNaming naming, PortLister listPorts)
    : slots_(std::move(slots)),
      observers_(std::move(observers)),
      images_(images),
      timings_(std::move(timings)),
      stationTimings_(stationTimings),
      record_(record),
      memory_(memory),
      naming_(std::move(naming)),
      listPorts_(std::move(listPorts)),
      attempts_(slots_.size()),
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
    const std::size_t imageCount = images_.size();
    const int steps = static_cast<int>(imageCount);
    // Where the next board's pass begins when nothing asked tells otherwise:
    // at the next image of a board that was between images, once confirmed.
    std::size_t resumeAt = 0;
    // The board the slot wrote last, until it has gone: from an earlier run
    // of this program too, so that Stop and Start do not write it again.
    // False when the station stops first.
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
    // The pass that a board left between two images goes on in, and the
    // image it goes on with; empty once it went on, or when there is none.
    struct PassGoingOn {
        std::string sequenceId;
        std::size_t image = 0;
    } goesOn;
    // A board that was between two images when the station stopped: it
    // settles for the rest of its time; one whose ID is known is asked about
    // image by image as any named board, one whose ID is not gets its next
    // image only once the operator confirms it (it may be another board,
    // which must not get a later image without the earlier ones), and all
    // of them once it has gone. False when the station stops first.
    const auto resumeBetweenImages = [&](const WrittenBoards::Board& board) {
        Claim(index, board.node);
        const SequenceStep from{board.sequenceId, static_cast<int>(board.nextImage), steps,
                                images_[board.nextImage - 1].path};
        if (!Settle(index, board.settledAt, &from)) return false;
        if (!board.boardId.empty()) {
            bool named = false;
            {
                const std::lock_guard lock(mutex_);
                named = nextBoardIds_[index].empty();
                if (named) nextBoardIds_[index] = board.boardId;
            }
            if (named) {
                observer.OnEvent({.kind = WriteEvent::Kind::BoardNamed, .text = board.boardId});
                goesOn = {board.sequenceId, board.nextImage};
            }
            Claim(index, {});
            return true;
        }
        ShowWarning(observer,
                    BetweenImagesUnnamedWarning(static_cast<int>(board.nextImage) + 1, steps));
        std::uint64_t confirmationsBefore = 0;
        {
            const std::lock_guard lock(mutex_);
            confirmationsBefore = confirmations_[index];
        }
        show(SlotState::Done);
        if (!AwaitNextBoard(index, confirmationsBefore)) return false;
        bool confirmed = false;
        {
            const std::lock_guard lock(mutex_);
            confirmed = confirmations_[index] != confirmationsBefore;
        }
        if (confirmed) {
            resumeAt = board.nextImage;
            goesOn = {board.sequenceId, board.nextImage};
        } else {
            memory_.Forget(slot);
        }
        Claim(index, {});
        return true;
    };
    // Nothing is shown before the first look: a slot is absent only once it
    // has looked and found nothing there.
    if (const std::optional<WrittenBoards::Board> written = memory_.Find(slot)) {
        // A board between images of another set of images is done with them.
        if (written->nextImage > 0 && written->nextImage < imageCount) {
            if (!resumeBetweenImages(*written)) return;
        } else {
            ShowWarning(observer, EarlierBoardInSlotWarning(written->passed,
                                                            WhenWritten(written->writtenAt)));
            if (!awaitWrittenBoard(*written)) return;
        }
    }
    const auto needsBoardId = [&] {
        const std::lock_guard lock(mutex_);
        return naming_.requireBoardId && nextBoardIds_[index].empty();
    };
    // The next board's ID as last asked about, the images it passed before
    // (the first ones, in order: the images after one it did not pass are
    // written again), and the ID the operator confirmed to be written again.
    std::string askedId;
    std::vector<EarlierPass> passedBefore;
    std::uint64_t slotConfirmationsWhenTold = 0;
    std::string writeAgain;
    std::string noticeTold;  // for askedId
    // Whether the board `id` passed before with every image and is held
    // back: asked when `askAnew` or when it is another ID than last time,
    // and told when it is.
    const auto passedEarlier = [&](const std::string& id, bool askAnew) {
        if (!earlierPass_ || id.empty() || id == writeAgain) {
            passedBefore.clear();
            askedId.clear();
            return false;
        }
        if (id == askedId && !askAnew) return passedBefore.size() == imageCount;
        if (id != askedId) noticeTold.clear();
        // Asked outside the lock: the answer may take its time.
        passedBefore.clear();
        std::string notice;
        for (const StationImage& image : images_) {
            std::string imageNotice;
            std::optional<EarlierPass> pass = earlierPass_(id, image.prepared.sha256, &imageNotice);
            if (!imageNotice.empty()) notice = imageNotice;
            if (!pass) break;
            passedBefore.push_back(std::move(*pass));
        }
        askedId = id;
        if (!notice.empty() && notice != noticeTold) ShowWarning(observer, notice);
        noticeTold = notice;
        if (passedBefore.size() < imageCount) return false;
        {
            const std::lock_guard lock(mutex_);
            slotConfirmationsWhenTold = slotConfirmations_[index];
        }
        show(SlotState::AlreadyWritten);
        const EarlierPass& last = passedBefore.back();
        ShowWarning(observer, AlreadyWrittenWarning(id, last.station, last.time));
        return true;
    };
    // The image the next board's pass begins with, as last asked about.
    const auto firstImage = [&] { return std::max(resumeAt, passedBefore.size()); };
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
    // The step the round writes: the first image of a board's pass, of a
    // sequence ID made before the round.
    SequenceStep step;
    // The board that answered takes the ID named for it at this moment,
    // checked now: an ID scanned during the wake-up is the board's too. The
    // next ID may be named once it is taken. Nullopt: the board passed
    // before, and is held back; or it passed another share of the images
    // than the round was begun for, and is woken again for the right one.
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
            if (held || firstImage() + 1 != static_cast<std::size_t>(step.step))
                return std::nullopt;
            boardId = std::exchange(nextBoardIds_[index], std::string());
            writing_[index] = true;
            break;
        }
        // The images it passed are left, and said so.
        for (std::size_t left = 0; left < passedBefore.size(); ++left) {
            ShowWarning(observer, ImageWrittenBeforeText(static_cast<int>(left) + 1, steps,
                                                         passedBefore[left].station,
                                                         passedBefore[left].time));
        }
        return boardId;
    };
    // Once the board settled after the image before `next`, it is woken for
    // `next` until it answers, whatever its port did meanwhile (it restarts
    // its own USB), or until its bound: that image then fails. Its attempt,
    // ended; nullopt when the station stops first.
    const auto writeNextImage = [&](const SequenceStep& next,
                                    std::string& node) -> std::optional<EndedAttempt> {
        const StationImage& image = images_[static_cast<std::size_t>(next.step - 1)];
        const Clock::time_point began = Clock::now();
        const Clock::time_point giveUpAt = began + stationTimings_.answerAfterUpdate;
        const StopCheck stopped = [this] { return stopRequested_.load(); };
        std::string device = slot;
        while (!stopRequested_) {
            const SlotDevice now = ResolveSlot(slot, listPorts_);
            bool tryAgainSoon = true;
            if (!now.device.empty() && !Claim(index, SameDeviceKey(now.device))) {
                device = now.device;
                node = SameDeviceKey(now.device);
                RoundWatch round(
                    observer, [&] { show(SlotState::Waiting); },
                    [&]() -> std::optional<std::string> { return boardId; }, next, image.prepared);
                try {
                    EndedAttempt ended = WriteDevice(now.device, image.prepared, timings_, round,
                                                     stopped, listPorts_);
                    if (round.BoardAnswered()) return ended;
                    tryAgainSoon = ended.outcome == WriteOutcome::PortOpenFailed ||
                                   ended.outcome == WriteOutcome::LineLost;
                } catch (const std::runtime_error& error) {
                    tell(AttemptIdWarning(error.what()));
                }
            }
            if (Clock::now() >= giveUpAt) {
                EndedAttempt failed;
                try {
                    failed.attemptId = NewAttemptId();
                } catch (const std::runtime_error& error) {
                    tell(AttemptIdWarning(error.what()));
                    Pause(stationTimings_.lookAgain);
                    continue;
                }
                failed.device = device;
                failed.image = &image.prepared;
                failed.outcome = WriteOutcome::NoConnect;
                observer.OnEvent({.kind = WriteEvent::Kind::Begun,
                                  .attemptId = failed.attemptId,
                                  .device = device,
                                  .boardId = boardId,
                                  .image = &image.prepared,
                                  .step = &next});
                failed.message = NoAnswerAfterUpdateMessage(next.step - 1, next.steps);
                ShowMessage(observer, failed.message);
                failed.seconds = std::chrono::duration<double>(Clock::now() - began).count();
                return failed;
            }
            if (tryAgainSoon) Pause(stationTimings_.lookAgain);
        }
        return std::nullopt;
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
        const std::size_t first = firstImage();
        step.step = static_cast<int>(first) + 1;
        step.steps = steps;
        step.imagePath = images_[first].path;
        const PreparedImage& image = images_[first].prepared;
        RoundWatch round(observer, wakingOpened, answered, step, image, oneBoardEach_);
        EndedAttempt ended;
        try {
            // One sequence ID for the next board's pass, made before it
            // answers; a board left between two images goes on in its pass.
            if (!goesOn.sequenceId.empty() && first == goesOn.image) {
                step.sequenceId = goesOn.sequenceId;
            } else if (step.sequenceId.empty() || step.sequenceId == goesOn.sequenceId) {
                step.sequenceId = NewAttemptId();
            }
            ended = WriteDevice(now.device, image, timings_, round, roundStopped, listPorts_);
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
        // One board each: the first round is the board's attempt, which the
        // observer heard whole, whether it answered or not.
        const bool roundIsAttempt = round.BoardAnswered() || oneBoardEach_;
        // An absent port is the usual empty slot; one that is there but does
        // not open (held by another program, not permitted) needs the
        // operator, who is told why.
        const bool refusedToOpen = ended.outcome == WriteOutcome::PortOpenFailed &&
                                   !round.BoardAnswered() && DevicePresent(now.device, listPorts_);
        if (!oneBoardEach_) tell(refusedToOpen ? ended.message : std::string());
        if (!roundIsAttempt) {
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
        // The board is the one opened at `node`: its pass goes on image
        // after image while each passes, each image an attempt with its row.
        SequenceStep current = std::exchange(step, SequenceStep{});
        SequenceEnd end{current.sequenceId, boardId, false, steps, {}};
        for (std::size_t left = 0; left < first; ++left) {
            end.written.push_back(
                {static_cast<int>(left) + 1, images_[left].path, {}, WriteOutcome::Completed});
        }
        WrittenBoards::Board board{node, Clock::now(), false};
        board.boardId = boardId;
        board.sequenceId = current.sequenceId;
        goesOn = {};
        bool stoppedBetweenImages = false;
        for (;;) {
            const bool passed = BoardPassed(ended);
            const bool more = passed && current.step < steps;
            // A board that passed updates itself from now on.
            board.settledAt = Clock::now() + (passed ? stationTimings_.settle : Clock::duration{});
            board.passed = passed;
            board.nextImage = more ? static_cast<std::size_t>(current.step) : 0;
            ended.boardId = boardId;
            ended.operatorName = naming_.operatorName;
            ended.step = current;
            const RecordedRow row = record_.Add(ended);
            board.writtenAt = row.Column("time");
            memory_.Remember(slot, board);
            TellResult(observer, ended, row, hook_, oneBoardEach_ ? std::string() : slot);
            attempts_[index].push_back(ended);
            end.written.push_back(
                {current.step, current.imagePath, ended.attemptId, ended.outcome});
            if (ended.outcome == WriteOutcome::Stopped) {
                const std::lock_guard lock(mutex_);
                totals_.writeCutShort = true;
            }
            if (!more) break;
            SequenceStep next = current;
            ++next.step;
            next.imagePath = images_[board.nextImage].path;
            std::optional<EndedAttempt> nextEnded;
            if (Settle(index, board.settledAt, &current))
                nextEnded = writeNextImage(next, board.node);
            if (!nextEnded) {
                stoppedBetweenImages = true;
                break;
            }
            ended = std::move(*nextEnded);
            current = std::move(next);
        }
        boardId.clear();
        // The same ID scanned again names a board to be asked about anew.
        askedId.clear();
        writeAgain.clear();
        resumeAt = 0;
        // Stopped between images: its pass goes on when the station starts
        // again (the memory knows where).
        if (stoppedBetweenImages) break;
        end.passed = board.passed;
        std::string nextBoardId;
        {
            const std::lock_guard lock(mutex_);
            ++(end.passed ? totals_.passed : totals_.failed);
            writing_[index] = false;
            nextBoardId = nextBoardIds_[index];
        }
        TellSequenceEnded(observer, end, hook_, slot);
        // Recorded: the slot shows the ID of its next board, if one was named.
        observer.OnEvent({.kind = WriteEvent::Kind::BoardNamed, .text = nextBoardId});
        if (oneBoardEach_ || !awaitWrittenBoard(board)) break;
    }
    Claim(index, {});
}

bool Station::Settle(std::size_t index, Clock::time_point settledAt, const SequenceStep* from) {
    WriteObserver& observer = *observers_[index];
    bool told = false;
    for (Clock::time_point now = Clock::now(); now < settledAt && !stopRequested_;
         now = Clock::now()) {
        if (!told)
            observer.OnEvent({.kind = WriteEvent::Kind::Slot, .slotState = SlotState::Settling});
        told = true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(settledAt - now);
        observer.OnEvent({.kind = WriteEvent::Kind::SettleRemaining,
                          .text = from ? UpdatingBetweenImagesText(from->step, from->steps,
                                                                   from->imagePath, left)
                                       : std::string(),
                          .settleLeft = left,
                          .step = from});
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
