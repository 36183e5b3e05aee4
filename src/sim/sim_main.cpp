// kxb710-sim: KXB710 loaders on pseudo-terminals, for trying the writer
// without a device. The first lines on standard output are the paths to write
// to, one per device (with --slot, the slots' paths).
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_slot.h"
#include "command_line_help.h"
#include "device_simulator.h"
#include "kxb_version.h"
#include "sha256.h"

namespace {

using Devices = std::vector<std::unique_ptr<DeviceSimulator>>;

// Set only while the devices run, and never changed meanwhile.
std::atomic<const Devices*> g_devices{nullptr};

// With slots: the pipe that tells them to stop, while they run.
std::atomic<int> g_stopSlots{-1};

// Runs in signal context, so it only loads atomics, asks the devices to stop, or writes one byte
// to a pipe. Stopping the slots themselves is left to the stopper thread in ServeSlots, which
// waits at the other end of that pipe.
void OnSignal(int) {
    if (const Devices* devices = g_devices.load()) {
        for (const auto& device : *devices) device->RequestStop();
    }
    // The test is for zero or more because 0 is a valid descriptor; -1 stands for "no slots
    // running".
    if (const int stopSlots = g_stopSlots.load(); stopSlots >= 0) {
        // One byte is enough, as the stopper reads one and then stops every slot. A handler could
        // do nothing about a failed write, so the result is dropped.
        [[maybe_unused]] const ssize_t written = write(stopSlots, "s", 1);
    }
}

// Reads and pads the image the writer is expected to send.
bool LoadExpected(const std::string& path, FirmwareImage* image) {
    std::FILE* file = OpenImageFile(path);
    if (file == nullptr) {
        return false;
    }
    // The && keeps the order: an image that was not read completely is not padded. Either failure
    // gives false, which main turns into exit code 2.
    return ReadImageFile(file, *image).complete && PadImage(*image).has_value();
}

// Whether a session is a whole write (of `expected`, when given).
bool Whole(const SimRecord& record, const std::optional<FirmwareImage>& expected) {
    // With an expected image Matches alone decides; without one, the final G must have arrived and
    // no byte may have come out of turn.
    return expected ? record.Matches(*expected) : record.finalGo && record.outOfTurnBytes == 0;
}

// How the blocks a session received compare with the expected image.
std::string Comparison(const SimRecord& record, const FirmwareImage& expected,
                       const std::string& expectedPath) {
    // The order of the tests gives the last line its meaning: a record that does not match, yet
    // has no differing byte, can only have failed in the exchange around the blocks.
    if (record.Matches(expected)) return "matches " + expectedPath;
    // This asks whether there is an offset, not whether it is non-zero, so a difference at byte 0
    // is reported too.
    if (auto offset = record.FirstDifference(expected)) {
        return "differs from " + expectedPath + " at byte " + std::to_string(*offset);
    }
    return "blocks equal " + expectedPath + ", but the exchange was incomplete";
}


// The images a board holds, by their shortened SHA-256, in the order written.
std::string Held(const std::vector<std::string>& images) {
    std::string held;
    for (const std::string& sha256 : images) {
        // The separator goes before every digest but the first. An image written twice is listed
        // twice, which lets a reader see why AsItShouldBe turned the board down.
        held += (held.empty() ? "" : ", ") + sha256.substr(0, kShortSha256Digits);
    }
    return held.empty() ? "nothing" : held;
}

// What one write session delivered, every line after `prefix`; once the
// device holds an image, the last line tells every image it holds.
std::string Summarize(const SimRecord& record, const std::optional<FirmwareImage>& expected,
                      const std::string& expectedPath, const std::string& prefix) {
    std::string summary;
    // Adds to `summary` by reference, so every line gets the prefix and the newline in one place,
    // and the whole text can be printed in a single call.
    const auto line = [&](const std::string& text) { summary += prefix + text + "\n"; };
    line("wake-ups: " + std::to_string(record.wakeUps));
    std::string header = "header:";
    for (std::uint8_t byte : record.header) {
        // Room for a space, two hex digits and the terminating null: byte 0x0A becomes " 0A".
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        header += hex;
    }
    line(header);
    line("blocks received: " + std::to_string(record.BlocksReceived()));
    line(std::string("final G: ") + (record.finalGo ? "yes" : "no"));
    line("bytes out of turn: " + std::to_string(record.outOfTurnBytes));
    if (record.hungUp) line("hung up");
    if (expected) line(Comparison(record, *expected, expectedPath));
    if (!record.imagesHeld.empty()) line("holds: " + Held(record.imagesHeld));
    return summary;
}

// One line for a board taken out of its slot: its number, its fate, what its
// last write delivered and the images it holds.
std::string BoardLine(const BoardReport& board, const std::optional<FirmwareImage>& expected,
                      const std::string& expectedPath, const std::string& prefix) {
    // A silent board that nobody could write reads "[2] board 3: silent; not written; writes: 0;
    // holds: nothing".
    std::string line = prefix + "board " + std::to_string(board.number) + ": " + board.fate + "; ";
    if (!board.write) {
        line += "not written";
    } else {
        const SimRecord& record = *board.write;
        // Tests the exchange only, unlike Whole with an expected image. A board can therefore read
        // "whole write; differs from ..." when the wrong image was delivered completely.
        if (record.finalGo && record.outOfTurnBytes == 0) {
            line += "whole write";
        } else {
            line += "not whole (" + std::to_string(record.BlocksReceived()) + " blocks, " +
                    (record.finalGo ? "final G" : "no final G") + ")";
        }
        if (expected) line += "; " + Comparison(record, *expected, expectedPath);
    }
    return line + "; writes: " + std::to_string(board.writes) +
           "; holds: " + Held(board.imagesHeld) + "\n";
}

// A board whose fate lets it be written must have been written whole, and
// each write must have brought an image it did not hold yet.
bool AsItShouldBe(const BoardReport& board, const std::optional<FirmwareImage>& expected) {
    const std::set<std::string> distinct(board.imagesHeld.begin(), board.imagesHeld.end());
    // A board whose fate rules out a write passes whatever happened to it. For the others only the
    // last write is compared, while the counts cover the earlier ones: two writes of the same
    // image give writes 2 and two images held but one distinct, so the board fails.
    return !board.completes || (board.write && Whole(*board.write, expected) &&
                                board.writes == static_cast<int>(board.imagesHeld.size()) &&
                                distinct.size() == board.imagesHeld.size());
}

// A device paced like the others, misbehaving in nothing: those that --only
// leaves alone, and the boards given a misbehaviour at random.
SimOptions WellBehaved(const SimOptions& options) {
    // Only pacing is copied; every other field keeps its default. MisbehaviourChooser compares
    // options with this result to name a board, so a new pacing option has to be copied here or it
    // would count as misbehaviour.
    SimOptions plain;
    plain.baud = options.baud;
    plain.eraseDelay = options.eraseDelay;
    plain.latencyTimer = options.latencyTimer;
    plain.updateTime = options.updateTime;
    return plain;
}

// Called from several threads: the lock keeps a summary of many lines in one piece, and the flush
// lets a program reading through a pipe see it at once.
void Print(std::mutex& printing, const std::string& text) {
    const std::lock_guard lock(printing);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Longer than any run; a signal ends it early.
constexpr std::chrono::milliseconds kUntilTheEnd = std::chrono::hours(24 * 365);

// Longer than any update of a real device, and well inside a millisecond count.
constexpr double kMaxUpdateSeconds = 24 * 3600;

// A chattering board's bytes after the final G.
constexpr int kChatterBytes = 4;
constexpr std::chrono::milliseconds kChatterGap{250};

// The boards of slot `slot` behave as `usual`, but about `ratio` of them,
// chosen at random, get one misbehaviour, at a block of an image of `blocks`.
BoardSlot::ChooseFate MisbehaviourChooser(const SimOptions& usual, double ratio, std::uint32_t seed,
                                          int slot, int blocks) {
    // Mixing in the slot number gives each slot its own sequence. The same seed and slot repeat
    // the same choices, however the slots' threads are scheduled.
    std::seed_seq sequence{seed, static_cast<std::uint32_t>(slot)};
    // Misbehaviour options given on the command line are not named here.
    const BoardFate usualFate{usual == WellBehaved(usual) ? "well-behaved" : "as the options say",
                              usual, true};
    // The lambda owns its generator and is mutable because every call advances it. A copy of the
    // chooser would carry on from the same state and draw the same fates.
    return [usualFate, ratio, blocks, random = std::mt19937(sequence)](int) mutable {
        if (!std::bernoulli_distribution(ratio)(random)) return usualFate;
        // Starts from well-behaved options, not the usual ones, so the board shows just the one
        // misbehaviour even when the command line asks for others. `completes` starts false, and
        // the one fate that lets a write finish sets it to true.
        BoardFate fate{"", WellBehaved(usualFate.options), false};
        // Blocks count from 1, so `blocks` must be at least 1 for the range to be valid. The
        // number is drawn for every misbehaving board, also for those whose fate does not use it.
        const int block = std::uniform_int_distribution(1, blocks)(random);
        // Both ends are included, so the four fates are equally likely and `default` stands for 3.
        switch (std::uniform_int_distribution(0, 3)(random)) {
            case 0:
                fate.name = "silent";
                fate.options.silent = true;
                break;
            case 1:
                fate.name = "stalls at block " + std::to_string(block);
                fate.options.stallAtBlock = block;
                break;
            case 2:
                fate.name = "hangs up after block " + std::to_string(block);
                fate.options.hangUpAfterBlock = block;
                break;
            default:
                fate.name = "chatters after the final G";
                fate.options.chatterGaps.assign(kChatterBytes, kChatterGap);
                // The chatter comes after the final G, so the write can still be whole, and
                // AsItShouldBe demands that it is.
                fate.completes = true;
                break;
        }
        return fate;
    };
}

// Puts boards in and takes them out of every slot, each on a thread of its
// own, until every slot had its boards (`once`) or a signal; the exit code.
int ServeSlots(const std::vector<std::string>& paths, const SlotPlan& plan,
               const std::function<BoardSlot::ChooseFate(int slot)>& chooser, bool once,
               const std::optional<FirmwareImage>& expected, const std::string& expectPath) {
    // The reports below use these by reference from the slots' threads. They are declared before
    // `slots` so that they outlive it.
    std::mutex printing;
    std::atomic<int> boards{0};
    std::atomic<bool> allAsTheyShouldBe{true};
    std::vector<std::unique_ptr<BoardSlot>> slots;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string prefix = "[" + std::to_string(i + 1) + "] ";
        // The prefix is copied because it ends with this turn of the loop; the rest lives until
        // the function returns. Reports can arrive from several slots at once, hence the atomics,
        // and the verdict only ever goes from true to false.
        const auto report = [&, prefix](const BoardReport& board) {
            ++boards;
            if (!AsItShouldBe(board, expected)) allAsTheyShouldBe = false;
            Print(printing, BoardLine(board, expected, expectPath, prefix));
        };
        // Slots are numbered from 1 here, as in the printed prefix and in --only.
        slots.push_back(
            std::make_unique<BoardSlot>(paths[i], plan, chooser(static_cast<int>(i + 1)), report));
        std::string failure;
        // Every slot is prepared before a path is printed or a thread started, so a failure can
        // simply return with nothing to stop or join.
        if (!slots.back()->Prepare(&failure)) {
            std::cerr << "kxb710-sim: " << failure << '\n';
            return 2;
        }
    }
    int stopPipe[2];
    if (pipe2(stopPipe, O_CLOEXEC) != 0) {
        std::perror("kxb710-sim: pipe");
        return 2;
    }
    // A caller may signal as soon as it has read the paths.
    g_stopSlots = stopPipe[1];
    // Installed only now that the handler can find the pipe. Until this point a signal ends the
    // program in the usual way.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    for (const std::string& path : paths) std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    // Sleeps until the first byte arrives, from the signal handler, a failed runner or the end of
    // a --once run, and then stops all slots from an ordinary thread.
    std::thread stopper([&] {
        char byte = 0;
        // A signal may interrupt the read without a byte having come; only that error is tried
        // again.
        while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        for (const auto& slot : slots) slot->Stop();
    });
    std::atomic<bool> failed{false};
    std::vector<std::thread> runners;
    for (const auto& slot : slots) {
        // Copies the raw pointer, so the thread does not depend on the loop variable. `slots`
        // keeps ownership and outlives the runners, which are joined below.
        runners.emplace_back([&, slot = slot.get()] {
            std::string failure;
            if (!slot->Run(&failure)) {
                std::cerr << "kxb710-sim: " << failure << '\n';
                failed = true;
                // One slot's failure ends the run: the byte wakes the stopper, which stops the
                // other slots, so the joins below need not wait for all their boards.
                [[maybe_unused]] const ssize_t written = write(stopPipe[1], "f", 1);
            }
        });
    }
    for (std::thread& runner : runners) runner.join();
    // With `once` the runners can finish by themselves while the stopper still waits in its read;
    // without this byte the join below would hang. If the stopper was already woken, the byte just
    // stays unread.
    if (once) {
        [[maybe_unused]] const ssize_t written = write(stopPipe[1], "o", 1);
    }
    stopper.join();
    // The handlers go first, then the descriptor's number, then the pipe. In another order a late
    // signal could write to a closed descriptor, or to one that has been given out again.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_stopSlots = -1;
    close(stopPipe[0]);
    close(stopPipe[1]);
    // A slot that failed to run outranks the boards' results. A run that reported no board at all
    // ends with 1, not with success.
    if (failed) return 2;
    return boards > 0 && allAsTheyShouldBe ? 0 : 1;
}

}  // namespace

// Declares the options, parses them and settles what the parser cannot check alone. Then it either
// hands over to ServeSlots or serves plain devices, with one watcher thread per device that prints
// its sessions.
int main(int argc, char** argv) {
    CLI::App app{
        "KXB710 loader simulator on pseudo-terminals. Prints the path to write to (one line "
        "per device), then a summary of every write, each line after \"[K] \" for device K "
        "when there are several, ending with the images the device holds. Exit code 0 when "
        "every device's last write was whole (and matched --expect); 2 when the command line "
        "or a path cannot be used. With --slot: the slot paths, then one line per board taken "
        "out, after \"[K] \" for slot K; exit code 0 when every board that could be written "
        "received whole writes, each of an image it did not hold yet.",
        "kxb710-sim"};
    app.formatter(std::make_shared<HelpFormatter>(TerminalColumns()));
    app.set_version_flag("--version", "kxb710-sim " KXB_VERSION_TEXT);
    app.footer(
        "Examples:\n"
        "  kxb710-sim --once\n"
        "  kxb710-sim --devices 4 --only 2 --silent\n"
        "  kxb710-sim --slot slot1 --boards 3 --stay 2s --gap 500ms\n"
        "  kxb710-sim --slot slot1 --boards 1 --stay 5s --update-time 2s --once\n\n"
        "Exit codes:\n"
        "  0    every device's last write was whole (and matched --expect); with --slot, every "
        "board that could be written received whole writes, each of an image it did not hold "
        "yet\n"
        "  1    a write was not whole or not the image expected, or no board was written\n"
        "  2    the command line was refused, or a device, a slot or the --expect image could "
        "not be set up\n");
    // The parser fills `options` directly where it can. Times and byte counts go into the plain
    // numbers below and become durations and lists after the parse.
    SimOptions options;
    int staleCount = 0;
    int eraseDelayMs = 200;
    int chatterBytes = 0;
    int chatterIntervalMs = 100;
    int latencyTimerMs = 0;
    double updateSeconds = 0;
    std::string expectPath;
    bool once = false;
    int deviceCount = 1;
    // 0 means that the misbehaviour applies to every device. It cannot be typed, since --only
    // accepts positive numbers only.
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
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    app.add_option("--stale", staleCount, "Queue this many stale 'G' bytes before the run")
        ->type_name("N")
        ->check(CLI::Range(0, 4096));
    app.add_flag("--double-ack", options.doubleAck, "Acknowledge every block twice");
    app.add_flag("--stall-erase", options.stallAtErase, "Never report the end of the erase");
    app.add_flag("--stall-header", options.stallAtHeader, "Never answer the header");
    app.add_option("--stall-block", options.stallAtBlock, "Never acknowledge block N (1-based)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--hang-up-after", options.hangUpAfterBlock,
                   "Close the line once block N arrived")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_flag("--hang-up-after-final-g", options.hangUpAfterFinalGo,
                 "Close the line just after the final G arrived (and after any chatter)");
    app.add_option("--flood", options.flood,
                   "Flood the line with bytes that are not G: from the start (before-run), "
                   "in place of the erase's G (erase) or of the header's G (header)")
        ->type_name("WHEN")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, SimFlood>{{"before-run", SimFlood::BeforeRun},
                                            {"erase", SimFlood::InsteadOfEraseEnd},
                                            {"header", SimFlood::InsteadOfHeaderAnswer}}));
    app.add_option("--latency-timer", latencyTimerMs,
                   "Hold every byte back like a USB adapter's latency timer of this long")
        ->capture_default_str();
    app.add_option("--chatter", chatterBytes, "Send N bytes after the final G")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--chatter-interval", chatterIntervalMs, "Time between chatter bytes")
        ->capture_default_str();
    app.add_option("--baud", options.baud, "Pace every block at its wire time for this baud rate")
        ->type_name("BAUD")
        ->check(CLI::PositiveNumber);
    app.add_option("--erase-delay", eraseDelayMs, "How long the erase takes")
        ->capture_default_str();
    // The transform runs before the check, so the range applies to the value in seconds that
    // DurationValue leaves.
    app.add_option("--update-time", updateSeconds,
                   "How long the device updates itself after an image's final G: it answers "
                   "no wake-up meanwhile, then its loader is ready for the next image; " +
                       DurationHelp(DurationUnit::Seconds))
        ->type_name("SECONDS")
        ->transform(DurationValue(DurationUnit::Seconds))
        ->check(CLI::Range(0.0, kMaxUpdateSeconds))
        ->capture_default_str();
    app.add_option("--expect", expectPath, "Image file the writer should deliver")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    app.add_flag("--once", once,
                 "Exit once every device ended its first write (with --slot, once every slot "
                 "had its boards) instead of serving until a signal");
    std::vector<std::string> slotPaths;
    int boardCount = 0;
    int stayMs = 1000;
    int gapMs = 2500;
    int boardTimeoutMs = 30000;
    int misbehaveEvery = 0;
    double misbehaveRatio = 0;
    // A fixed default, so runs without --seed repeat the same choices.
    std::uint32_t seed = 1;
    constexpr char kSlots[] = "Slots (boards put in and taken out, one summary line per board)";
    CLI::Option* slotOption =
        app.add_option("--slot", slotPaths,
                       "A slot per device: while a board is in, PATH is a symbolic link to "
                       "its pseudo-terminal; while none is, PATH does not exist")
            ->type_name("PATH")
            ->group(kSlots);
    app.add_option("--boards", boardCount,
                   "Boards each slot receives one after another; 0: one board stays in "
                   "until the simulator ends")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--stay", stayMs, "How long a board stays in after its write")
        ->capture_default_str();
    app.add_option("--gap", gapMs, "Time from a board's take-out to the next board")
        ->capture_default_str();
    app.add_option("--board-timeout", boardTimeoutMs,
                   "How long a board that no writer began to write stays in before it is "
                   "taken out")
        ->capture_default_str();
    CLI::Option* everyOption =
        app.add_option("--misbehave-every", misbehaveEvery,
                       "About one board in K, chosen at random, misbehaves in one way chosen "
                       "at random: silent, stalling at a block, hanging up after a block, or "
                       "chattering after the final G")
            ->type_name("K")
            ->check(CLI::PositiveNumber);
    // Excludes --misbehave-every, so at most one of the two sets the share of misbehaving boards.
    app.add_option("--misbehave-ratio", misbehaveRatio,
                   "As --misbehave-every, for this share of the boards")
        ->type_name("R")
        ->check(CLI::Range(0.0, 1.0))
        ->excludes(everyOption);
    app.add_option("--seed", seed, "Seed of the random choice of misbehaving boards")
        ->type_name("N")
        ->capture_default_str();
    // Has to follow the definitions, because get_option throws for an unknown name. `needs` makes
    // any of these without --slot a parse error, which ends with exit code 2.
    for (const char* knob : {"--boards", "--stay", "--gap", "--board-timeout", "--misbehave-every",
                             "--misbehave-ratio", "--seed"}) {
        app.get_option(knob)->group(kSlots)->needs(slotOption);
    }
    // Gives all millisecond options the same unit help and parsing. The negative check comes after
    // the conversion, so it sees milliseconds.
    for (const char* milliseconds : {"--latency-timer", "--chatter-interval", "--erase-delay",
                                     "--stay", "--gap", "--board-timeout"}) {
        CLI::Option* option = app.get_option(milliseconds);
        option->description(option->get_description() + "; " +
                            DurationHelp(DurationUnit::Milliseconds));
        option->type_name("MS")
            ->transform(DurationValue(DurationUnit::Milliseconds))
            ->check(CLI::NonNegativeNumber);
    }
    for (const char* knob :
         {"--silent", "--answer-bytes", "--stale", "--double-ack", "--stall-erase",
          "--stall-header", "--stall-block", "--hang-up-after", "--hang-up-after-final-g",
          "--flood", "--chatter", "--chatter-interval"}) {
        app.get_option(knob)->group(kMisbehaviour);
    }
    // A command line it cannot take is a setup error, as a slot path it
    // cannot take; --help and --version end with 0.
    const auto refuse = [&](const CLI::Error& error) { return app.exit(error) == 0 ? 0 : 2; };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return refuse(error);
    }
    if (!slotPaths.empty()) {
        const int slotCount = static_cast<int>(slotPaths.size());
        // The default of one device does not clash with several slots; only a --devices that was
        // really given does. Three slots with --devices 2 are refused as "3 slots for 2 devices".
        if (app.count("--devices") > 0 && deviceCount != slotCount) {
            return refuse(CLI::ValidationError("--slot", std::to_string(slotCount) + " slots for " +
                                                             std::to_string(deviceCount) +
                                                             " devices"));
        }
        // Set before the --only check below, which then holds for slots as well as for devices.
        deviceCount = slotCount;
    }
    if (misbehavingDevice > deviceCount) {
        return refuse(CLI::ValidationError("--only", "device " + std::to_string(misbehavingDevice) +
                                                         " of " + std::to_string(deviceCount)));
    }

    options.staleBytes.assign(staleCount, 'G');
    options.eraseDelay = std::chrono::milliseconds(eraseDelayMs);
    // One gap per byte, so the length of the list is also the number of chatter bytes; 0 leaves it
    // empty.
    options.chatterGaps.assign(chatterBytes, std::chrono::milliseconds(chatterIntervalMs));
    options.latencyTimer = std::chrono::milliseconds(latencyTimerMs);
    // Rounds to the nearest millisecond where a cast would cut off: 0.0016 seconds become 2 ms,
    // not 1.
    options.updateTime = std::chrono::milliseconds(std::llround(updateSeconds * 1000));
    std::optional<FirmwareImage> expected;
    if (!expectPath.empty()) {
        expected.emplace();
        if (!LoadExpected(expectPath, &*expected)) {
            std::cerr << "kxb710-sim: " << expectPath
                      << " cannot be read or is larger than the flash\n";
            return 2;
        }
    }

    // Takes a device or slot number counted from 1. With --only 2, number 2 gets the options in
    // full and the others just their pacing.
    const auto optionsOf = [&](int number) {
        const bool misbehaves = misbehavingDevice == 0 || misbehavingDevice == number;
        return misbehaves ? options : WellBehaved(options);
    };
    if (!slotPaths.empty()) {
        SlotPlan plan;
        plan.boards = std::max(boardCount, 1);
        plan.stay = std::chrono::milliseconds(stayMs);
        plan.gap = std::chrono::milliseconds(gapMs);
        plan.boardTimeout = std::chrono::milliseconds(boardTimeoutMs);
        // `boards` was raised to 1 above, so a count of 0 shows only in the two times. Here --stay
        // and --board-timeout are overridden: with --once the board leaves right after its write,
        // otherwise it stays for the whole run.
        if (boardCount == 0) {
            // The one board stays until the end, however long its write waits.
            plan.stay = once ? std::chrono::milliseconds(0) : kUntilTheEnd;
            plan.boardTimeout = kUntilTheEnd;
        }
        // --misbehave-every 4 gives 0.25. With neither option the ratio is 0 and no board
        // misbehaves at random.
        const double ratio = misbehaveEvery > 0 ? 1.0 / misbehaveEvery : misbehaveRatio;
        // Without --expect the image's length is unknown, so a random stall or hang-up falls on
        // block 1, which any image has.
        const int blocks = expected ? static_cast<int>(expected->size() / kBlockSize) : 1;
        return ServeSlots(
            slotPaths, plan,
            [&](int slot) {
                return MisbehaviourChooser(optionsOf(slot), ratio, seed, slot, blocks);
            },
            once, expected, expectPath);
    }

    Devices devices;
    // All devices are opened before the first path is printed, so a failure returns while no
    // device or watcher has been started.
    for (int number = 1; number <= deviceCount; ++number) {
        devices.push_back(std::make_unique<DeviceSimulator>(optionsOf(number)));
        std::string failure;
        if (!devices.back()->Open(&failure)) {
            std::cerr << "kxb710-sim: " << failure << '\n';
            return 2;
        }
    }
    // A caller may signal as soon as it has read the paths.
    g_devices = &devices;
    // The handler follows g_devices, which is why the pointer is set first.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    for (const auto& device : devices) std::printf("%s\n", device->SlavePath().c_str());
    std::fflush(stdout);
    std::mutex printing;
    // Not vector<bool>: each watcher writes its own element, and bits would share bytes.
    std::vector<char> lastGood(devices.size(), false);
    std::vector<std::thread> watchers;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A single device's lines stay as they always were, for the scripts
        // that read them.
        const std::string prefix = devices.size() > 1 ? "[" + std::to_string(i + 1) + "] " : "";
        // The device runs before its watcher waits on it.
        devices[i]->Start();
        // `i` and the prefix are copied because both change with the loop; the rest is shared by
        // reference and outlives the join below.
        watchers.emplace_back([&, i, prefix] {
            // An empty result ends the watcher, whose thread then waits for no further session.
            while (auto record = devices[i]->WaitForSessionEnd(std::chrono::hours(24 * 365))) {
                // Overwritten by every session, so the last write decides. A device that never
                // ended a session keeps false and makes the exit code 1.
                lastGood[i] = Whole(*record, expected);
                Print(printing, Summarize(*record, expected, expectPath, prefix));
                // Nothing more can come over a line that was hung up, so its watcher ends even
                // without --once.
                if (once || record->hungUp) break;
            }
        });
    }
    for (std::thread& watcher : watchers) watcher.join();
    // From here a signal ends the program as usual: the devices go away.
    std::signal(SIGINT, SIG_DFL);
    // Both handlers are gone before g_devices is cleared and `devices` is destroyed on return.
    std::signal(SIGTERM, SIG_DFL);
    g_devices = nullptr;
    return std::all_of(lastGood.begin(), lastGood.end(), [](char good) { return good; }) ? 0 : 1;
}
