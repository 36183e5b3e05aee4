// kxb710-sim: a KXB710 loader on a pseudo-terminal, for trying the writer
// without a device. The first line on standard output is the path to write to.
#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "device_simulator.h"
#include "kxb_version.h"

namespace {

std::atomic<DeviceSimulator*> g_simulator{nullptr};

void OnSignal(int) {
    if (DeviceSimulator* simulator = g_simulator.load()) {
        simulator->RequestStop();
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

// Prints what one write session delivered; true when it is a whole write (of
// `expected`, when given).
bool Summarize(const SimRecord& record, const std::optional<FirmwareImage>& expected,
               const std::string& expectedPath) {
    std::printf("wake-ups: %d\n", record.wakeUps);
    std::printf("header:");
    for (std::uint8_t byte : record.header) {
        std::printf(" %02X", byte);
    }
    std::printf("\nblocks received: %d\n", record.BlocksReceived());
    std::printf("final G: %s\n", record.finalGo ? "yes" : "no");
    std::printf("bytes out of turn: %d\n", record.outOfTurnBytes);
    if (record.hungUp) {
        std::printf("hung up\n");
    }
    bool good = record.finalGo && record.outOfTurnBytes == 0;
    if (expected) {
        good = record.Matches(*expected);
        if (good) {
            std::printf("matches %s\n", expectedPath.c_str());
        } else if (auto offset = record.FirstDifference(*expected)) {
            std::printf("differs from %s at byte %zu\n", expectedPath.c_str(), *offset);
        } else {
            std::printf("blocks equal %s, but the exchange was incomplete\n", expectedPath.c_str());
        }
    }
    std::fflush(stdout);
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "KXB710 loader simulator on a pseudo-terminal. Prints the path to write to, "
        "then a summary of every write. Exit code 0 when the last write was whole "
        "(and matched --expect)."};
    app.set_version_flag("--version", "kxb710-sim " KXB_VERSION_TEXT);
    SimOptions options;
    int staleCount = 0;
    int eraseDelayMs = 200;
    int chatterIntervalMs = 100;
    int latencyTimerMs = 0;
    std::string expectPath;
    bool once = false;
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
    app.add_flag("--once", once, "Exit after the first write instead of serving until a signal");
    CLI11_PARSE(app, argc, argv);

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

    DeviceSimulator simulator(options);
    std::string error;
    if (!simulator.Open(&error)) {
        std::cerr << "kxb710-sim: " << error << '\n';
        return 2;
    }
    std::printf("%s\n", simulator.SlavePath().c_str());
    std::fflush(stdout);

    g_simulator = &simulator;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    simulator.Start();

    bool lastGood = false;
    while (auto record = simulator.WaitForSessionEnd(std::chrono::hours(24 * 365))) {
        lastGood = Summarize(*record, expected, expectPath);
        if (once || record->hungUp) {
            break;
        }
    }
    // From here a signal ends the program as usual: the simulator goes away.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_simulator = nullptr;
    return lastGood ? 0 : 1;
}
