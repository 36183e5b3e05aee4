// `kxb710 write` with several ports or several images: the images, read
// once, written into every device at once, each on its own thread with its
// own port and bounds; each device gets every image in order and settles
// between them. A device that fails does not stop the others; Ctrl-C
// stops them all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "run_display.h"
#include "station_run.h"

// 0 when every device completed, 8 when one did not, 130 when interrupted
// (one device of several images: the code of its first image that failed);
// 2 for a port given twice or a port number 0, 4 or 5 for an image that is
// refused before anything is sent. Each device's attempt gets a row in the
// record, also when the image is refused. `boardId` names the one device's
// board (empty: none is named).
ExitCode WriteSeveralDevices(const StationSetUp& setUp, const FrontChoice& front,
                             const std::string& boardId);
