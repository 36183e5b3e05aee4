// `kxb710 write` with several ports: one image, read once, written into every
// device at once, each on its own thread with its own port and bounds. A
// device that fails does not stop the others; Ctrl-C stops them all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "hook_after_result.h"
#include "loader_protocol.h"

struct SeveralDevicesWrite {
    std::vector<std::string> portTexts;  // as typed: numbers or device paths
    std::string imagePath;
    std::string recordPath;                     // --record; empty: none
    std::optional<std::string> expectedSha256;  // --sha256
    LoaderTimings timings;
    std::string operatorName;             // --operator; empty: nobody said
    std::optional<HookAfterResult> hook;  // --on-result
    bool verbose = false;
    bool liveProgress = false;  // standard error is a terminal
    bool json = false;          // the events as JSON Lines on standard output
    std::string journalPath;    // --journal; empty: its default place
    std::string server;         // --server; empty: none
    std::string stationName;    // --station-name; empty: this computer's name
};

// 0 when every device completed, 8 when one did not, 130 when interrupted;
// 2 for a port given twice or a port number 0, 4 or 5 for an image that is
// refused before anything is sent. Each device's attempt gets a row in the
// record, also when the image is refused.
ExitCode WriteSeveralDevices(const SeveralDevicesWrite& write);
