// The station window's run of the station engine on a thread of its own:
// the window hands it a prepared run and the slots' observers, talks to the
// run from its own thread while it goes, and hears on that thread when every
// slot's port is closed. Boards written and still in their slots are kept
// from one run to the next.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "station_run.h"

class StationRunner : public QObject {
    Q_OBJECT

  public:
    explicit StationRunner(QObject* parent = nullptr) : QObject(parent) {}
    // A run must not outlive its window: it is stopped, and this waits until
    // every slot's port is closed. Nothing of the run waits for the owner's
    // thread, so the wait ends.
    ~StationRunner() override;

    // From Run until Finish.
    bool Running() const { return worker_.joinable(); }
    // Runs `run`, which has no refusal, one observer per slot; ended() comes
    // once it has stopped.
    void Run(std::unique_ptr<StationRun> run, const std::vector<WriteObserver*>& observers);
    // After ended(): the run is over; the rows its record could not take,
    // as StationRun::UnwrittenRows() gives them.
    std::string Finish();

    // While a run goes; nothing otherwise.
    void Stop();
    void Confirm(std::size_t index);
    void NameBoard(std::size_t index, const std::string& id);
    // As StationRun counts them; 0 without a run.
    std::optional<int> ResultsWaitingForServer() const;

  signals:
    // On the owner's thread: the run has stopped, every slot's port is closed.
    void ended();

  private:
    std::unique_ptr<StationRun> run_;
    std::thread worker_;  // joinable from Run until Finish
    WrittenBoards writtenBoards_;
};
