// The station's reader of the operator's lines: what waits on the input when
// it starts comes first, and on a terminal, under job control as a shell does
// it (a session with a pseudo-terminal, a "shell" that leads it and a station
// job in a process group of its own), it reads only in the foreground.
#include "operator_input.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lines piped in before the station starts are all there once the reader
// says it caught up, before the station wakes its first board.
TEST(OperatorInput, LinesWaitingOnAPipeAreReadBeforeItSaysItCaughtUp) {
    int ends[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(ends), 0);
#endif
    const std::string waiting = "SN7\n2:KX7-000300\n";
    ASSERT_EQ(write(ends[1], waiting.data(), static_cast<unsigned>(waiting.size())),
              static_cast<int>(waiting.size()));
    const int input = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    close(ends[0]);

    const auto lines = StartOperatorReader();
    lines->AwaitCaughtUp(10s);  // the bound of a reader that never says so
    EXPECT_EQ(lines->Take(), (std::vector<std::string>{"SN7", "2:KX7-000300"}));

    close(ends[1]);  // the reader ends at the end of its input
    dup2(input, STDIN_FILENO);
    close(input);
}

#ifndef _WIN32
// How the shell of the session saw its job.
enum ShellSaw {
    kReadInTheForeground = 0,
    kStoppedInTheBackground,  // SIGTTIN: the station would stop every slot
    kEndedInTheBackground,
    kNeverReadInTheForeground,
    kNoSession,
};

// The job: takes the lines typed until one came, which must be the one typed.
[[noreturn]] void RunJob(int terminal) {
    dup2(terminal, STDIN_FILENO);
    const auto lines = StartOperatorReader();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> taken;
    while (taken.empty() && std::chrono::steady_clock::now() < deadline) {
        taken = lines->Take();
        std::this_thread::sleep_for(5ms);
    }
    _exit(taken == std::vector<std::string>{"next"} ? 0 : 1);
}

// The shell: leads a session whose controlling terminal is `terminal`, runs
// the job in the background while a line waits on the terminal, then brings
// it to the foreground as `fg` does.
[[noreturn]] void RunShell(int terminal) {
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(kNoSession);
    // The shell gives the terminal away from the background, as shells do.
    signal(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        RunJob(terminal);
    }
    setpgid(job, job);  // either of the two may come first
    // Two of the job's looks whether it is in the foreground.
    for (int look = 0; look < 15; ++look) {
        int status = 0;
        const pid_t changed = waitpid(job, &status, WNOHANG | WUNTRACED);
        if (changed == job) {
            kill(job, SIGKILL);
            _exit(WIFSTOPPED(status) ? kStoppedInTheBackground : kEndedInTheBackground);
        }
        std::this_thread::sleep_for(20ms);
    }
    if (tcsetpgrp(terminal, job) != 0) _exit(kNoSession);
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        kill(job, SIGKILL);
        _exit(kNeverReadInTheForeground);
    }
    _exit(kReadInTheForeground);
}

TEST(OperatorInput, ATerminalIsReadOnlyWhileTheStationIsItsForegroundJob) {
    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    // Typed before the job starts: waiting for whoever reads the terminal.
    ASSERT_EQ(write(controller, "next\n", 5), 5);

    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        close(controller);
        RunShell(terminal);
    }
    close(terminal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;  // against a hang
    while (waitpid(shell, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(shell, SIGKILL);
            waitpid(shell, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    close(controller);

    ASSERT_TRUE(WIFEXITED(status)) << "the shell hung";
    const int saw = WEXITSTATUS(status);
    EXPECT_NE(saw, kStoppedInTheBackground) << "the job was stopped for reading in the background";
    EXPECT_NE(saw, kEndedInTheBackground) << "the job ended in the background";
    EXPECT_NE(saw, kNeverReadInTheForeground) << "the job did not read once in the foreground";
    EXPECT_EQ(saw, kReadInTheForeground);
}

#endif

}  // namespace
