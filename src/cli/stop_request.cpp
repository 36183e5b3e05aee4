#include "stop_request.h"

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
}

bool StopWasRequested() { return stopRequested.load(); }
