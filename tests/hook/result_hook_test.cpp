// Hooks run for real: hook_probe, built beside this test, stands in for the
// user's program and tells what it was given through files.
#include "result_hook.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "japanese_folder.h"
#include "scratch_directory.h"

// How a failed expectation names an end.
void PrintTo(HookOutcome::End end, std::ostream* out) {
    // The names are picked by the enumerator's number, so they must stand in the order of those
    // values, and an end added to HookOutcome needs its name here too.
    constexpr const char* kNames[] = {"NotStarted", "Exited", "TimedOut"};
    *out << kNames[static_cast<int>(end)];
}

namespace {

using namespace std::chrono_literals;
using End = HookOutcome::End;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// The limit of a run that should end long before it: one that gets there has hung.
constexpr std::chrono::milliseconds kHangGuard = 20s;
// A limit that leaves a hook time to start a child, also under Wine.
constexpr std::chrono::milliseconds kTimeToStartAChild = 2s;

// u8string gives UTF-8 on every platform, where string() on Windows would give the system's narrow
// encoding. Its char8_t units are copied one by one into plain chars, since the two string types
// do not convert.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The probe is found beside the running test program, not through the current folder, which the
// tests change to a scratch one.
fs::path ProbePath() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path test(self);
#else
    const fs::path test = fs::read_symlink("/proc/self/exe");
#endif
    return test.parent_path() / HOOK_PROBE_FILE_NAME;
}

// The program is an absolute path, so these hooks start without a base folder or a search of PATH.
HookCommand Probe(Words arguments) {
    return HookCommand{.program = Utf8(ProbePath()), .arguments = std::move(arguments)};
}

// The value is copied at once, as a later setenv of the same name may leave getenv's pointer
// dangling. Unset gives nullopt and set but empty gives an empty string, which ScopedVariable
// needs to put back either state.
std::optional<std::string> Variable(const char* name) {
    const char* const value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// A variable of this process set for a test's time, then put back.
class ScopedVariable {
  public:
    // The old value is read in the initializer list, before Set overwrites it in the body.
    ScopedVariable(const char* name, const std::string& value)
        : name_(name), previous_(Variable(name)) {
        Set(value.c_str());
    }
    // A variable that was unset before is removed again rather than left empty.
    ~ScopedVariable() { Set(previous_ ? previous_->c_str() : nullptr); }
    // A copy would put the old value back a second time, and perhaps too early.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void Set(const char* value) {
#ifdef _WIN32
        // Also into the process's environment block, which a hook's is made
        // from; an empty value removes the variable.
        _putenv_s(name_, value ? value : "");
#else
        if (value) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
#endif
    }

    // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// Gives up after the hang guard.
bool WaitForFile(const fs::path& path) {
    // The steady clock is used because a change of the system's time must neither stretch nor cut
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A file the hook's output goes into.
class OutputFile {
  public:
    // The file starts empty, whatever it held before. The handle is not inheritable as opened
    // (close-on-exec, or no security attributes on Windows), so a hook gets it only as the output
    // that RunHook hands on.
    explicit OutputFile(const fs::path& path) {
#ifdef _WIN32
        handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        handle_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
    }
    ~OutputFile() {
#ifdef _WIN32
        CloseHandle(handle_);
#else
        close(handle_);
#endif
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    HookOutput Handle() const { return handle_; }

  private:
    HookOutput handle_;
};

// A pipe the hook's output goes into, which tells when every process that
// holds its write end, the hook and all it started, has gone.
class OutputPipe {
  public:
    // Neither end is inheritable as made. Were the write end to leak into a hook by itself,
    // OthersHaveGone would measure that leak and not the output passed on purpose.
    OutputPipe() {
#ifdef _WIN32
        CreatePipe(&readEnd_, &writeEnd_, nullptr, 0);
#else
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            readEnd_ = ends[0];
            writeEnd_ = ends[1];
        }
#endif
    }
    ~OutputPipe() {
        // Does nothing when OthersHaveGone has closed the write end already.
        CloseWriteEnd();
#ifdef _WIN32
        CloseHandle(readEnd_);
#else
        close(readEnd_);
#endif
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    HookOutput WriteEnd() const { return writeEnd_; }

    // What the pipe gave OthersHaveGone().
    const std::string& Received() const { return received_; }

    // True once the pipe's other writers have all gone, ours closed first;
    // false when one is still there after the hang guard.
    bool OthersHaveGone() {
        CloseWriteEnd();
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
#ifdef _WIN32
            DWORD waiting = 0;
            if (!PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &waiting, nullptr)) {
                return GetLastError() == ERROR_BROKEN_PIPE;
            }
            DWORD got = 0;
            if (waiting > 0) {
                ReadFile(readEnd_, buffer, sizeof buffer, &got, nullptr);
                received_.append(buffer, got);
            } else {
                std::this_thread::sleep_for(10ms);
            }
#else
            pollfd readable{.fd = readEnd_, .events = POLLIN, .revents = 0};
            if (poll(&readable, 1, 10) <= 0) continue;
            const ssize_t got = read(readEnd_, buffer, sizeof buffer);
            if (got == 0) return true;
            if (got > 0) received_.append(buffer, static_cast<std::size_t>(got));
#endif
        }
        return false;
    }

  private:
    void CloseWriteEnd() {
        if (writeEnd_ == kNoHookOutput) return;
#ifdef _WIN32
        CloseHandle(writeEnd_);
#else
        close(writeEnd_);
#endif
        // Marks the end as closed, so that a second call, as from the destructor, does not close a
        // number that may by then belong to something else.
        writeEnd_ = kNoHookOutput;
    }

    HookOutput readEnd_ = kNoHookOutput;
    HookOutput writeEnd_ = kNoHookOutput;
    std::string received_;
};

// One run of the probe carries every check: it copies its input, each variable and its arguments
// into files in the scratch folder, which are compared byte by byte afterwards.
TEST(RunHook, GivesTheHookItsInputVariablesAndArgumentsWhole) {
    ScratchDirectory scratch;
    const ScopedVariable inherited("KXB_HOOK_INHERITED", "from the writer");
    const ScopedVariable replaced("KXB_HOOK_REPLACED", "from the writer");
    // The length is given because the literal holds a NUL: without it the string would end after
    // the 16 bytes up to "passed" and its line end, instead of holding all 29.
    const std::string input =
        std::string("board 7\r\npassed\n\0after a NUL\n", 29) + "grüße ✓ \"quoted\"";
    const std::vector<std::pair<std::string, std::string>> added{
        {"KXB_HOOK_PLAIN", "passed"},
        {"KXB_HOOK_AWKWARD", R"(board 7 "rev B" \ 'x' $HOME %PATH% grüße ✓)"},
        {"KXB_HOOK_EMPTY", ""},
        {"KXB_HOOK_REPLACED", "from the hook"},
    };
    const Words awkwardArguments{
        "two words", "", R"(say "hi")", R"(C:\Labels\board 7\)", R"(a\"b)", "grüße ✓", "$HOME", "*",
    };
    // What was added, with the hook's value winning over the writer's for the replaced name, and
    // one variable that was never added and must come through from this process.
    const std::vector<std::pair<std::string, std::string>> expectedVariables{
        {"KXB_HOOK_PLAIN", "passed"},
        {"KXB_HOOK_AWKWARD", R"(board 7 "rev B" \ 'x' $HOME %PATH% grüße ✓)"},
        {"KXB_HOOK_EMPTY", ""},
        {"KXB_HOOK_REPLACED", "from the hook"},
        {"KXB_HOOK_INHERITED", "from the writer"},
    };
    Words arguments{"read-input", "input.txt"};
    for (const auto& [name, value] : expectedVariables) {
        arguments.insert(arguments.end(), {"variable", name + ".txt", name});
    }
    // This action has to come last, as the probe takes everything after it as arguments to be
    // written down.
    arguments.insert(arguments.end(), {"arguments", "arguments.txt"});
    arguments.insert(arguments.end(), awkwardArguments.begin(), awkwardArguments.end());

    const HookOutcome outcome =
        RunHook(Probe(arguments), {.input = input, .variables = added, .timeLimit = kHangGuard});

    ASSERT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(FileText("input.txt"), input);
    for (const auto& [name, value] : expectedVariables) {
        // The probe makes no file for an unset variable, so this tells an empty value, which must
        // arrive as set, from a missing one.
        EXPECT_TRUE(fs::exists(name + ".txt")) << name << " is not set";
        EXPECT_EQ(FileText(name + ".txt"), value) << name;
    }
    std::string nulEnded;
    // The same form that the probe writes. An empty argument shows as a lone NUL, so a dropped one
    // is noticed.
    for (const std::string& argument : awkwardArguments) nulEnded += argument + '\0';
    EXPECT_EQ(FileText("arguments.txt"), nulEnded);
}

TEST(RunHook, KeepsTheWritersSecretsFromTheHook) {
    ScratchDirectory scratch;
    const ScopedVariable password("PGPASSWORD", "secret-word");
    const ScopedVariable user("PGUSER", "quality");
    const HookOutcome outcome =
        RunHook(Probe({"variable", "password.txt", "PGPASSWORD", "variable", "user.txt", "PGUSER"}),
                {.timeLimit = kHangGuard});
    ASSERT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
    EXPECT_FALSE(fs::exists("password.txt")) << FileText("password.txt");
    EXPECT_EQ(FileText("user.txt"), "quality") << "a variable without a secret is passed on";
}

TEST(RunHook, TellsTheHooksExitCode) {
    for (const int code : {0, 3, 255}) {
        const HookOutcome outcome =
            RunHook(Probe({"exit", std::to_string(code)}), {.timeLimit = kHangGuard});
        ASSERT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
        EXPECT_EQ(outcome.exitCode, code);
    }
}

#ifndef _WIN32
// A writer that ignores SIGCHLD has its children reaped by the system: the
// hook exited, but its status is lost, not taken for a number.
TEST(RunHook, AStatusTheSystemReapedIsUnknown) {
    const auto previous = signal(SIGCHLD, SIG_IGN);
    const HookOutcome outcome = RunHook(Probe({"exit", "3"}), {.timeLimit = kHangGuard});
    signal(SIGCHLD, previous);
    ASSERT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
    EXPECT_EQ(outcome.exitCode, std::nullopt);
}
#endif

TEST(RunHook, FindsAProgramInTheBaseFolderOrOnThePath) {
    ScratchDirectory scratch;  // the current folder, where no probe is
    const fs::path probe = ProbePath();
#ifdef _WIN32
    constexpr char kPathSeparator = ';';
#else
    constexpr char kPathSeparator = ':';
#endif
    // The probe's folder goes in front and the old PATH stays behind it, so whatever else is
    // looked up there is still found.
    const ScopedVariable path(
        "PATH", Utf8(probe.parent_path()) + kPathSeparator + Variable("PATH").value_or(""));
    // Without its extension: Windows adds ".exe".
    const fs::path probeName = probe.stem();
    // With the probe at /build/tests/hook_probe, the first command is tests/hook_probe with the
    // base folder /build; the second is the bare name, which only PATH can lead to. Exit code 5
    // shows that the probe really ran.
    const HookCommand commands[] = {
        {.program = Utf8(probe.parent_path().filename() / probeName),
         .arguments = {"exit", "5"},
         .baseFolder = Utf8(probe.parent_path().parent_path())},
        {.program = Utf8(probeName), .arguments = {"exit", "5"}},
    };
    for (const HookCommand& command : commands) {
        const HookOutcome outcome = RunHook(command, {.timeLimit = kHangGuard});
        EXPECT_EQ(outcome.end, End::Exited) << command.program << ": " << outcome.notStartedReason;
        EXPECT_EQ(outcome.exitCode, 5) << command.program;
    }
}

// A script named beside its base folder, one named in Japanese, runs in the
// working folder: a batch file too, which Windows hands to its command
// interpreter by the command line alone.
TEST(RunHook, RunsAScriptBesideItsBaseFolderInTheWorkingFolder) {
    ScratchDirectory scratch;
    const fs::path folder = scratch.Path() / SystemPath(MakeJapaneseFolder());
#ifdef _WIN32
    const std::string script = "after.cmd";
    std::ofstream(folder / script, std::ios::binary) << "@echo off\r\necho ran>ran.txt\r\n";
#else
    const std::string script = "after.sh";
    std::ofstream(folder / script, std::ios::binary) << "#!/bin/sh\necho ran >ran.txt\n";
    fs::permissions(folder / script, fs::perms::owner_exec, fs::perm_options::add);
#endif

    const HookOutcome outcome =
        RunHook({.program = "./" + script, .baseFolder = Utf8(folder)}, {.timeLimit = kHangGuard});

    EXPECT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(FileText("ran.txt").starts_with("ran")) << FileText("ran.txt");
}

TEST(RunHook, SaysWhyAProgramCannotStart) {
    ScratchDirectory scratch;
    const std::string folder = Utf8(scratch.Path());
    // It has the probe's extension, ".exe" on Windows, so that it is tried as a program and fails
    // for its contents. Elsewhere a file made by ofstream has no execute permission.
    const std::string notAProgram = "not-a-program" + Utf8(ProbePath().extension());
    std::ofstream(notAProgram) << "plain text, not to be run\n";
    const struct {
        HookCommand command;
        std::vector<std::string> mentioned;
    } cases[] = {
        {{.program = "kxb-hook-found-nowhere"}, {"kxb-hook-found-nowhere"}},
        {{.program = "tools/kxb-hook-missing", .baseFolder = folder},
         {Utf8(scratch.Path().filename()), "kxb-hook-missing"}},
        {{.program = "./" + notAProgram, .baseFolder = folder}, {notAProgram}},
    };
    for (const auto& c : cases) {
        const HookOutcome outcome = RunHook(c.command, {.timeLimit = kHangGuard});
        EXPECT_EQ(outcome.end, End::NotStarted) << c.command.program;
        for (const std::string& mentioned : c.mentioned) {
            EXPECT_NE(outcome.notStartedReason.find(mentioned), std::string::npos)
                << outcome.notStartedReason;
        }
        // The system's reason follows the path.
        EXPECT_GT(outcome.notStartedReason.size(), c.command.program.size() + 10)
            << outcome.notStartedReason;
    }
}

TEST(RunHook, EndsAllTheHookStartedWhenItEndsOrRunsOverItsLimit) {
    const struct {
        const char* what;
        Words arguments;
        End end;
        std::optional<int> exitCode;  // nullopt: it did not exit by itself
    } cases[] = {
        {"runs over its limit",
         {"start-child", "child.txt", "sleep", "60000"},
         End::TimedOut,
         std::nullopt},
#ifndef _WIN32
        {"ignores SIGTERM",
         {"ignore-terminate", "start-child", "child.txt", "sleep", "60000"},
         End::TimedOut,
         std::nullopt},
#endif
        {"leaves its child running", {"start-child", "child.txt", "exit", "6"}, End::Exited, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        OutputPipe output;
        const HookOutcome outcome = RunHook(
            Probe(c.arguments), {.timeLimit = kTimeToStartAChild, .output = output.WriteEnd()});
        EXPECT_EQ(outcome.end, c.end) << outcome.notStartedReason;
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_TRUE(fs::exists("child.txt")) << "the child had not started";
        // The hook and its child both held the pipe.
        EXPECT_TRUE(output.OthersHaveGone());
        if (c.end == End::TimedOut) {
            EXPECT_GE(outcome.took, kTimeToStartAChild);
        }
    }
}

// Ends a process of the test's, found by its ID in a file.
void EndProcessNamedIn(const fs::path& file) {
    const unsigned long pid = std::strtoul(FileText(file).c_str(), nullptr, 10);
    if (pid == 0) return;
#ifdef _WIN32
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// Also what left the hook's process group (its job on Windows) holds nothing
// of the caller's: the hook prints into a pipe of the runner's, which it
// writes on and closes once the hook has ended.
TEST(RunHook, WhatTheHookLeftRunningHoldsNoOutputOfTheCallers) {
    ScratchDirectory scratch;
    OutputPipe output;
    const HookOutcome outcome = RunHook(
        Probe({"print", "before\n", "start-detached", "detached.txt", "complain", "after\n"}),
        {.timeLimit = kHangGuard, .output = output.WriteEnd()});
    // Ours to end: it sleeps for a minute.
    const struct EndDetached {
        ~EndDetached() { EndProcessNamedIn("detached.txt"); }
    } endDetached;
    ASSERT_TRUE(fs::exists("detached.txt")) << "the detached child had not started";
    EXPECT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(output.OthersHaveGone()) << "the detached child holds the caller's output";
    EXPECT_EQ(output.Received(), "before\nafter\n");
}

TEST(RunHook, AHookThatDoesNotReadItsInputHoldsNothingUp) {
    // 4 << 20 is 4 MiB, far over the usual 64 KiB of a Linux pipe, so a plain blocking write of it
    // would stall on a hook that does not read. In the first case the reader goes away in
    // mid-write, which on POSIX raises a SIGPIPE that would by default end this test program.
    const std::string moreThanAPipeHolds(4 << 20, 'x');
    const struct {
        const char* what;
        Words arguments;
        std::chrono::milliseconds timeLimit;
        End end;
    } cases[] = {
        {"ends at once", {"exit", "0"}, kHangGuard, End::Exited},
        {"runs over its limit", {"sleep", "60000"}, 300ms, End::TimedOut},
    };
    for (const auto& c : cases) {
        const HookOutcome outcome =
            RunHook(Probe(c.arguments), {.input = moreThanAPipeHolds, .timeLimit = c.timeLimit});
        EXPECT_EQ(outcome.end, c.end) << c.what << ": " << outcome.notStartedReason;
    }
}

TEST(RunHook, SendsTheHooksOutputWhereTheRunSays) {
    ScratchDirectory scratch;
    const Words printing{
        "print", "on standard output\n", "complain", "on standard error\n", "print", "done\n"};
    HookOutcome outcome;
    {
        // The inner block closes the file before it is read back. Both of the hook's streams go
        // into it, and the probe flushes after each text, so the lines keep the order they were
        // printed in.
        const OutputFile file("output.txt");
        outcome = RunHook(Probe(printing), {.timeLimit = kHangGuard, .output = file.Handle()});
    }
    EXPECT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
    EXPECT_EQ(FileText("output.txt"), "on standard output\non standard error\ndone\n");

    // With nowhere to go, it is dropped, and the hook goes on.
    outcome = RunHook(Probe(printing), {.timeLimit = kHangGuard, .output = kNoHookOutput});
    EXPECT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
    EXPECT_EQ(outcome.exitCode, 0);
}

TEST(RunHook, RunsHooksFromSeveralThreadsSideBySide) {
    ScratchDirectory scratch;
    std::mutex finishedGuard;
    std::vector<std::string> finished;
    const auto runNoting = [&](const char* name, const Words& arguments) {
        // The hook runs outside the lock, which covers only the list; held around RunHook, the
        // lock itself would put the runs in a row.
        const HookOutcome outcome = RunHook(Probe(arguments), {.timeLimit = kHangGuard});
        const std::lock_guard lock(finishedGuard);
        finished.push_back(name);
        return outcome;
    };
    HookOutcome slow;
    // The thread writes slow, which is read only after the join, so it needs no lock.
    std::thread slowThread([&] {
        slow = runNoting("slow", {"touch", "slow-started.txt", "sleep", "1500"});
    });
    // Only once the slow one runs: a fast one that had to wait for it would
    // end after it.
    EXPECT_TRUE(WaitForFile("slow-started.txt"));
    const HookOutcome fast = runNoting("fast", {"exit", "4"});
    slowThread.join();
    EXPECT_EQ(finished, (std::vector<std::string>{"fast", "slow"}));
    EXPECT_EQ(fast.end, End::Exited);
    EXPECT_EQ(fast.exitCode, 4);
    EXPECT_EQ(slow.end, End::Exited);
    EXPECT_EQ(slow.exitCode, 0);
}

#ifndef _WIN32
// The probe lists what it has open above 2 before it opens a file itself, so an empty text means
// that neither the stray descriptor nor an end of RunHook's own pipes came through.
TEST(RunHook, PassesTheHookNoDescriptorButItsStandardOnes) {
    ScratchDirectory scratch;
    // As a library might open one: without close-on-exec.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // An input the probe does not read keeps our end of its pipe open.
    const HookOutcome outcome = RunHook(Probe({"descriptors", "descriptors.txt"}),
                                        {.input = "not read", .timeLimit = kHangGuard});
    close(stray);
    ASSERT_EQ(outcome.end, End::Exited) << outcome.notStartedReason;
    EXPECT_EQ(FileText("descriptors.txt"), "");
}
#endif

}  // namespace
