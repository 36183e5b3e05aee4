/*
 * Turns a run's warnings, set-up, waiting results and totals into JSON Lines through one
 * JsonFront, and supplies the loop that keeps a display turning while a run works on another
 * thread. Observers() stores the device names that later warnings look up by slot.
 */
#include "run_display.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console_front.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

JsonRunDisplay::JsonRunDisplay(const StationSetUp& setUp, bool slots, bool verbose)
    : imagePath_(setUp.images.empty() ? std::string() : setUp.images.front().path),
      operatorName_(setUp.naming.operatorName),
      slots_(slots),
      verbose_(verbose) {}

void JsonRunDisplay::Warn(const std::string& text, std::optional<std::size_t> slot) {
    // The index is not checked: a slot may be named only after Observers() has filled `devices_`.
    // A warning of the whole run carries an empty device name.
    json_.Warn(text, slot ? devices_[*slot] : std::string());
}

std::optional<ExitCode> JsonRunDisplay::TellSetUp(const StationRun& run) {
    return TellSetUpAsJson(run, json_);
}

std::vector<WriteObserver*> JsonRunDisplay::Observers(const StationRun& run) {
    devices_ = run.Devices();
    return json_.Displays(devices_, slots_, {{}, imagePath_, run.Image().sha256, {}, operatorName_},
                          verbose_);
}

void JsonRunDisplay::TellWaiting(int waiting) { json_.ResultsWaiting(waiting); }

void JsonRunDisplay::End(const std::vector<EndedAttempt>&) {
    if (slots_) json_.Totals();
}

void DriveWhile(const std::function<void()>& work, const std::function<void()>& turn) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread working([&] {
        work();
        const std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!done) {
        // Released during the turn, so that the worker can set `done` meanwhile; the predicate
        // below then sees it without waiting for a notification.
        lock.unlock();
        turn();
        lock.lock();
        // Woken as soon as the work has returned.
        ended.wait_for(lock, kRedrawInterval, [&done] { return done; });
    }
    lock.unlock();
    working.join();
}
