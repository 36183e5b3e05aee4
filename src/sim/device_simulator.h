// A stand-in for the KXB710 loader at the far end of a pseudo-terminal: the
// writer opens the slave path like any serial port, and the device side runs
// on its own thread, answering the way the real loader does or failing in one
// of the ways a real device can.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "firmware_image.h"

using SimClock = std::chrono::steady_clock;

// Where a device starts flooding the line with bytes that are not 'G', as fast
// as the line takes them: a babbling or wrong device, a loopback plug.
enum class SimFlood {
    Off,
    BeforeRun,              // from the start, before the writer sends anything
    InsteadOfEraseEnd,      // once the erase starts, in place of its 'G'
    InsteadOfHeaderAnswer,  // once the header arrived, in place of its 'G'
};

// What the device does; the defaults make a well-behaved loader.
struct SimOptions {
    bool silent = false;                     // never answers the wake-up
    int answerBytes = 1;                     // bytes in the answer to the wake-up
    std::vector<std::uint8_t> staleBytes{};  // waiting for the writer before the run
    bool doubleAck = false;                  // two acknowledgement bytes per block
    bool stallAtErase = false;               // never reports the end of the erase
    bool stallAtHeader = false;              // never answers the header
    int stallAtBlock = 0;                    // never acknowledges this block (1-based; 0 = off)
    int hangUpAfterBlock = 0;                // closes the line once this block arrived (0 = off)
    // Closes the line a few milliseconds after the final 'G' arrived, as a
    // device that restarts its own USB port when it starts programming.
    bool hangUpAfterFinalGo = false;
    SimFlood flood = SimFlood::Off;
    int chatterBytes = 0;                          // bytes sent after the final 'G' ...
    std::chrono::milliseconds chatterInterval{0};  // ... one per interval
    int baud = 0;  // when set, each block takes its wire time before its acknowledgement
    std::chrono::milliseconds eraseDelay{0};
    // Holds every byte for the writer back like the latency timer of a USB
    // serial adapter (16 ms on FTDI chips by default): a byte that finds the
    // adapter's buffer empty starts the timer, and everything buffered reaches
    // the writer when it runs out.
    std::chrono::milliseconds latencyTimer{0};
};

// What the device received during one write session, and when.
struct SimRecord {
    int wakeUps = 0;                       // 0xF0 bytes before the 'G' that starts the erase
    std::vector<std::uint8_t> header;      // the 3 header bytes
    std::vector<std::uint8_t> blockBytes;  // every block byte, in order
    bool finalGo = false;                  // the 'G' after the last block
    int bytesAfterFinalGo = 0;
    int outOfTurnBytes = 0;  // bytes the loader did not expect at that point
    int chatterSent = 0;
    bool hungUp = false;  // the device closed the line
    SimClock::time_point finalGoAt{};
    SimClock::time_point lastChatterAt{};
    // How much later than due the acknowledgements went out in all: the
    // device thread's own wake-up latency, which a paced run adds to the
    // writer's time although no real line would.
    SimClock::duration ackLateness{};

    int BlocksReceived() const { return static_cast<int>(blockBytes.size() / kBlockSize); }
    // The header, every block and the final 'G' as a writer of `padded` sends
    // them, and nothing out of turn.
    bool Matches(const FirmwareImage& padded) const;
    // Offset of the first block byte that differs from `padded` (its size when
    // the blocks are a shorter prefix of it), or nullopt when they are equal.
    std::optional<std::size_t> FirstDifference(const FirmwareImage& padded) const;
};

class DeviceSimulator {
  public:
    explicit DeviceSimulator(SimOptions options = {});
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Creates the pseudo-terminal in raw mode. False with `*error` set when
    // the system refuses.
    bool Open(std::string* error);
    // The path the writer opens.
    const std::string& SlavePath() const { return slavePath_; }
    // Queues the stale bytes and starts the device thread.
    void Start();
    // Ends the device thread soon; safe to call from a signal handler.
    void RequestStop();
    // Closes the line at once, as an unplugged cable does; returns once it is
    // closed.
    void HangUpNow();

    // What the current session received so far.
    SimRecord Record() const;
    // Every byte received since Start, over all sessions: unlike Record(),
    // it still counts what a session that already ended received.
    std::size_t BytesReceived() const;
    // Waits until a write session ends (the writer closed the line after
    // talking to the device, or the device hung up) and returns its record.
    // nullopt on time-out or once the device thread has finished.
    std::optional<SimRecord> WaitForSessionEnd(std::chrono::milliseconds timeout);

  private:
    enum class Stage { Waking, Erasing, Header, Blocks, Finished };
    enum class Event { None, EraseDone, Ack, Chatter, HangUp };
    struct Output {
        std::uint8_t byte;
        Event event;
    };

    void Serve();
    bool HoldSlave();
    void Receive(std::uint8_t byte, SimClock::time_point now);
    void ReceiveBlockByte(std::uint8_t byte, SimClock::time_point now);
    void Schedule(SimClock::time_point due, std::uint8_t byte, Event event = Event::None);
    void SendDue(SimClock::time_point now);
    void Flood();
    void EndSession();
    void HangUp();

    const SimOptions options_;
    std::string slavePath_;
    int master_ = -1;
    int ownSlave_ = -1;  // keeps the line up until a writer talks
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;

    // Device-thread state of the current session.
    Stage stage_ = Stage::Waking;
    bool answered_ = false;
    int blockCount_ = 0;
    SimClock::time_point blockStartedAt_{};
    std::multimap<SimClock::time_point, Output> pending_;
    SimClock::time_point latencyTimerEnds_{};
    bool flooding_ = false;

    mutable std::mutex mutex_;
    std::condition_variable sessionEnded_;
    SimRecord record_;
    std::optional<SimRecord> endedRecord_;
    std::size_t bytesReceived_ = 0;
    bool finished_ = false;
};
