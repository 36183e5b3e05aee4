// A user's command run after each write result (print a label, light a lamp,
// upload a file): split from the text the user wrote, started with the
// result on its standard input and in its environment, and ended when it
// runs over its time limit. Knows nothing of the writer: plain strings in, an
// outcome out. Several hooks may run at once, each from its own thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Where a hook's standard output and standard error go: a file descriptor, or
// a HANDLE on Windows, of the caller's. The hook prints into a pipe that
// RunHook() passes on to it, and closes once the hook has ended, so that
// nothing the hook leaves running holds it open.
#ifdef _WIN32
using HookOutput = void*;
inline constexpr HookOutput kNoHookOutput = nullptr;
#else
using HookOutput = int;
inline constexpr HookOutput kNoHookOutput = -1;
#endif

// Text is UTF-8 throughout. Every member has its default, so that a caller
// names only those it sets.
struct HookCommand {
    // An absolute path is used as it is; a relative one that names a folder
    // ("tools/label") is taken from `baseFolder`; a bare name ("label") is
    // looked up on PATH. On Windows a name without an extension gets ".exe".
    std::string program{};
    std::vector<std::string> arguments{};  // after the program
    std::string baseFolder{};              // empty: the current folder
};

// The program and arguments of a hook command as the user writes it: words
// are split on blanks (spaces, tabs); double quotes group blanks into a word
// and may join words ("a\"b c\"d" is the one argument "ab cd", "\"\"" an empty
// one); a backslash is an ordinary character, so Windows paths are written as
// they are; nothing is expanded (no variables, no "~", no wildcards, no shell).
// No argument can hold a double quote itself. False, with `*failure` set and
// `*command` untouched, when the text has no program or a quote is left open.
// The base folder is left for the caller to set.
bool SplitHookCommand(const std::string& text, HookCommand* command, std::string* failure);

struct HookRun {
    std::string input{};  // written to the hook's standard input, which is then closed
    // Added to the writer's own environment, replacing variables of the same
    // name (Windows compares names without case). Names hold no '=', values
    // any text but NUL. The writer's variables that carry a secret
    // (PGPASSWORD) are not passed on.
    std::vector<std::pair<std::string, std::string>> variables{};
    std::chrono::milliseconds timeLimit{10'000};
    HookOutput output = kNoHookOutput;  // none: what the hook prints is dropped
};

struct HookOutcome {
    enum class End {
        NotStarted,  // `notStartedReason` says why
        Exited,      // `exitCode` holds its status
        TimedOut,    // ended by us at the time limit
    };
    End end = End::NotStarted;
    std::string notStartedReason;  // the program's path and the system's reason
    // When it exited: its status, 128 + the signal's number when a signal
    // ended it. nullopt when it did not exit by itself, or when its status
    // was lost (the system reaped it for a writer that ignores SIGCHLD).
    std::optional<int> exitCode;
    std::chrono::milliseconds took{0};
};

// The status of a hook that exited as its warning and its JSON Lines show
// it: a lost one as -1, as they always have.
inline int ShownExitCode(const HookOutcome& outcome) { return outcome.exitCode.value_or(-1); }

// How a hook run after a result ended.
struct HookReport {
    std::string command;  // as the user wrote it
    HookOutcome outcome;
    std::optional<std::string> warning;  // set when it did not exit with 0
};

// Runs the hook and waits for it, at most its time limit. The hook is its own
// process group (a job object on Windows): at the limit the whole group is
// asked to end (SIGTERM), and what is left of it killed once the hook's own
// process has gone, half a second later at the latest; on Windows the job is
// ended at once. Whatever the hook started and left running when it
// ends is ended with it, so that nothing piles up from one result to the
// next: a hook that wants something to outlive it detaches it itself, and
// what is detached then prints nowhere. What the hook printed by its end is
// passed on before RunHook() returns (for half a second at most on POSIX
// systems, where a stuck output is waited on no longer). A hook that does
// not read its input holds nothing up.
HookOutcome RunHook(const HookCommand& command, const HookRun& run);
