// `kxb710 station`: boards written as they are put into fixed slots, until
// Ctrl-C, SIGTERM or SIGHUP; the operator confirms the next board with Enter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "hook_after_result.h"
#include "loader_protocol.h"
#include "station.h"

struct StationCommand {
    std::vector<std::string> portTexts;  // the slots
    std::string imagePath;
    std::string recordPath;                     // empty: none
    std::optional<std::string> expectedSha256;  // the image is refused when it differs
    LoaderTimings timings;
    StationTimings stationTimings;
    BoardNaming naming;                   // --operator, --require-board-id
    std::string boardIdPattern;           // scanned IDs must match it (ECMAScript); empty: any
    std::optional<HookAfterResult> hook;  // --on-result, or the profile's
    bool verbose = false;
    bool liveProgress = false;  // standard error is a terminal
    bool json = false;          // the events as JSON Lines on standard output
    std::string journalPath;    // --journal, or the profile's; empty: its default place
    std::string stationName;    // --station-name, or the profile's; empty: this computer's name
    std::string server;         // --server, or the profile's; empty: none
    bool rewrite = false;       // --rewrite: boards that passed before are written unasked
};

// 0 when stopped while no board was being written, 130 when a write was cut
// short; 2 for slots that cannot all be used, 4 or 5 for an image that is
// refused before any slot is touched.
ExitCode RunStationCommand(const StationCommand& command);

// `--write-profile FILE`: a profile for the command's slots, image, record
// and journal (paths relative to the profile's folder), and settle and
// station name when given, with the image's SHA-256 filled in. 0 when written; 4 or 5 for an image
// that is refused, 2 when the profile cannot be written or would not be read back as it was meant.
ExitCode WriteStationProfile(const std::string& profilePath, const StationCommand& command,
                             std::optional<double> settleSeconds);
