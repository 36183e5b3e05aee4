// A stand-in for the KXB710 loader at the far end of a pseudo-terminal: the
// writer opens the slave path like any serial port, and the device side runs
// on its own thread, feeding the device model what arrives and sending its
// answers when they are due, on the real clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_model.h"

using SimClock = std::chrono::steady_clock;

class DeviceSimulator {
  public:
    explicit DeviceSimulator(SimOptions options = {});
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Creates the pseudo-terminal in raw mode. False with `*failure` set when
    // the system refuses.
    bool Open(std::string* failure);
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
    // Waits until writers sent a header (a write itself began) in `count`
    // sessions; false on time-out or once the device thread has finished.
    bool WaitForWriteStart(std::chrono::milliseconds timeout, int count = 1);
    // Sessions since Start in which a writer sent a header.
    int WritesStarted() const;
    // The SHA-256 of each image the board holds, in the order written: a
    // line closed and opened again keeps them.
    std::vector<std::string> ImagesHeld() const;

  private:
    void Serve();
    bool HoldSlave();
    void Receive(const std::uint8_t* bytes, std::size_t count);
    void SendDue();
    void Flood();
    void EndSession();
    void HangUp();

    const SimOptions options_;
    std::string slavePath_;
    int master_ = -1;
    int ownSlave_ = -1;  // keeps the line up until a writer talks
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    DeviceModel model_;  // the current session, on the board of those before it
    std::optional<SimRecord> endedRecord_;
    std::size_t bytesReceived_ = 0;
    int writesStarted_ = 0;
    bool finished_ = false;
};
