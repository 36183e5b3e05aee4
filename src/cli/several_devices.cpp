#include "several_devices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "attempt_record.h"
#include "console_front.h"
#include "image_report.h"
#include "listed_port.h"
#include "messages.h"
#include "progress_reporter.h"
#include "serial_port.h"
#include "stop_request.h"
#include "traffic_history.h"
#include "write_attempt.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Two names of one device (a symbolic link, "/dev/serial/by-id/...") compare
// equal.
std::string DeviceIdentity(const std::string& name) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(name, error);
    return error ? name : canonical.string();
}

// Standard error and output, shared by every device's thread: one line at a
// time, and on a terminal one live line per device, redrawn in place.
class Output {
  public:
    Output(bool live, bool verbose) : live_(live), verbose_(verbose) {}

    bool Live() const { return live_; }
    bool Verbose() const { return verbose_; }
    std::mutex& Mutex() { return mutex_; }

    // Under the lock. On a terminal a warning waits until the live lines are
    // done; elsewhere it goes out at once.
    void Warn(const std::string& prefix, const std::string& text) {
        const std::string line = prefix + ConsoleText(text);
        if (live_) {
            heldWarnings_.push_back(line);
        } else {
            PrintLine(stderr, line);
        }
    }

    // Under the lock.
    static void PrintLine(std::FILE* out, const std::string& line) {
        std::fputs(line.c_str(), out);
        if (line.empty() || line.back() != '\n') std::fputc('\n', out);
        std::fflush(out);
    }

    // Under the lock: the live lines again, over their last drawing.
    void Draw(const std::vector<std::string>& lines) {
        if (drawnLines_ > 0) std::fprintf(stderr, "\x1b[%zuA", drawnLines_);
        for (const std::string& line : lines) std::fprintf(stderr, "\r%s\x1b[K\n", line.c_str());
        std::fflush(stderr);
        drawnLines_ = lines.size();
    }

    void PrintHeldWarnings() {
        for (const std::string& line : heldWarnings_) PrintLine(stderr, line);
    }

  private:
    const bool live_;
    const bool verbose_;
    std::mutex mutex_;
    std::size_t drawnLines_ = 0;
    std::vector<std::string> heldWarnings_;
};

// One device's attempt, on a thread of its own: its port, its progress and
// how it ended.
class DeviceAttempt final : public WriteFront {
  public:
    DeviceAttempt(PortChoice choice, std::string name, Output& output)
        : choice_(std::move(choice)),
          name_(std::move(name)),
          prefix_("[" + name_ + "] "),
          output_(output),
          progress_(output.Live() ? nullptr : stderr, output.Live(), prefix_) {}

    void Run(const PreparedImage& image, const LoaderTimings& timings) {
        const Clock::time_point start = Clock::now();
        outcome_ = Attempt(image, timings);
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        ended_ = true;
    }

    // The image was read before any port opened.
    std::optional<std::string> ChooseImageFile(const ImageFileKind&) override {
        return std::nullopt;
    }

    void ShowMessage(const std::string& text) override {
        const std::lock_guard lock(output_.Mutex());
        message_ = text;
        if (!output_.Live()) Output::PrintLine(stderr, prefix_ + EnglishLine(text));
    }

    void ShowWarning(const std::string& text) override {
        const std::lock_guard lock(output_.Mutex());
        output_.Warn(prefix_, text);
    }

    void OnEvent(const LoaderEvent& event) override {
        const std::lock_guard lock(output_.Mutex());
        if (event.kind != LoaderEvent::Kind::Diagnostic) {
            progress_.OnEvent(event);
        } else if (output_.Verbose()) {
            PrintDiagnosticLines(event.text);
        }
    }

    bool StopRequested() override { return StopWasRequested(); }

    bool Ended() const { return ended_; }
    const std::string& Name() const { return name_; }
    WriteOutcome Outcome() const { return outcome_; }
    double Seconds() const { return seconds_; }
    const std::string& Message() const { return message_; }

    // Under the output's lock.
    std::string LiveText() const {
        return ended_ ? OutcomeName(outcome_) + std::string(": ") + EnglishLine(message_)
                      : progress_.LiveText();
    }

  private:
    WriteOutcome Attempt(const PreparedImage& image, const LoaderTimings& timings) {
        // A stop before this device's turn leaves its port alone.
        if (StopWasRequested()) {
            ShowMessage(kMessageStopped);
            return WriteOutcome::Stopped;
        }
        std::string failure;
        const std::unique_ptr<LoaderPort> port = LoaderPort::Open(choice_, *this, &failure);
        if (!port) {
            ShowMessage(PortOpenFailedMessage(failure));
            return WriteOutcome::PortOpenFailed;
        }
        return WriteImage(port->Link(), image, *this, timings);
    }

    // The loader's diagnostics come in pieces ("." per block); each whole
    // line goes out after the device's name.
    void PrintDiagnosticLines(const std::string& text) {
        pendingDiagnostic_ += text;
        for (std::size_t end; (end = pendingDiagnostic_.find('\n')) != std::string::npos;) {
            Output::PrintLine(stdout, prefix_ + pendingDiagnostic_.substr(0, end));
            pendingDiagnostic_.erase(0, end + 1);
        }
    }

    const PortChoice choice_;
    const std::string name_;
    const std::string prefix_;
    Output& output_;
    ProgressReporter progress_;
    std::atomic<bool> ended_ = false;
    WriteOutcome outcome_ = WriteOutcome::Stopped;
    double seconds_ = 0;
    std::string message_;
    std::string pendingDiagnostic_;
};

using Devices = std::vector<std::unique_ptr<DeviceAttempt>>;

void DrawLiveLines(Output& output, const Devices& devices, std::size_t nameWidth) {
    const std::lock_guard lock(output.Mutex());
    std::vector<std::string> lines;
    for (const auto& device : devices) {
        std::string name = device->Name();
        name.resize(std::max(nameWidth, name.size()), ' ');
        lines.push_back(name + "  " + device->LiveText());
    }
    output.Draw(lines);
}

void PrintSummary(const Devices& devices, std::size_t nameWidth) {
    const std::vector<SerialPortInfo> present = ComListPorts();
    const auto serialNumber = [&present](const std::string& path) -> std::string {
        const std::optional<SerialPortInfo> port = FindListedPort(present, path);
        return port && !port->serialNumber.empty() ? port->serialNumber : "-";
    };
    const int width = static_cast<int>(nameWidth);
    std::fprintf(stderr, "\n%-*s  %-16s  %-10s  %7s  %s\n", width, "Port", "Serial number",
                 "Outcome", "Seconds", "Message");
    for (const auto& device : devices) {
        std::fprintf(stderr, "%-*s  %-16s  %-10s  %7.1f  %s\n", width, device->Name().c_str(),
                     serialNumber(device->Name()).c_str(), OutcomeName(device->Outcome()),
                     device->Seconds(), EnglishLine(device->Message()).c_str());
    }
    std::fflush(stderr);
}

// The ports as typed, checked before anything opens: nullopt after telling
// the user why they cannot be written.
std::optional<std::vector<std::pair<PortChoice, std::string>>> ChoosePorts(
    const std::vector<std::string>& portTexts) {
    std::vector<std::pair<PortChoice, std::string>> ports;
    std::set<std::string> identities;
    for (const std::string& text : portTexts) {
        const PortChoice choice = ParsePortText(text);
        if (!choice.Names()) {
            Output::PrintLine(stderr, kMessagePortNumberZero);
            return std::nullopt;
        }
        std::string name = DeviceName(choice);
        if (!identities.insert(DeviceIdentity(name)).second) {
            Output::PrintLine(stderr, "The same device is given twice: " + name);
            return std::nullopt;
        }
        ports.emplace_back(choice, std::move(name));
    }
    return ports;
}

}  // namespace

ExitCode WriteSeveralDevices(const SeveralDevicesWrite& write) {
    const auto ports = ChoosePorts(write.portTexts);
    if (!ports) return kExitUsage;
    AttemptRecord record(write.recordPath, write.imagePath);
    const PreparedImage image = PrepareImageFile(write.imagePath, write.expectedSha256);
    if (image.refusal) {
        Output::PrintLine(stderr, ConsoleText(image.message));
        // Every device gets its row, to show that nothing was sent to it.
        for (const auto& port : *ports) {
            record.Add({port.second, &image, *image.refusal, 0, image.message});
        }
        return ExitCodeFor(*image.refusal);
    }
    for (const std::string& warning : FindingWarnings(image.findings)) {
        Output::PrintLine(stderr, warning);
    }

    InstallStopHandlers();
    SetSerialErrorLogMode(ErrorLogMode::EveryReport);
    Output output(write.liveProgress, write.verbose);
    const TraceLog traceLog([&output](const std::string& warning) {
        const std::lock_guard lock(output.Mutex());
        output.Warn("", warning);
    });

    Devices devices;
    std::size_t nameWidth = 4;
    for (const auto& [choice, name] : *ports) {
        nameWidth = std::max(nameWidth, name.size());
        devices.push_back(std::make_unique<DeviceAttempt>(choice, name, output));
    }
    std::vector<std::thread> threads;
    for (const auto& device : devices) {
        threads.emplace_back([&image, &write, &device] { device->Run(image, write.timings); });
    }
    const auto allEnded = [&devices] {
        return std::all_of(devices.begin(), devices.end(),
                           [](const auto& device) { return device->Ended(); });
    };
    while (output.Live() && !allEnded()) {
        DrawLiveLines(output, devices, nameWidth);
        std::this_thread::sleep_for(kRedrawInterval);
    }
    for (std::thread& thread : threads) thread.join();
    if (output.Live()) DrawLiveLines(output, devices, nameWidth);

    PrintSummary(devices, nameWidth);
    output.PrintHeldWarnings();
    for (const auto& device : devices) {
        record.Add(
            {device->Name(), &image, device->Outcome(), device->Seconds(), device->Message()});
    }
    if (StopWasRequested()) return kExitInterrupted;
    const bool allCompleted = std::all_of(devices.begin(), devices.end(), [](const auto& device) {
        return device->Outcome() == WriteOutcome::Completed;
    });
    return allCompleted ? kExitCompleted : kExitSomeDevicesFailed;
}
