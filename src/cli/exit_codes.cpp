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
            return kExitFileMissing;
        case WriteOutcome::FlashOverflow:
            return kExitFlashOverflow;
        case WriteOutcome::NoConnect:
            return kExitNoConnect;
        case WriteOutcome::DeviceStopped:
        case WriteOutcome::LineLost:
            return kExitDeviceStopped;
        // The command line "cancels" its file choice only when a stop came
        // before the image was opened.
        case WriteOutcome::ChoiceCancelled:
        case WriteOutcome::Stopped:
            return kExitInterrupted;
    }
    return kExitInterrupted;
}
