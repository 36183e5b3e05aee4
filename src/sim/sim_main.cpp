// kxb710-sim: KXB710 loaders on pseudo-terminals, for trying the writer
// without a device. The first lines on standard output are the paths to write
// to, one per device.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "kxb_version.h"

namespace {

using Devices = std::vector<std::unique_ptr<DeviceSimulator>>;

// Set only while the devices run, and never changed meanwhile.
std::atomic<const Devices*> g_devices{nullptr};

void OnSignal(int) {
    if (const Devices* devices = g_devices.load()) {
        for (const auto& device : *devices) device->RequestStop();
    }
}

// Reads and pads the image the writer is expected to send.
bool LoadExpected(const std::string& path, FirmwareImage* image) {
    std::FILE* file = OpenImageFile(path);
    if (file == nullptr) {
        return false;
    }
    return ReadImageFile(file, *image).complete && PadImage(*image).has_value();
}

// What one write session delivered, every line after `prefix`; `good` tells
// whether it is a whole write (of `expected`, when given).
struct Summary {
    std::string text;
    bool good = false;
};

Summary Summarize(const SimRecord& record, const std::optional<FirmwareImage>& expected,
                  const std::string& expectedPath, const std::string& prefix) {
    Summary summary;
    const auto line = [&](const std::string& text) { summary.text += prefix + text + "\n"; };
    line("wake-ups: " + std::to_string(record.wakeUps));
    std::string header = "header:";
    for (std::uint8_t byte : record.header) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        header += hex;
    }
    line(header);
    line("blocks received: " + std::to_string(record.BlocksReceived()));
    line(std::string("final G: ") + (record.finalGo ? "yes" : "no"));
    line("bytes out of turn: " + std::to_string(record.outOfTurnBytes));
    if (record.hungUp) line("hung up");
    summary.good = record.finalGo && record.outOfTurnBytes == 0;
    if (expected) {
        summary.good = record.Matches(*expected);
        if (summary.good) {
            line("matches " + expectedPath);
        } else if (auto offset = record.FirstDifference(*expected)) {
            line("differs from " + expectedPath + " at byte " + std::to_string(*offset));
        } else {
            line("blocks equal " + expectedPath + ", but the exchange was incomplete");
        }
    }
    return summary;
}

// A device of a set that --only leaves alone: paced like the others, and
// misbehaving in nothing.
SimOptions WellBehaved(const SimOptions& options) {
    SimOptions plain;
    plain.baud = options.baud;
    plain.eraseDelay = options.eraseDelay;
    plain.latencyTimer = options.latencyTimer;
    return plain;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "KXB710 loader simulator on pseudo-terminals. Prints the path to write to (one line "
        "per device), then a summary of every write, each line after \"[K] \" for device K "
        "when there are several. Exit code 0 when every device's last write was whole "
        "(and matched --expect)."};
    app.set_version_flag("--version", "kxb710-sim " KXB_VERSION_TEXT);
    SimOptions options;
    int staleCount = 0;
    int eraseDelayMs = 200;
    int chatterIntervalMs = 100;
    int latencyTimerMs = 0;
    std::string expectPath;
    bool once = false;
    int deviceCount = 1;
    int misbehavingDevice = 0;
    app.add_option("--devices", deviceCount,
                   "Serve this many devices, each on a pseudo-terminal of its own")
        ->type_name("N")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    constexpr char kMisbehaviour[] = "Misbehaviour (of every device, or of device K with --only K)";
    app.add_option("--only", misbehavingDevice,
                   "Give the misbehaviour options to device K alone; the others behave well")
        ->type_name("K")
        ->check(CLI::PositiveNumber)
        ->group(kMisbehaviour);
    app.add_flag("--silent", options.silent, "Never answer the wake-up");
    app.add_option("--answer-bytes", options.answerBytes, "Bytes in the wake-up answer")
        ->check(CLI::Range(1, 4096));
    app.add_option("--stale", staleCount, "Queue this many stale 'G' bytes before the run")
        ->check(CLI::Range(0, 4096));
    app.add_flag("--double-ack", options.doubleAck, "Acknowledge every block twice");
    app.add_flag("--stall-erase", options.stallAtErase, "Never report the end of the erase");
    app.add_flag("--stall-header", options.stallAtHeader, "Never answer the header");
    app.add_option("--stall-block", options.stallAtBlock, "Never acknowledge block N (1-based)")
        ->check(CLI::PositiveNumber);
    app.add_option("--hang-up-after", options.hangUpAfterBlock,
                   "Close the line once block N arrived")
        ->check(CLI::PositiveNumber);
    app.add_flag("--hang-up-after-final-g", options.hangUpAfterFinalGo,
                 "Close the line just after the final G arrived");
    app.add_option("--flood", options.flood,
                   "Flood the line with bytes that are not G: from the start (before-run), "
                   "in place of the erase's G (erase) or of the header's G (header)")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, SimFlood>{{"before-run", SimFlood::BeforeRun},
                                            {"erase", SimFlood::InsteadOfEraseEnd},
                                            {"header", SimFlood::InsteadOfHeaderAnswer}}));
    app.add_option("--latency-timer", latencyTimerMs,
                   "Hold every byte back like a USB adapter's latency timer of this many ms")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--chatter", options.chatterBytes, "Send N bytes after the final G")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--chatter-interval", chatterIntervalMs, "Milliseconds between chatter bytes")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--baud", options.baud, "Pace every block at its wire time for this baud rate")
        ->check(CLI::PositiveNumber);
    app.add_option("--erase-delay", eraseDelayMs, "Milliseconds the erase takes")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--expect", expectPath, "Image file the writer should deliver")
        ->check(CLI::ExistingFile);
    app.add_flag("--once", once,
                 "Exit once every device ended its first write instead of serving until a "
                 "signal");
    for (const char* knob :
         {"--silent", "--answer-bytes", "--stale", "--double-ack", "--stall-erase",
          "--stall-header", "--stall-block", "--hang-up-after", "--hang-up-after-final-g",
          "--flood", "--chatter", "--chatter-interval"}) {
        app.get_option(knob)->group(kMisbehaviour);
    }
    CLI11_PARSE(app, argc, argv);
    if (misbehavingDevice > deviceCount) {
        return app.exit(CLI::ValidationError(
            "--only",
            "device " + std::to_string(misbehavingDevice) + " of " + std::to_string(deviceCount)));
    }

    options.staleBytes.assign(staleCount, 'G');
    options.eraseDelay = std::chrono::milliseconds(eraseDelayMs);
    options.chatterInterval = std::chrono::milliseconds(chatterIntervalMs);
    options.latencyTimer = std::chrono::milliseconds(latencyTimerMs);
    std::optional<FirmwareImage> expected;
    if (!expectPath.empty()) {
        expected.emplace();
        if (!LoadExpected(expectPath, &*expected)) {
            std::cerr << "kxb710-sim: " << expectPath
                      << " cannot be read or is larger than the flash\n";
            return 2;
        }
    }

    Devices devices;
    for (int number = 1; number <= deviceCount; ++number) {
        const bool misbehaves = misbehavingDevice == 0 || misbehavingDevice == number;
        devices.push_back(
            std::make_unique<DeviceSimulator>(misbehaves ? options : WellBehaved(options)));
        std::string error;
        if (!devices.back()->Open(&error)) {
            std::cerr << "kxb710-sim: " << error << '\n';
            return 2;
        }
    }
    for (const auto& device : devices) std::printf("%s\n", device->SlavePath().c_str());
    std::fflush(stdout);

    g_devices = &devices;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::mutex printing;
    // Not vector<bool>: each watcher writes its own element, and bits would share bytes.
    std::vector<char> lastGood(devices.size(), false);
    std::vector<std::thread> watchers;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A single device's lines stay as they always were, for the scripts
        // that read them.
        const std::string prefix = devices.size() > 1 ? "[" + std::to_string(i + 1) + "] " : "";
        devices[i]->Start();
        watchers.emplace_back([&, i, prefix] {
            while (auto record = devices[i]->WaitForSessionEnd(std::chrono::hours(24 * 365))) {
                const Summary summary = Summarize(*record, expected, expectPath, prefix);
                lastGood[i] = summary.good;
                {
                    const std::lock_guard lock(printing);
                    std::fputs(summary.text.c_str(), stdout);
                    std::fflush(stdout);
                }
                if (once || record->hungUp) break;
            }
        });
    }
    for (std::thread& watcher : watchers) watcher.join();
    // From here a signal ends the program as usual: the devices go away.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_devices = nullptr;
    return std::all_of(lastGood.begin(), lastGood.end(), [](char good) { return good; }) ? 0 : 1;
}
