/*
 * Writes the images into several devices at once and shows each device's progress on the console,
 * or hands the events to the JSON display. StationRun sends events to one DeviceConsole per
 * device, which keeps its state under the mutex of the shared ConsoleOutput. Off a terminal the
 * events become prefixed lines at once; on one, the main thread draws the live texts between
 * turns. When the run has ended, a summary is printed and the attempts are reduced to one exit
 * code.
 */
#include "several_devices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "attempt_record.h"
#include "console_front.h"
#include "console_output.h"
#include "device_write.h"
#include "event_words.h"
#include "json_front.h"
#include "messages.h"
#include "progress_reporter.h"
#include "serial_port.h"
#include "stop_request.h"

namespace {

// One device's lines: its progress, its message and its diagnostics, each
// after its name; on a terminal its live line.
class DeviceConsole final : public WriteObserver {
  public:
    DeviceConsole(std::string name, ConsoleOutput& output)
        : name_(std::move(name)),
          prefix_("[" + name_ + "] "),
          output_(output),
          progress_(NewProgress()),
          diagnostics_(prefix_) {}

    void OnEvent(const WriteEvent& event) override {
        // All devices share this mutex, so it guards both this console's state and the order of
        // whole lines on standard error.
        const std::lock_guard lock(output_.Mutex());
        switch (event.kind) {
            case WriteEvent::Kind::Message:
                // On a terminal the message is not printed here; LiveText() shows the one that
                // comes with the result instead.
                if (!output_.Live())
                    ConsoleOutput::PrintLine(stderr, prefix_ + EnglishLine(event.text));
                break;
            case WriteEvent::Kind::Warning:
                output_.Warn(prefix_, event.text);
                break;
            case WriteEvent::Kind::Diagnostic:
                if (output_.Verbose()) diagnostics_.Add(event.text);
                break;
            case WriteEvent::Kind::Result:
                // A Result event must carry `ended`, which is dereferenced unchecked. From here on
                // LiveText() shows the outcome in place of the progress, until a settling event
                // clears it.
                ended_ = *event.ended;
                break;
            case WriteEvent::Kind::SettleRemaining:
                // Between two images: the board's countdown, a line each
                // second off a terminal.
                ended_.reset();
                settling_ = EnglishLine(event.text);
                if (!output_.Live()) ConsoleOutput::PrintLine(stderr, prefix_ + settling_);
                break;
            case WriteEvent::Kind::Begun:
                // Each image of a sequence shows its own progress.
                settling_.clear();
                // A fresh reporter starts again at zero blocks and with new clocks; the old one
                // would carry the previous image's counts into this one.
                progress_ = NewProgress();
                progress_.OnEvent(event);
                break;
            default:
                progress_.OnEvent(event);
                break;
        }
    }

    const std::string& Name() const { return name_; }

    // Under the output's lock.
    std::string LiveText() const {
        // The result goes before the countdown, and the countdown before the progress.
        if (ended_) {
            return OutcomeName(ended_->outcome) + std::string(": ") + EnglishLine(ended_->message);
        }
        return settling_.empty() ? progress_.LiveText() : settling_;
    }

  private:
    ProgressReporter NewProgress() const {
        // On a terminal the reporter gets no output and only keeps its text, which DevicesConsole
        // draws together with the other devices' lines. Elsewhere it prints to standard error
        // itself.
        return ProgressReporter(output_.Live() ? nullptr : stderr, output_.Live(), prefix_);
    }

    // The order of these members matters: `prefix_` is built from `name_`, and NewProgress() reads
    // `output_` and `prefix_` while `progress_` is being initialised.
    const std::string name_;
    const std::string prefix_;
    ConsoleOutput& output_;
    ProgressReporter progress_;
    DiagnosticLines diagnostics_;
    std::optional<EndedAttempt> ended_;
    std::string settling_;  // between two images: the time the board still needs
};

void PrintSummary(const std::vector<EndedAttempt>& attempts, std::size_t nameWidth) {
    // The adapter each port had when it opened; a port that did not open is
    // looked up now.
    const auto serialNumber = [](const EndedAttempt& attempt) -> std::string {
        const ListedAdapter adapter =
            attempt.adapter ? *attempt.adapter : LookUpAdapter(attempt.device);
        return adapter.serialNumber.empty() ? "-" : adapter.serialNumber;
    };
    // The `*` in a printf width takes an int, not a std::size_t.
    const int width = static_cast<int>(nameWidth);
    std::fprintf(stderr, "\n%-*s  %-16s  %-11s  %7s  %s\n", width, "Port", "Serial number",
                 "Outcome", "Seconds", "Message");
    for (const EndedAttempt& attempt : attempts) {
        std::fprintf(stderr, "%-*s  %-16s  %-11s  %7.1f  %s\n", width, attempt.device.c_str(),
                     serialNumber(attempt).c_str(), OutcomeName(attempt.outcome), attempt.seconds,
                     EnglishLine(attempt.message).c_str());
    }
    std::fflush(stderr);
}

// The devices' lines on the console, a summary of them at the end.
class DevicesConsole final : public RunDisplay {
  public:
    explicit DevicesConsole(const FrontChoice& front) : output_(front.liveLines, front.verbose) {}

    void Warn(const std::string& text, std::optional<std::size_t>) override {
        const std::lock_guard lock(output_.Mutex());
        output_.Warn("", text);
    }

    std::optional<ExitCode> TellSetUp(const StationRun& run) override {
        // The `::` is needed: without it the name would find this method, which would call itself
        // without end.
        const std::optional<ExitCode> refused = ::TellSetUp(run);
        if (refused) {
            const std::lock_guard lock(output_.Mutex());
            output_.EndLive();  // the record's warnings of a refused image
        }
        return refused;
    }

    std::vector<WriteObserver*> Observers(const StationRun& run) override {
        // The consoles are built in place and stay in this object, because the run keeps calling
        // the observers until it ends. Redraw() on a terminal and End() dereference `consoles_`,
        // so this must come before them.
        consoles_.emplace(run.Devices(), output_, std::strlen("Port"));
        return consoles_->observers;
    }

    void Redraw() override {
        if (output_.Live()) DrawLiveLines(output_, *consoles_);
    }

    void End(const std::vector<EndedAttempt>& attempts) override {
        PrintSummary(attempts, consoles_->nameWidth);
        const std::lock_guard lock(output_.Mutex());
        output_.EndLive();
    }

  private:
    ConsoleOutput output_;
    std::optional<DeviceConsoles<DeviceConsole>> consoles_;  // once the run has its devices
};

// One device's images: the code of the first that failed.
ExitCode ExitCodeOfWrites(const std::vector<EndedAttempt>& attempts, std::size_t devices) {
    // A stop outranks the outcomes, even when every attempt had completed.
    if (StopWasRequested()) return kExitInterrupted;
    if (devices == 1) {
        // The attempts of one device are taken in list order: with Completed, then a failure, then
        // another failure, the second attempt's outcome gives the code. An empty list counts as
        // completed.
        const auto failed =
            std::find_if(attempts.begin(), attempts.end(), [](const EndedAttempt& attempt) {
                return attempt.outcome != WriteOutcome::Completed;
            });
        return failed == attempts.end() ? kExitCompleted : ExitCodeFor(failed->outcome);
    }
    const bool allCompleted =
        std::all_of(attempts.begin(), attempts.end(),
                    [](const auto& attempt) { return attempt.outcome == WriteOutcome::Completed; });
    // With several devices the kind of failure is not told: one failed attempt among three devices
    // gives kExitSomeDevicesFailed, whatever its outcome.
    return allCompleted ? kExitCompleted : kExitSomeDevicesFailed;
}

}  // namespace

ExitCode WriteSeveralDevices(const StationSetUp& setUp, const FrontChoice& front,
                             const std::string& boardId) {
    // Made before the run and so destroyed after it, since the run's warning callback refers to
    // it.
    const std::unique_ptr<RunDisplay> display = ChosenDisplay<DevicesConsole>(setUp, false, front);
    StationRun run(setUp, StationRun::Names::Ports,
                   [&display](const std::string& warning) { display->Warn(warning); });
    if (const std::optional<ExitCode> refused = display->TellSetUp(run)) return *refused;
    InstallStopHandlers();
    // The ID goes to index 0, the first device; it is given before the write starts, so that the
    // attempt can carry it.
    if (!boardId.empty()) run.NameBoard(0, boardId);
    const std::vector<WriteObserver*> observers = display->Observers(run);
    std::vector<EndedAttempt> attempts;
    // The worker thread fills `attempts`. It may be read only after DriveWhile() has returned,
    // because the join there orders the two threads.
    DriveWhile([&] { attempts = run.WriteOnce(observers, StopWasRequested); },
               [&] {
                   // A board settling between two images hears a stop only so.
                   if (StopWasRequested()) run.Stop();
                   display->Redraw();
               });
    // The last events may come after the last turn, and quick work may end before any turn, so the
    // final state is drawn once more.
    display->Redraw();
    display->End(attempts);
    TellUnwrittenRows(run.UnwrittenRows());
    return ExitCodeOfWrites(attempts, run.Devices().size());
}
