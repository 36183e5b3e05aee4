// How a front follows one device of the engine: one observer object per
// device (per station slot), called on that device's own thread, so that a
// window or a terminal line can show each device without knowing threads.
#pragma once

#include <chrono>
#include <string>

#include "attempt_record.h"
#include "loader_protocol.h"

// Where a station slot is in its cycle.
enum class SlotState {
    Absent,          // its path is not there or does not open; looked at again soon
    Waiting,         // present: waking whatever may be put in
    NoBoardAnswers,  // present, but nothing has answered for a while
    Writing,         // a board answered and is being written
    Settling,        // it passed and now updates itself: it must keep its power
    Done,            // written: waiting for the board to go or for the operator
    NeedsBoardId,    // present, but waking nothing until its next board has an ID
};

class DeviceObserver {
  public:
    virtual ~DeviceObserver() = default;
    // The loader's phases, blocks and quiet time, and its diagnostic lines.
    virtual void OnLoaderEvent(const LoaderEvent& event) = 0;
    // The attempt's one message (an error or the completion text), while its
    // port is still open.
    virtual void OnMessage(const std::string& text) = 0;
    // Something went wrong that does not end the attempt.
    virtual void OnWarning(const std::string& text) = 0;
    // Between the slices of every wait: a live line's clocks move on.
    virtual void OnTick() {}
    // The attempt ended and its port is closed.
    virtual void OnEnded(const EndedAttempt&) {}
    // A station slot moved on in its cycle.
    virtual void OnSlotState(SlotState) {}
    // A board answered at a port whose adapter is this (looked up when the
    // port opened).
    virtual void OnAdapter(const ListedAdapter&) {}
    // While a slot settles: how long its board still updates itself, about
    // once a second.
    virtual void OnSettleRemaining(std::chrono::milliseconds) {}
    // The ID of the slot's board: named by the operator, kept through its
    // write, and gone (empty) once its row is recorded.
    virtual void OnBoardId(const std::string&) {}
};
