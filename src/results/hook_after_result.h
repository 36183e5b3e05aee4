// The user's command run after each result (--on-result): a label printed,
// a lamp lit, a file uploaded. It gets the result as the JSON Lines object of
// type "result" on its standard input and in environment variables
// (KXB_EVENT=result), and once more at a station of several images when a
// board's pass through them ended, with the object of type "sequence"
// (KXB_EVENT=sequence);
// it runs
// without a shell and within a time limit, and prints on our standard error,
// never on standard output. What it comes to is a warning at most: never a
// failure of the board.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "attempt_record.h"
#include "result_hook.h"
#include "write_events.h"

// How long a hook may run when nobody says.
inline constexpr std::chrono::milliseconds kHookTimeLimit{10000};

class HookAfterResult {
  public:
    // Makes `*hook` the command as the user wrote it; a relative program path
    // is taken from `baseFolder` (the working folder, or a profile's). False,
    // with `*failure` set and `*hook` left as it was, when the text names no
    // program or leaves a quote open.
    static bool FromText(const std::string& text, const std::string& baseFolder,
                         std::chrono::milliseconds timeLimit, std::optional<HookAfterResult>* hook,
                         std::string* failure);

    // Runs it for an attempt whose row is recorded (`slot`: as typed, in the
    // station; empty elsewhere) and waits for it, at most its time limit.
    HookReport Run(const EndedAttempt& attempt, const RecordedRow& row,
                   const std::string& slot) const;
    // Runs it for the end of a board's pass at the station's slot `slot`, as
    // Run() does.
    HookReport Run(const SequenceEnd& end, const std::string& slot) const;

    const std::string& Text() const { return text_; }

  private:
    // Runs it with `run`'s input and variables.
    HookReport Run(HookRun run) const;

    HookAfterResult(std::string text, HookCommand command, std::chrono::milliseconds timeLimit)
        : text_(std::move(text)), command_(std::move(command)), timeLimit_(timeLimit) {}

    std::string text_;
    HookCommand command_;
    std::chrono::milliseconds timeLimit_;
};

// Tells `observer` the result of an attempt whose row is recorded, then runs
// `hook` (none: nothing runs) and tells how it went: its report and, when it
// did not exit with 0, a warning.
void TellResult(WriteObserver& observer, const EndedAttempt& attempt, const RecordedRow& row,
                const HookAfterResult* hook, const std::string& slot = {});
// The same for the end of a board's pass at the station's slot `slot`; the
// hook runs only after a pass through several images.
void TellSequenceEnded(WriteObserver& observer, const SequenceEnd& end,
                       const HookAfterResult* hook, const std::string& slot);
