/*
 * Runs the user's command after a result or a finished pass and reports how it went. TellResult()
 * and TellSequenceEnded() inform the observer first, then call the matching Run(), which prepares
 * the JSON input and the variables. Both end in the private Run(), which starts the command, waits
 * for it and turns a bad end into a warning. TellHook() passes that report on, so a hook's failure
 * reaches the observer only as an event and a warning.
 */
#include "hook_after_result.h"

#include <cstdio>
#include <vector>

#include "event_json.h"
#include "event_words.h"
#include "exit_status.h"
#include "messages.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Our standard error, for the hook's output.
HookOutput StandardError() {
#ifdef _WIN32
    return GetStdHandle(STD_ERROR_HANDLE);
#else
    return 2;
#endif
}

// Tells `observer` how the hook went: its report and, when it did not exit
// with 0, a warning.
void TellHook(WriteObserver& observer, const HookReport& report) {
    // The event points at the caller's report, so an observer that wants it later has to copy it.
    observer.OnEvent({.kind = WriteEvent::Kind::Hook, .hook = &report});
    if (report.warning) ShowWarning(observer, *report.warning);
}

}  // namespace

bool HookAfterResult::FromText(const std::string& text, const std::string& baseFolder,
                               std::chrono::milliseconds timeLimit,
                               std::optional<HookAfterResult>* hook, std::string* failure) {
    HookCommand command;
    if (!SplitHookCommand(text, &command, failure)) return false;
    command.baseFolder = baseFolder;
    *hook = HookAfterResult(text, std::move(command), timeLimit);
    return true;
}

// The ID, image hash, message and station come from the recorded row, so the hook sees the same
// values as the record.
HookReport HookAfterResult::Run(const EndedAttempt& attempt, const RecordedRow& row,
                                const std::string& slot) const {
    HookRun run;
    run.input = ResultJson(attempt, row, slot).Text() + "\n";
    run.variables = {
        {"KXB_EVENT", "result"},
        {"KXB_ATTEMPT_ID", row.Column("attempt_id")},
        {"KXB_PORT", attempt.device},
        {"KXB_SLOT", slot},
        {"KXB_BOARD_ID", attempt.boardId},
        {"KXB_OUTCOME", OutcomeName(attempt.outcome)},
        {"KXB_EXIT_CODE", std::to_string(ExitCodeFor(attempt.outcome))},
        {"KXB_IMAGE_SHA256", row.Column("image_sha256")},
        {"KXB_MESSAGE", row.Column("message")},
        {"KXB_STATION", row.Column("station")},
    };
    return Run(std::move(run));
}

// Sets fewer variables than a result does: there is no KXB_OUTCOME or KXB_EXIT_CODE here, and
// KXB_PASSED is "1" or "0".
HookReport HookAfterResult::Run(const SequenceEnd& end, const std::string& slot) const {
    HookRun run;
    run.input = SequenceJson(end, slot).Text() + "\n";
    run.variables = {
        {"KXB_EVENT", "sequence"},
        {"KXB_SEQUENCE_ID", end.sequenceId},
        {"KXB_SLOT", slot},
        {"KXB_BOARD_ID", end.boardId},
        {"KXB_PASSED", end.passed ? "1" : "0"},
    };
    return Run(std::move(run));
}

HookReport HookAfterResult::Run(HookRun run) const {
    run.timeLimit = timeLimit_;
    run.output = StandardError();
    std::fflush(stderr);  // our own lines before the hook's
    // The warning starts empty and stays so for a hook that exits with 0.
    HookReport report{text_, RunHook(command_, run), std::nullopt};
    switch (report.outcome.end) {
        case HookOutcome::End::Exited:
            if (report.outcome.exitCode != 0) {
                report.warning = HookExitedWarning(text_, ShownExitCode(report.outcome));
            }
            break;
        case HookOutcome::End::TimedOut:
            // The limit is passed in milliseconds: the default reaches the message as 10000.
            report.warning = HookTimedOutWarning(text_, timeLimit_.count());
            break;
        case HookOutcome::End::NotStarted:
            report.warning = HookNotStartedWarning(text_, report.outcome.notStartedReason);
            break;
    }
    return report;
}

// The observer has the result before the hook starts, but the call returns only when the hook has
// ended or run out of time.
void TellResult(WriteObserver& observer, const EndedAttempt& attempt, const RecordedRow& row,
                const HookAfterResult* hook, const std::string& slot) {
    observer.OnEvent({.kind = WriteEvent::Kind::Result, .ended = &attempt, .row = &row});
    if (hook != nullptr) TellHook(observer, hook->Run(attempt, row, slot));
}

void TellSequenceEnded(WriteObserver& observer, const SequenceEnd& end,
                       const HookAfterResult* hook, const std::string& slot) {
    observer.OnSequenceEnded(end);
    // A hook of a station of one image runs once a board, as it always has.
    if (hook != nullptr && end.steps > 1) TellHook(observer, hook->Run(end, slot));
}
