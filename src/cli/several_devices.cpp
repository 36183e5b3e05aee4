#include "several_devices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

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

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// One device's lines: its progress, its message and its diagnostics, each
// after its name; on a terminal its live line.
class DeviceConsole final : public WriteObserver {
  public:
    DeviceConsole(std::string name, ConsoleOutput& output)
        : name_(std::move(name)),
          prefix_("[" + name_ + "] "),
          output_(output),
          progress_(output.Live() ? nullptr : stderr, output.Live(), prefix_),
          diagnostics_(prefix_) {}

    void OnEvent(const WriteEvent& event) override {
        const std::lock_guard lock(output_.Mutex());
        switch (event.kind) {
            case WriteEvent::Kind::Message:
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
                ended_ = *event.ended;
                break;
            default:
                progress_.OnEvent(event);
                break;
        }
    }

    const std::string& Name() const { return name_; }

    // Under the output's lock.
    std::string LiveText() const {
        return ended_
                   ? OutcomeName(ended_->outcome) + std::string(": ") + EnglishLine(ended_->message)
                   : progress_.LiveText();
    }

  private:
    const std::string name_;
    const std::string prefix_;
    ConsoleOutput& output_;
    ProgressReporter progress_;
    DiagnosticLines diagnostics_;
    std::optional<EndedAttempt> ended_;
};

void PrintSummary(const std::vector<EndedAttempt>& attempts, std::size_t nameWidth) {
    // The adapter each port had when it opened; a port that did not open is
    // looked up now.
    const auto serialNumber = [](const EndedAttempt& attempt) -> std::string {
        const ListedAdapter adapter =
            attempt.adapter ? *attempt.adapter : LookUpAdapter(attempt.device);
        return adapter.serialNumber.empty() ? "-" : adapter.serialNumber;
    };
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

}  // namespace

namespace {

ExitCode ExitCodeOf(const std::vector<EndedAttempt>& attempts) {
    if (StopWasRequested()) return kExitInterrupted;
    const bool allCompleted =
        std::all_of(attempts.begin(), attempts.end(),
                    [](const auto& attempt) { return attempt.outcome == WriteOutcome::Completed; });
    return allCompleted ? kExitCompleted : kExitSomeDevicesFailed;
}

StationSetUp SetUpOf(const SeveralDevicesWrite& write) {
    return {write.portTexts,      {{write.imagePath, write.expectedSha256}},
            write.recordPath,     write.timings,   {},
            {write.operatorName}, write.hook,      write.journalPath,
            write.server,         false,           write.stationName};
}

// With --json: every device's events, and the run's warnings, on standard
// output.
ExitCode WriteAsJsonLines(const SeveralDevicesWrite& write) {
    JsonFront json;
    StationRun run(SetUpOf(write), StationRun::Names::Ports,
                   [&json](const std::string& text) { json.Warn(text); });
    if (const std::optional<ExitCode> refused = TellSetUpAsJson(run, json)) return *refused;
    InstallStopHandlers();
    const std::vector<WriteObserver*> displays = json.Displays(
        run.Devices(), false, {{}, write.imagePath, run.Image().sha256, {}, write.operatorName},
        write.verbose);
    const std::vector<EndedAttempt> attempts = run.WriteOnce(displays, StopWasRequested);
    TellUnwrittenRows(run.UnwrittenRows());
    return ExitCodeOf(attempts);
}

}  // namespace

ExitCode WriteSeveralDevices(const SeveralDevicesWrite& write) {
    if (write.json) return WriteAsJsonLines(write);
    ConsoleOutput output(write.liveProgress, write.verbose);
    StationRun run(SetUpOf(write), StationRun::Names::Ports, [&output](const std::string& warning) {
        const std::lock_guard lock(output.Mutex());
        output.Warn("", warning);
    });
    if (const std::optional<ExitCode> refused = TellSetUp(run)) {
        const std::lock_guard lock(output.Mutex());
        output.EndLive();  // the record's warnings of a refused image
        return *refused;
    }
    const std::vector<std::string>& devices = run.Devices();

    InstallStopHandlers();
    const DeviceConsoles<DeviceConsole> consoles(devices, output, std::strlen("Port"));
    std::vector<EndedAttempt> attempts;
    std::atomic<bool> allEnded = false;
    std::thread writing([&] {
        attempts = run.WriteOnce(consoles.observers, StopWasRequested);
        allEnded = true;
    });
    while (output.Live() && !allEnded) {
        DrawLiveLines(output, consoles);
        std::this_thread::sleep_for(kRedrawInterval);
    }
    writing.join();
    if (output.Live()) DrawLiveLines(output, consoles);

    PrintSummary(attempts, consoles.nameWidth);
    {
        const std::lock_guard lock(output.Mutex());
        output.EndLive();
    }
    TellUnwrittenRows(run.UnwrittenRows());
    return ExitCodeOf(attempts);
}
