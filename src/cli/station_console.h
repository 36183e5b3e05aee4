// How a station's run is shown on the command line.
#pragma once

#include <memory>

#include "run_display.h"

// JSON Lines, or else the console: a line per slot (on a terminal a live one
// with its cycle, its board's progress, its last board and its counts;
// elsewhere one line per event), the run's warnings above them, and the
// slots' totals at the end.
std::unique_ptr<RunDisplay> StationDisplay(const StationSetUp& setUp, const FrontChoice& front);
