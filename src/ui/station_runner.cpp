/*
 * Moves a blocking station run onto a worker thread and brings its end back to the owner's event
 * loop as a queued ended().
 */
#include "station_runner.h"

#include <utility>

StationRunner::~StationRunner() {
    if (!Running()) return;
    run_->Stop();
    worker_.join();
}

void StationRunner::Run(std::unique_ptr<StationRun> run,
                        const std::vector<WriteObserver*>& observers) {
    run_ = std::move(run);
    // Finish must have joined the previous worker by now: assigning over a joinable std::thread
    // terminates the program.
    worker_ = std::thread([this, observers] {
        run_->RunStation(observers, writtenBoards_);
        QMetaObject::invokeMethod(
            this, [this] { emit ended(); }, Qt::QueuedConnection);
    });
}

std::string StationRunner::Finish() {
    // Joined before the reset, since the worker uses run_ until it returns.
    worker_.join();
    std::string unwritten = run_->UnwrittenRows();
    run_.reset();
    return unwritten;
}

void StationRunner::Stop() {
    if (run_) run_->Stop();
}

void StationRunner::Confirm(std::size_t index) {
    if (run_) run_->Confirm(index);
}

void StationRunner::NameBoard(std::size_t index, const std::string& id) {
    if (run_) run_->NameBoard(index, id);
}

std::optional<int> StationRunner::ResultsWaitingForServer() const {
    return run_ ? run_->ResultsWaitingForServer() : 0;
}
