// What `kxb710` tells a calling script through its exit status. A write's
// code is also in its record row, its JSON Lines result and its hook's
// environment, so the results and the events take it from here; the command
// line's help tells what each means (exit_codes.h).
#pragma once

#include "write_events.h"

enum ExitCode : int {
    kExitCompleted = 0,
    kExitUsage = 2,  // also the port number 0 ("com>0")
    kExitPortOpenFailed = 3,
    kExitFileMissing = 4,  // also a file that is no image, or not the one expected
    kExitFlashOverflow = 5,
    kExitNoConnect = 6,
    kExitDeviceStopped = 7,      // also a lost line
    kExitSomeDevicesFailed = 8,  // several ports: at least one did not complete
    kExitNoServer = 9,           // report: the line's database cannot be reached
    kExitInterrupted = 130,
};

// The code a write that ended in `outcome` exits with.
ExitCode ExitCodeFor(WriteOutcome outcome);
