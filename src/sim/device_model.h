// The KXB710 loader as a pure object: fed the writer's bytes with the time they
// arrived, it answers with bytes due at times of its own. It knows no line and
// no clock; a driver brings both, over a pseudo-terminal on the real clock or
// in memory on a virtual one, so that both devices behave alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware_image.h"

// A moment on the driver's clock, counted from its epoch.
using DeviceTime = std::chrono::nanoseconds;

// Where a device starts flooding the line with bytes that are not 'G', as fast
// as the line takes them: a babbling or wrong device, a loopback plug.
enum class SimFlood {
    Off,
    BeforeRun,              // from the start, before the writer sends anything
    InsteadOfEraseEnd,      // once the erase starts, in place of its 'G'
    InsteadOfHeaderAnswer,  // once the header arrived, in place of its 'G'
};

// Where the device closes the line; after a block and after the final 'G'
// have options of their own.
enum class SimHangUp {
    Never,
    AtFirstWakeUp,
    AtEraseStart,
    AtHeader,      // once the header arrived, before its answer
    AfterLastAck,  // once the writer took the last acknowledgement, before the final 'G'
};

// What the device does; the defaults make a well-behaved loader that answers
// at once.
struct SimOptions {
    bool silent = false;                     // never answers the wake-up
    int answerAfterWakeUps = 1;              // the wake-up byte it answers (1: the first)
    int answerBytes = 1;                     // bytes in the answer to the wake-up
    std::vector<std::uint8_t> staleBytes{};  // waiting for the writer before the run
    std::vector<std::uint8_t> eraseNoise{};  // sent during the erase, before its 'G'
    bool doubleAck = false;                  // two acknowledgement bytes per block
    bool stallAtErase = false;               // never reports the end of the erase
    bool stallAtHeader = false;              // never answers the header
    int stallAtBlock = 0;                    // never acknowledges this block (1-based; 0 = off)
    int hangUpAfterBlock = 0;                // closes the line once this block arrived (0 = off)
    // Closes the line a few milliseconds after the final 'G' arrived (and
    // after the chatter), as a device that restarts its own USB port when it
    // starts programming.
    bool hangUpAfterFinalGo = false;
    SimHangUp hangUp = SimHangUp::Never;
    SimFlood flood = SimFlood::Off;
    std::vector<std::chrono::milliseconds>
        chatterGaps{};  // bytes after the final 'G', each after its gap
    int baud = 0;       // when set, each block takes its wire time before its acknowledgement
    std::chrono::milliseconds eraseDelay{0};
    std::chrono::milliseconds headerAnswerDelay{0};
    // Block k is acknowledged ackDelays[k % size] after it arrived; empty: at once.
    std::vector<std::chrono::milliseconds> ackDelays{};
    // Holds every byte for the writer back like the latency timer of a USB
    // serial adapter (16 ms on FTDI chips by default): a byte that finds the
    // adapter's buffer empty starts the timer, and everything buffered reaches
    // the writer when it runs out.
    std::chrono::milliseconds latencyTimer{0};
    // After an image's final 'G' the device updates itself for this long and
    // then its loader is ready for the next image, on a line opened again
    // (the session of the final 'G' answers nothing more, as without an
    // update); a wake-up meanwhile gets no answer. 0: ready at once.
    std::chrono::milliseconds updateTime{0};

    bool operator==(const SimOptions&) const = default;
};

// What the device received during one write session, and when.
struct SimRecord {
    int wakeUps = 0;                       // 0xF0 bytes before the 'G' that starts the erase
    int wakeUpsWhileUpdating = 0;          // of them, those it ignored while updating itself
    std::vector<std::uint8_t> header;      // the 3 header bytes
    std::vector<std::uint8_t> blockBytes;  // every block byte, in order
    int acksSent = 0;
    bool finalGo = false;  // the 'G' after the last block
    int bytesAfterFinalGo = 0;
    int outOfTurnBytes = 0;  // bytes the loader did not expect at that point
    int bytesReceived = 0;
    int chatterSent = 0;
    bool hungUp = false;  // the device closed the line
    DeviceTime finalGoAt{};
    DeviceTime lastChatterAt{};
    // How much later than due the acknowledgements went out in all: the
    // driver's own lateness, which a paced run adds to the writer's time
    // although no real line would.
    DeviceTime ackLateness{};
    // The SHA-256 of every image the board holds as the session ends (or so
    // far), in the order written: the sessions before it and, once its final
    // 'G' came, this session's image.
    std::vector<std::string> imagesHeld;

    int BlocksReceived() const { return static_cast<int>(blockBytes.size() / kBlockSize); }
    // The header, every block and the final 'G' as a writer of `padded` sends
    // them, and nothing out of turn.
    bool Matches(const FirmwareImage& padded) const;
    // Offset of the first block byte that differs from `padded` (its size when
    // the blocks are a shorter prefix of it), or nullopt when they are equal.
    std::optional<std::size_t> FirstDifference(const FirmwareImage& padded) const;
};

// What a board keeps from one session to the next.
struct SimBoard {
    // The SHA-256 (lowercase hexadecimal) of each whole image written into it,
    // of the bytes of its blocks as received (the image's padded bytes), in
    // the order written.
    std::vector<std::string> imagesHeld;
    // Until when it updates itself after its last image; the epoch when it
    // never did.
    DeviceTime updatingUntil{};
};

// What a flooding device fills the line with.
constexpr std::uint8_t kSimFloodByte = 0x55;

// A byte the device sends. `thenHangUp`: the line goes once the writer took it.
struct SimOutput {
    std::uint8_t byte;
    bool thenHangUp;
};

class DeviceModel {
  public:
    // A device waiting for its writer from `start`: a board as `board` left
    // it at the end of its last session, or a new one. One model is one
    // session: a line opened again is a new model on the board of the last.
    DeviceModel(SimOptions options, DeviceTime start, SimBoard board = {});

    // A byte from the writer arrived at `now`. Take what is due first: the
    // device's stage moves on as its answers go out.
    void Receive(std::uint8_t byte, DeviceTime now);
    // When the next byte or the hang-up is due; nullopt while nothing is.
    std::optional<DeviceTime> NextDue() const;
    // The bytes due by `now`, in order; a due hang-up ends them and the line.
    std::vector<SimOutput> TakeDue(DeviceTime now);
    // Since when the device floods the line; nullopt while it does not.
    std::optional<DeviceTime> FloodingSince() const { return floodingSince_; }
    // The line goes now: nothing more is sent.
    void HangUp();
    bool HungUp() const { return record_.hungUp; }
    const SimRecord& Record() const { return record_; }
    const SimOptions& Options() const { return options_; }
    const SimBoard& Board() const { return board_; }
    // The SHA-256 of each image the board holds, in the order written.
    const std::vector<std::string>& ImagesHeld() const { return board_.imagesHeld; }
    // Whether the board still updates itself after its last image at `now`.
    bool Updating(DeviceTime now) const { return now < board_.updatingUntil; }

  private:
    enum class Stage { Waking, Erasing, Header, Blocks, Finished };
    enum class Event { None, EraseDone, Ack, Chatter, HangUp };
    struct Pending {
        std::uint8_t byte;
        Event event;
        bool thenHangUp;
    };

    void ReceiveBlockByte(std::uint8_t byte, DeviceTime now);
    void ReceiveFinalGo(DeviceTime now);
    void Schedule(DeviceTime due, std::uint8_t byte, Event event = Event::None,
                  bool thenHangUp = false);

    SimOptions options_;
    SimBoard board_;
    SimRecord record_;
    Stage stage_ = Stage::Waking;
    bool answered_ = false;
    int blockCount_ = 0;
    DeviceTime blockStartedAt_{};
    DeviceTime latencyTimerEnds_{};
    std::optional<DeviceTime> floodingSince_;
    std::multimap<DeviceTime, Pending> pending_;
};
