/*
 * Maps each way a write can end to the program's exit code; several outcomes share one, so a
 * missing file and a file that is not an image both give kExitFileMissing.
 */
#include "exit_codes.h"

ExitCode ExitCodeFor(WriteOutcome outcome) {
    switch (outcome) {
        case WriteOutcome::Completed:
            return kExitCompleted;
        case WriteOutcome::PortNumberZero:
            return kExitUsage;
        case WriteOutcome::PortOpenFailed:
            return kExitPortOpenFailed;
        case WriteOutcome::FileMissing:
        case WriteOutcome::NotAnImage:
            return kExitFileMissing;
        case WriteOutcome::FlashOverflow:
            return kExitFlashOverflow;
        case WriteOutcome::NoConnect:
            return kExitNoConnect;
        case WriteOutcome::DeviceStopped:
        case WriteOutcome::LineLost:
            return kExitDeviceStopped;
        case WriteOutcome::ChoiceCancelled:  // see ConsoleFront::ChooseImageFile
        case WriteOutcome::Stopped:
            return kExitInterrupted;
    }
    // The switch has no default, so this return answers for a value outside the listed cases.
    return kExitInterrupted;
}
