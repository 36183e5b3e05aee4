// `kxb710 station`: boards written as they are put into fixed slots, until
// Ctrl-C, SIGTERM or SIGHUP; the operator confirms the next board with Enter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "run_display.h"
#include "station_run.h"

// `boardIdPattern`: the pattern scanned IDs must match (ECMAScript); empty:
// any.
// 0 when stopped while no board was being written, 130 when a write was cut
// short; 2 for slots that cannot all be used, 4 or 5 for an image that is
// refused before any slot is touched.
ExitCode RunStationCommand(const StationSetUp& setUp, const std::string& boardIdPattern,
                           const FrontChoice& front);

// `--write-profile FILE`: a profile for the set-up's slots, image, record
// and journal (paths relative to the profile's folder), and settle and
// station name when given, with the image's SHA-256 filled in. 0 when written; 4 or 5 for an image
// that is refused, 2 when the profile cannot be written or would not be read back as it was meant.
ExitCode WriteStationProfile(const std::string& profilePath, const StationSetUp& setUp,
                             const std::string& boardIdPattern,
                             std::optional<double> settleSeconds);
