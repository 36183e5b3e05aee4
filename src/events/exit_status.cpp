#include "exit_status.h"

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
        case WriteOutcome::WrongSha256:
            return kExitFileMissing;
        case WriteOutcome::FlashOverflow:
            return kExitFlashOverflow;
        case WriteOutcome::NoConnect:
            return kExitNoConnect;
        case WriteOutcome::DeviceStopped:
        case WriteOutcome::LineLost:
        case WriteOutcome::Interrupted:  // as a line lost: the board may be half written
            return kExitDeviceStopped;
        case WriteOutcome::ChoiceCancelled:  // no file chosen
        case WriteOutcome::Stopped:
            return kExitInterrupted;
    }
    return kExitInterrupted;
}
