// What the status box and the progress bar show as a run goes: the same for
// the dialog, the command line and the tests.
#pragma once

#include <optional>
#include <string>

#include "loader_protocol.h"

// Unset parts stay as they are.
struct StatusDisplay {
    std::optional<std::string> text;  // "Erase", "Write: 50.0%"
    std::optional<int> percent;       // the bar, 0..100
};

// The erase phase shows "Erase"; each block sent shows the share of the image
// sent so far, the bar at that share cut to a whole number; the bar is full
// once every block is acknowledged.
StatusDisplay StatusDisplayFor(const WriteEvent& event);

// The seconds a write still needs once `blocksDone` of `blockCount` blocks
// were acknowledged `elapsedSeconds` after the first was sent: the blocks
// left at the pace so far. 0 before the first block.
double WriteSecondsLeft(double elapsedSeconds, int blocksDone, int blockCount);

// The whole seconds of the quiet period left, counted up, so that 0 never
// shows while the period lasts.
int QuietSecondsLeft(std::uint32_t ms);
