#include "stop_request.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void OnStopSignal(int signalNumber) {
    stopRequested.store(true);
    std::signal(signalNumber, SIG_DFL);
}

}  // namespace

void InstallStopHandlers() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#ifndef _WIN32
    // Windows has no SIGHUP. A program started with nohup is meant to outlive
    // its terminal, so a SIGHUP ignored from the start stays ignored.
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
        std::signal(SIGHUP, OnStopSignal);
    }
#endif
}

bool StopWasRequested() { return stopRequested.load(); }
