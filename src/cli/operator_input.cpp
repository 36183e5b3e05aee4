#include "operator_input.h"

#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Reads standard input to its end, counting the lines.
void CountLines(std::atomic<int>& lines) {
    char chunk[256];
    for (ssize_t got; (got = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0;) {
        lines += static_cast<int>(std::count(chunk, chunk + got, '\n'));
    }
}

#ifndef _WIN32
// How often a job in the background looks whether it was brought to the
// foreground: soon enough for an operator who typed `fg`.
constexpr int kForegroundLookMs = 150;

// A terminal that is not this program's controlling one (tcgetpgrp fails)
// puts no job control on it.
bool InForeground() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

// CountLines() for a terminal, reading only in the foreground.
void CountTerminalLines(std::atomic<int>& lines) {
    // A read that races with the job being sent to the background then fails
    // with EIO instead of stopping the whole station; only this thread reads.
    sigset_t backgroundRead;
    sigemptyset(&backgroundRead);
    sigaddset(&backgroundRead, SIGTTIN);
    pthread_sigmask(SIG_BLOCK, &backgroundRead, nullptr);
    char chunk[256];
    for (;;) {
        if (!InForeground()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kForegroundLookMs));
            continue;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kForegroundLookMs);
        if (ready < 0 && errno != EINTR) return;
        // Typed while in the foreground, the line may be read only if the job
        // still is.
        if (ready <= 0 || !InForeground()) continue;
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got > 0) {
            lines += static_cast<int>(std::count(chunk, chunk + got, '\n'));
        } else if (got == 0 || (errno != EINTR && (errno != EIO || InForeground()))) {
            return;  // end of input, or the terminal is gone
        }
    }
}
#endif

}  // namespace

std::shared_ptr<std::atomic<int>> StartConfirmationReader() {
    auto lines = std::make_shared<std::atomic<int>>(0);
    std::thread([lines] {
#ifndef _WIN32
        if (isatty(STDIN_FILENO)) {
            CountTerminalLines(*lines);
            return;
        }
#endif
        CountLines(*lines);
    }).detach();
    return lines;
}
