// A slot of a production fixture, with boards put in and taken out: while a
// board is in, the slot's path is a symbolic link to that board's
// pseudo-terminal; while none is, the path does not exist. Taking a board out
// removes the link and closes its line, as unplugging an adapter does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_simulator.h"

// What a board is made to do.
struct BoardFate {
    std::string name;  // "well-behaved" or its misbehaviour
    SimOptions options;
    bool completes = true;  // whether a writer can deliver a whole write to it
};

struct SlotPlan {
    int boards = 1;  // put in one after another
    // From the end of a board's last write to its take-out: a write that
    // begins meanwhile (its next image) keeps it in.
    std::chrono::milliseconds stay{1000};
    // From a take-out to the next board: longer than a station takes to see
    // a board gone (its debounce time, 1 s by default, after a look every
    // 0.5 s).
    std::chrono::milliseconds gap{2500};
    // A board that no writer has sent a header within this time is taken out.
    std::chrono::milliseconds boardTimeout{30000};
};

// A board as it is taken out.
struct BoardReport {
    int number = 0;  // 1-based, per slot
    std::string fate;
    bool completes = true;
    std::optional<SimRecord> write;  // the session that carried its last write; nullopt: none did
    int writes = 0;                  // sessions in which a writer sent a header
    std::vector<std::string> imagesHeld;  // the SHA-256 of each image in it, in the order written
};

class BoardSlot {
  public:
    using ChooseFate = std::function<BoardFate(int number)>;
    using Report = std::function<void(const BoardReport&)>;

    BoardSlot(std::string path, SlotPlan plan, ChooseFate choose, Report report);
    BoardSlot(const BoardSlot&) = delete;
    BoardSlot& operator=(const BoardSlot&) = delete;

    const std::string& Path() const { return path_; }
    // Makes sure the path is free: it may be absent or a link left by an
    // earlier simulator (removed here); anything else is refused with
    // `*failure` set.
    bool Prepare(std::string* failure);
    // Puts the plan's boards in and takes them out, one after another, on
    // the calling thread; returns after the last or soon after Stop. False
    // with `*failure` set when the link cannot be made.
    bool Run(std::string* failure);
    // Ends Run soon, taking out the board that is in; from any thread.
    void Stop();

  private:
    // False once stopped.
    bool Pause(std::chrono::milliseconds time);
    bool PutIn(DeviceSimulator& device, std::string* failure);
    void TakeOut(DeviceSimulator& device);
    // Waits for the board's writes, each followed by its stay.
    void Serve(DeviceSimulator& device, BoardReport& report);

    const std::string path_;
    const SlotPlan plan_;
    const ChooseFate choose_;
    const Report report_;

    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    DeviceSimulator* boardIn_ = nullptr;
};
