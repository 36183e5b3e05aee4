// How the command line shows a run of several devices or of a station's
// slots: on the console or as JSON Lines, both behind one display, and the
// loop that drives a run while its display is drawn again.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "json_front.h"
#include "station_run.h"

// What only the command line's way of showing a run asks for, beside the
// engine's set-up.
struct FrontChoice {
    bool verbose = false;    // the loader's diagnostic lines
    bool json = false;       // the events as JSON Lines on standard output
    bool liveLines = false;  // standard error is a terminal
};

class RunDisplay {
  public:
    virtual ~RunDisplay() = default;

    // A warning of the whole run, or of the slot at `slot`; from any thread.
    virtual void Warn(const std::string& text, std::optional<std::size_t> slot = std::nullopt) = 0;
    // Before the run: why the set-up is refused (its exit code; the display
    // has then ended), or else nothing, after what the image has to say.
    virtual std::optional<ExitCode> TellSetUp(const StationRun& run) = 0;
    // The display's observer of each of the run's devices or slots, in their
    // order; asked once.
    virtual std::vector<WriteObserver*> Observers(const StationRun& run) = 0;
    // Between the turns of the drive loop, and once after it.
    virtual void Redraw() = 0;
    // How many results wait for the line's database, when that changes; a
    // station tells it, a write of several devices does not.
    virtual void TellWaiting(int /*waiting*/) {}
    // After the run: the attempts of a write of several devices; none for a
    // station.
    virtual void End(const std::vector<EndedAttempt>& attempts) = 0;
};

// JSON Lines: every device's or slot's events, the run's warnings and a
// station's totals on standard output.
class JsonRunDisplay final : public RunDisplay {
  public:
    // `slots`: the run is a station's.
    JsonRunDisplay(const StationSetUp& setUp, bool slots, bool verbose);

    void Warn(const std::string& text, std::optional<std::size_t> slot) override;
    std::optional<ExitCode> TellSetUp(const StationRun& run) override;
    std::vector<WriteObserver*> Observers(const StationRun& run) override;
    void Redraw() override {}  // every event is out as it happens
    void TellWaiting(int waiting) override;
    void End(const std::vector<EndedAttempt>& attempts) override;

  private:
    JsonFront json_;
    const std::string imagePath_;
    const std::string operatorName_;
    const bool slots_;
    const bool verbose_;
    std::vector<std::string> devices_;  // once the observers are made
};

// The display `front` asks for: JSON Lines, or else a `Console` made of
// `front` (`slots`: the run is a station's).
template <class Console>
std::unique_ptr<RunDisplay> ChosenDisplay(const StationSetUp& setUp, bool slots,
                                          const FrontChoice& front) {
    if (front.json) return std::make_unique<JsonRunDisplay>(setUp, slots, front.verbose);
    return std::make_unique<Console>(front);
}

// Runs `work` on a thread of its own and calls `turn` from this one between
// redraw intervals until `work` has returned.
void DriveWhile(const std::function<void()>& work, const std::function<void()>& turn);
