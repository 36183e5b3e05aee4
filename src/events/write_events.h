// The one vocabulary in which a write is told as it happens: the loader's
// phases and blocks, the attempt's warnings and message, its result and
// record row, the command run after it, and the station's slot cycle. Every
// front consumes it: the terminal's lines, the dialog, the station's tiles,
// the JSON Lines writer and the hooks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class LoaderPhase { Waking, Erasing, Header, Blocks, Finishing, Quiet, Done };

// How an attempt ended.
enum class WriteOutcome {
    Completed,
    PortNumberZero,   // "com>0"
    PortOpenFailed,   // the port cannot be opened
    ChoiceCancelled,  // no file chosen: no message
    FileMissing,      // the image cannot be opened, or not read to its end
    NotAnImage,       // the image is empty, binary, or holds no hexadecimal value
    FlashOverflow,    // the image is larger than the flash
    WrongSha256,      // the image file's SHA-256 is not the one expected
    NoConnect,        // nothing answered the wake-up
    DeviceStopped,    // no 'G' or acknowledgement within its bound
    LineLost,         // the device disappeared during the run
    Stopped,          // the user stopped the run
    Interrupted,      // the program ended in the middle of the attempt (told by the next one)
};

// Where a station slot is in its cycle.
enum class SlotState {
    Absent,          // its path is not there or does not open; looked at again soon
    Waiting,         // present: waking whatever may be put in
    NoBoardAnswers,  // present, but nothing has answered for a while
    Writing,         // a board answered and is being written
    Settling,        // it passed and now updates itself: it must keep its power
    Done,            // written: waiting for the board to go or for the operator
    NeedsBoardId,    // present, but waking nothing until its next board has an ID
    AlreadyWritten,  // its next board passed before with this image: woken only once confirmed
};

// Told with a pointer to the whole of it, defined by the part that makes it.
struct PreparedImage;  // write_attempt.h
struct ListedAdapter;  // ended_attempt.h
struct EndedAttempt;   // ended_attempt.h
struct RecordedRow;    // ended_attempt.h
struct HookReport;     // result_hook.h

// Where a station's attempt stands in its board's pass through the station's
// images, written one after another into the same board.
struct SequenceStep {
    // A lowercase UUID version 4 shared by every attempt of one board's pass;
    // empty outside a station.
    std::string sequenceId = {};
    int step = 1;  // this attempt's image is the `step`th of `steps`
    int steps = 1;
    std::string imagePath = {};  // this step's image as given; empty: the run's one image
};

// How a board's pass through the images ended.
struct SequenceEnd {
    std::string sequenceId;
    std::string boardId;  // empty: not known
    bool passed = false;  // every image completed (or had passed before)
    int steps = 1;
    // One per image reached, in order; the images after a failed one are
    // not written and have none.
    struct Step {
        int step = 1;
        std::string imagePath;
        std::string attemptId;  // empty: the image had passed before and was left
        WriteOutcome outcome;   // Completed for an image that had passed before
    };
    std::vector<Step> written;
};

// One thing that happened. Only the fields its kind names are set; a pointer
// is valid while the observer is being told.
struct WriteEvent {
    enum class Kind {
        Begun,              // an attempt began: `attemptId`, at `device`, of board `boardId`;
                            // at a station also its `step` and its `image`
        ImageRead,          // the image file was read, refused or not: `image`
        Adapter,            // the USB adapter of the attempt's port when it opened: `adapter`
        Answered,           // the device answered the wake-up: its erase starts next, unless
                            // the observer asks to stop now (the device is still untouched)
        Phase,              // a new phase of the loader began: `phase`
        BlockSent,          // block `block` of `blockCount` went out
        BlockAcknowledged,  // the device acknowledged block `block` of `blockCount`
        QuietRemaining,     // `quietLeftMs` of the quiet period are left, about every poll slice
        Diagnostic,         // a diagnostic line: `text` ("Connect... \n", "Send 2\n", ".")
        Warning,            // something went wrong that does not end the attempt: `text`
        Message,            // the attempt's one message, its port still open: `text`
        Result,             // the attempt ended, its port closed, its row recorded: `ended`, `row`
        Hook,               // the command run after a result ended: `hook`
        Slot,               // a station slot moved on in its cycle: `slotState`
        SettleRemaining,    // while a slot settles, about once a second: `settleLeft`; between
                            // two images also the `step` it updates from and its `text`
        BoardNamed,         // the ID of the slot's next board (`text`); empty once recorded
        Tick,               // between the slices of every wait: a live line's clocks move on
    };
    Kind kind = Kind::Phase;

    LoaderPhase phase = LoaderPhase::Waking;
    int block = 0;
    int blockCount = 0;
    std::uint32_t quietLeftMs = 0;
    std::string text = {};
    // A warning that the attempt's row keeps beside its message (the device
    // never fell silent after the image).
    bool keptInRecord = false;
    std::string attemptId = {};  // lowercase UUID version 4
    std::string device = {};     // as the record names it
    std::string boardId = {};    // empty: not known
    SlotState slotState = SlotState::Absent;
    std::chrono::milliseconds settleLeft{0};
    const PreparedImage* image = nullptr;
    const ListedAdapter* adapter = nullptr;
    const EndedAttempt* ended = nullptr;
    const RecordedRow* row = nullptr;
    const HookReport* hook = nullptr;
    const SequenceStep* step = nullptr;
};

// Whoever follows a write: a front, a test, the station between them.
class WriteObserver {
  public:
    virtual ~WriteObserver() = default;
    virtual void OnEvent(const WriteEvent& event) = 0;
    // A station slot's board ended its pass through the images, after the
    // result of its last attempt.
    virtual void OnSequenceEnded(const SequenceEnd&) {}
    // Polled between the slices of every wait; true ends the run as stopped.
    virtual bool StopRequested() { return false; }
};
