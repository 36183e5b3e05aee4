// The production station: boards written as they arrive at fixed slots. Each
// slot (station_slot.h: a port as `write` takes it, e.g. a path under
// /dev/serial/by-path/, or a USB socket) runs its own cycle on a thread of its
// own, and at every round looks again which device the slot stands for:
//   waiting  - the slot stands for no device, or its device is absent or does
//              not open (looked at again soon), or it is present and the slot
//              wakes whatever is put in, again and again; silence there is no
//              outcome and gets no record row;
//   writing  - a board answered: exactly the bytes a write sends, image after
//              image, each an attempt with its row; after each image but the
//              last the board updates itself (settling) and is woken again
//              for the next;
//   done     - PASS or FAIL, one record row per image; then the slot wakes nothing
//              until its device goes away or the operator confirms the next
//              board, so a board that stays is never written twice.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "attempt_record.h"
#include "journal.h"
#include "hook_after_result.h"
#include "station_slot.h"
#include "write_attempt.h"
#include "write_events.h"

struct StationTimings {
    // How often an absent slot, or one whose written board is still in, is
    // looked at again.
    std::chrono::milliseconds lookAgain{500};
    // Wake-up rounds without an answer before a present slot says that no
    // board answers.
    int roundsBeforeNoBoardNotice = 3;
    // After a PASS the board updates itself (5 to 10 minutes by its own
    // message) and must keep its power: the slot wakes nothing meanwhile.
    std::chrono::milliseconds settle{600000};
    // A written board has gone only once its port has been missing this long
    // without a break: a listing that misses a port once, or a path that
    // flickers, is no new board.
    std::chrono::milliseconds debounce{1000};
    // After a board settled between two images, how long it is woken before
    // the next image fails for want of an answer.
    std::chrono::milliseconds answerAfterUpdate{180000};
    // The longest a row waits for another program's lock on the record
    // before it is kept to be written later.
    std::chrono::milliseconds recordLockWait{3000};
};

struct StationTotals {
    int passed = 0;
    int failed = 0;
    bool writeCutShort = false;  // a stop came while a board was being written
};

// The boards a program's stations wrote that have not gone from their slots
// yet, by slot text, kept by the front across runs: after Stop and Start a
// board still in its slot is not written again, and one still updating
// itself settles for the rest of its time. What it does not know of a slot
// (nothing was written there since the program started) the journal tells
// (StationRun), so that a program started again leaves its boards alone too.
class WrittenBoards {
  public:
    struct Board {
        std::string node;  // the device node the slot's board was opened at; empty: not known
        std::chrono::steady_clock::time_point settledAt;  // its settling ends then
        bool passed = false;
        std::string writtenAt = {};  // its row's time, "2026-12-14T10:42:05+09:00"
        // Between two images: the index of the image it gets next; 0 once
        // its pass has ended.
        std::size_t nextImage = 0;
        std::string boardId = {};  // empty: not known
        std::string sequenceId = {};  // of its pass through the images; empty: not known
    };
    std::optional<Board> Find(const std::string& slot) const;
    // Whether a board was remembered in `slot`, whether or not it has gone since.
    bool Knows(const std::string& slot) const;
    void Remember(const std::string& slot, Board board);
    // The slot's board has gone.
    void Forget(const std::string& slot);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<Board>> boards_;  // nullopt: it has gone
};

// Whether the board `boardId` passed before with the image of `imageSha256`:
// its pass, or nullopt. *notice is what the slot tells besides (the answer
// came from the journal alone, or from nowhere).
using EarlierPassCheck = std::function<std::optional<EarlierPass>(
    const std::string& boardId, const std::string& imageSha256, std::string* notice)>;

// One of the images every board gets, in the order given.
struct StationImage {
    std::string path;        // as given
    PreparedImage prepared;  // not refused
};

// Who writes, and whether a board is woken before it is named.
struct BoardNaming {
    std::string operatorName;     // in every row; empty when nobody said
    bool requireBoardId = false;  // a slot wakes nothing until its next board has an ID
};

class Station {
  public:
    // One observer per slot, in the order of the slots (as ChooseSlots gives
    // them), each told its slot's first state once the slot has looked at
    // its port (never "absent" for a port that is there). Every board gets
    // each of `images` (at least one), in order. Rows go to `record`, each
    // naming the device written. USB sockets are looked up in what
    // `listPorts` lists. `memory` holds the boards this program wrote that
    // are still in their slots, from earlier runs too.
    Station(std::vector<std::string> slots, std::vector<WriteObserver*> observers,
            const std::vector<StationImage>& images, LoaderTimings timings,
            StationTimings stationTimings, AttemptRecord& record, WrittenBoards& memory,
            BoardNaming naming = {}, PortLister listPorts = ComListPorts);

    // Runs every slot until Stop(); returns once every port is closed.
    StationTotals Run();
    // From any thread: every slot ends its cycle soon, a board being written
    // is stopped (its row says so).
    void Stop();
    // From any thread: every slot whose written board is still in takes the
    // next board.
    void Confirm();
    // From any thread: slot `index` takes the next board once its written
    // board is still in.
    void Confirm(std::size_t index);
    // Before Run: `hook` runs after each result, on the slot's own thread once
    // the row is recorded, so that no other slot waits for it.
    void RunAfterEachResult(const HookAfterResult* hook) { hook_ = hook; }
    // Before Run: a slot whose next board has an ID asks `check` whether it
    // passed before with each image, in order: the images it passed are
    // left and it gets the rest; one that passed with every image is woken
    // only once the operator confirms that slot (Confirm(index)), and then
    // gets them all.
    void CheckEarlierPasses(EarlierPassCheck check) { earlierPass_ = std::move(check); }
    // Before Run: each slot writes the board at its port once, as a write
    // of several images does: its first image's attempt is told whole and
    // recorded whether or not the board answers, the board's pass goes on
    // image after image as a station's does, and the slot then ends.
    void WriteOneBoardEach() { oneBoardEach_ = true; }
    // After Run: every attempt of slot `index`, in order (one per image
    // written, up to the first that did not pass).
    const std::vector<EndedAttempt>& Attempts(std::size_t index) const { return attempts_[index]; }
    // From any thread: `id` names the next board written in slot `index`.
    void NameBoard(std::size_t index, const std::string& id);
    // From any thread: `id` names the next board of the lowest-numbered slot
    // whose next board has no ID yet and which is not writing; that slot, or
    // none when every slot has one or is writing.
    std::optional<std::size_t> NameNextFreeBoard(const std::string& id);

  private:
    void RunSlot(std::size_t index);
    // The slot's board passed: it updates itself until `settledAt`, and the
    // slot wakes nothing meanwhile; between two images, from the image of
    // `from`. False when the station stops first.
    bool Settle(std::size_t index, std::chrono::steady_clock::time_point settledAt,
                const SequenceStep* from = nullptr);
    // Until the slot's written board has gone (its port missing for the
    // debounce time without a break) or the operator confirmed the next one
    // (the slot's count of confirmations passed `confirmationsBefore`);
    // false when the station stops first.
    bool AwaitNextBoard(std::size_t index, std::uint64_t confirmationsBefore);
    // Slot `index` takes the device node `node` for its own; when another
    // slot holds it, that slot's index. An empty node gives up what it held.
    std::optional<std::size_t> Claim(std::size_t index, const std::string& node);
    // Sleeps `wait`, or less when the station stops.
    void Pause(std::chrono::milliseconds wait);

    const std::vector<std::string> slots_;
    const std::vector<WriteObserver*> observers_;
    const std::vector<StationImage>& images_;
    const LoaderTimings timings_;
    const StationTimings stationTimings_;
    AttemptRecord& record_;
    WrittenBoards& memory_;
    const BoardNaming naming_;
    const PortLister listPorts_;
    const HookAfterResult* hook_ = nullptr;
    EarlierPassCheck earlierPass_;
    bool oneBoardEach_ = false;
    std::vector<std::vector<EndedAttempt>> attempts_;  // per slot: every attempt recorded

    std::atomic<bool> stopRequested_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;              // a stop or a confirmation
    std::vector<std::uint64_t> confirmations_;  // per slot
    // Per slot, confirmations of that slot alone: only these let a board
    // written before be written again.
    std::vector<std::uint64_t> slotConfirmations_;
    // The device node each slot holds (empty: none): two slots never drive
    // one device, whatever names they give it.
    std::vector<std::string> claimed_;
    std::vector<std::string> nextBoardIds_;  // per slot: the ID of its next board
    std::vector<bool> writing_;              // per slot: from its board's answer to its row
    StationTotals totals_;
};
