#include "hook_after_result.h"

#include <cstdio>
#include <vector>

#include "exit_codes.h"
#include "json_lines.h"
#include "messages.h"
#include "station.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::optional<std::string> Present(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::string Column(const RecordedRow& row, const std::string& name) {
    for (const auto& [column, value] : row.columns) {
        if (column == name) return value;
    }
    return {};
}

// Our standard error, for the hook's output.
HookOutput StandardError() {
#ifdef _WIN32
    return GetStdHandle(STD_ERROR_HANDLE);
#else
    return 2;
#endif
}

}  // namespace

std::string ResultLine(const EndedAttempt& attempt, const RecordedRow& row,
                       const std::string& slot) {
    JsonObject rowObject;
    for (const auto& [column, value] : row.columns) rowObject.String(column, value);
    // The row holds the attempt's ID, also one made with the row.
    JsonObject result = JsonAttemptEvent("result", {Present(Column(row, "attempt_id")),
                                                    Present(slot), attempt.device,
                                                    Present(attempt.boardId)});
    result.String("outcome", OutcomeName(attempt.outcome))
        .Integer("exit_code", ExitCodeFor(attempt.outcome))
        .Bool("passed", BoardPassed(attempt))
        .Number("seconds", attempt.seconds)
        .String("message", Column(row, "message"))
        .Object("row", rowObject);
    return result.Text() + "\n";
}

std::optional<HookAfterResult> HookAfterResult::FromText(const std::string& text,
                                                         const std::string& baseFolder,
                                                         std::chrono::milliseconds timeLimit,
                                                         std::string* refusal) {
    // A failed split has already put its reason in `*refusal`. The unsplit text is kept too,
    // because the report and the warnings quote it.
    std::optional<HookCommand> command = SplitHookCommand(text, refusal);
    if (!command) return std::nullopt;
    command->baseFolder = baseFolder;
    return HookAfterResult(text, std::move(*command), timeLimit);
}

std::optional<std::string> HookAfterResult::Run(const EndedAttempt& attempt,
                                                const RecordedRow& row,
                                                const std::string& slot) const {
    HookRun run;
    run.input = ResultLine(attempt, row, slot);
    run.variables = {
        {"KXB_ATTEMPT_ID", Column(row, "attempt_id")},
        {"KXB_PORT", attempt.device},
        {"KXB_SLOT", slot},
        {"KXB_BOARD_ID", attempt.boardId},
        {"KXB_OUTCOME", OutcomeName(attempt.outcome)},
        {"KXB_EXIT_CODE", std::to_string(ExitCodeFor(attempt.outcome))},
        {"KXB_IMAGE_SHA256", Column(row, "image_sha256")},
        {"KXB_MESSAGE", Column(row, "message")},
    };
    run.timeLimit = timeLimit_;
    run.output = StandardError();
    std::fflush(stderr);  // our own lines before the hook's
    const HookOutcome outcome = RunHook(command_, run);
    switch (outcome.end) {
        case HookOutcome::End::Exited:
            if (outcome.exitCode == 0) return std::nullopt;
            return HookExitedWarning(text_, outcome.exitCode);
        case HookOutcome::End::TimedOut:
            return HookTimedOutWarning(text_, timeLimit_.count());
        case HookOutcome::End::NotStarted:
            return HookNotStartedWarning(text_, outcome.notStartedReason);
    }
    return std::nullopt;
}
