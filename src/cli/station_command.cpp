#include "station_command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "board_ids.h"
#include "commands.h"
#include "console_front.h"
#include "operator_input.h"
#include "options.h"
#include "station_console.h"
#include "station_profile.h"
#include "station_run.h"
#include "stop_request.h"
#include "utf8_path.h"

namespace {

// The longest a station waits to start for the lines already on its input.
constexpr auto kWaitingLinesGuard = std::chrono::milliseconds(1000);

// What one line typed or scanned at the station asks: a confirmation, or a
// board's ID; a line that asks nothing possible is a warning.
void TakeOperatorLine(const std::string& typed, const std::optional<IdPattern>& pattern,
                      StationRun& run, RunDisplay& display) {
    const OperatorLine line = ParseOperatorLine(typed, run.Devices().size(), pattern);
    switch (line.kind) {
        case OperatorLineKind::ConfirmAll:
            run.Confirm();
            break;
        case OperatorLineKind::ConfirmSlot:
            run.Confirm(line.slot);
            break;
        case OperatorLineKind::IdForSlot:
            run.NameBoard(line.slot, line.id);
            break;
        case OperatorLineKind::IdForNextFreeSlot:
            if (!run.NameNextFreeBoard(line.id)) {
                display.Warn("No slot takes the board ID " + line.id +
                             ": each has one, or is writing; give it as N:ID");
            }
            break;
        case OperatorLineKind::Refused: {
            // An ID refused for a slot is told on that slot's line, after
            // the scan as it came, so that the operator sees which one it
            // was; a scan that is no printable text is not shown again.
            const std::string scanned(TrimmedLine(typed));
            std::string unprintable;
            const std::string shown =
                CheckRowText("", scanned, &unprintable) ? scanned + ": " : std::string();
            display.Warn(shown + line.reason + "; scan it again",
                         line.slotNamed ? std::optional(line.slot) : std::nullopt);
            break;
        }
    }
}

// Runs the station until a stop, taking the operator's lines meanwhile and
// telling `display` whenever the number of results waiting for the line's
// database changes. How it ended.
StationTotals RunUntilStopped(StationRun& run, RunDisplay& display,
                              const std::string& boardIdPattern) {
    const std::vector<WriteObserver*> observers = display.Observers(run);
    InstallStopHandlers();
    std::string patternProblem;  // checked where the pattern was given
    std::optional<IdPattern> pattern;
    if (IdPattern read;
        !boardIdPattern.empty() && ParseBoardIdPattern(boardIdPattern, &read, &patternProblem)) {
        pattern = std::move(read);
    }
    // Lines that wait on the input already (IDs scanned, or piped in, before
    // the station started) name the boards before any slot wakes one.
    const std::shared_ptr<OperatorLines> operatorLines = StartOperatorReader();
    operatorLines->AwaitCaughtUp(kWaitingLinesGuard);
    for (const std::string& line : operatorLines->Take()) {
        TakeOperatorLine(line, pattern, run, display);
    }
    WrittenBoards writtenBoards;
    StationTotals totals;
    int waitingTold = 0;
    DriveWhile([&] { totals = run.RunStation(observers, writtenBoards); },
               [&] {
                   if (StopWasRequested()) run.Stop();
                   for (const std::string& line : operatorLines->Take()) {
                       TakeOperatorLine(line, pattern, run, display);
                   }
                   if (const std::optional<int> waiting = run.ResultsWaitingForServer();
                       waiting && *waiting != waitingTold) {
                       display.TellWaiting(*waiting);
                       waitingTold = *waiting;
                   }
                   display.Redraw();
               });
    display.Redraw();
    return totals;
}

}  // namespace

ExitCode RunStationCommand(const StationSetUp& setUp, const std::string& boardIdPattern,
                           const FrontChoice& front) {
    const std::unique_ptr<RunDisplay> display = StationDisplay(setUp, front);
    // The record's warnings and "log.txt"'s go through the display, so that
    // the live lines are drawn again below them rather than over them.
    StationRun run(setUp, StationRun::Names::Slots,
                   [&display](const std::string& warning) { display->Warn(warning); });
    if (const std::optional<ExitCode> refused = display->TellSetUp(run)) return *refused;
    const StationTotals totals = RunUntilStopped(run, *display, boardIdPattern);
    display->End({});
    TellUnwrittenRows(run.UnwrittenRows());
    return totals.writeCutShort ? kExitInterrupted : kExitCompleted;
}

ExitCode WriteStationProfile(const std::string& profilePath, const StationSetUp& setUp,
                             const std::string& boardIdPattern,
                             std::optional<double> settleSeconds) {
    // Every image is read, in order, for the SHA-256 the profile holds.
    std::vector<PreparedImage> prepared;
    for (const ImageToWrite& image : setUp.images) {
        prepared.push_back(PrepareImageFile(image.path));
        if (prepared.back().refusal) {
            PrintWarning(prepared.back().message);
            return ExitCodeFor(*prepared.back().refusal);
        }
    }
    // Paths as the profile's reader takes them: relative to its folder.
    const std::filesystem::path folder =
        std::filesystem::absolute(PathOf(profilePath)).parent_path().lexically_normal();
    const auto besideProfile = [&folder](const std::string& path) {
        if (path.empty()) return path;
        const std::filesystem::path relative =
            std::filesystem::absolute(PathOf(path)).lexically_normal().lexically_relative(folder);
        return relative.empty() ? path : GenericUtf8Of(relative);
    };
    std::vector<ProfileImage> images;
    for (std::size_t i = 0; i < setUp.images.size(); ++i) {
        images.push_back({besideProfile(setUp.images[i].path), prepared[i].sha256});
    }
    const StationProfile profile{.images = std::move(images),
                                 .ports = setUp.slotTexts,
                                 .record = besideProfile(setUp.recordPath),
                                 .settleSeconds = settleSeconds,
                                 .boardIdPattern = boardIdPattern,
                                 .requireBoardId = setUp.naming.requireBoardId,
                                 .onResult = setUp.hook ? setUp.hook->Text() : std::string(),
                                 .station = setUp.stationName,
                                 .journal = besideProfile(setUp.journalPath),
                                 .server = setUp.server};
    const std::string text = StationProfileText(profile);
    // A profile that --profile would refuse, or read otherwise than meant,
    // is not written: its reader checks it now rather than at the line.
    std::string problem;
    StationProfile readBack;
    const bool read = ParseStationProfile(text, profilePath, &readBack, &problem);
    if (!read || readBack != profile) {
        ConsoleOutput::PrintLine(
            stderr, (read ? profilePath + ": a path or a port is not UTF-8 text, which a "
                                          "profile cannot hold"
                          : problem) +
                        "; the profile is not written");
        return kExitUsage;
    }
    std::ofstream file(PathOf(profilePath), std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        ConsoleOutput::PrintLine(
            stderr, profilePath + ": the profile could not be written: " + std::strerror(errno));
        return kExitUsage;
    }
    return kExitCompleted;
}

namespace {

constexpr char kStationExamples[] =
    "Examples:\n"
    "  kxb710 station -p usb:1-2 -p usb:1-3 --record line.csv dsp.k7d\n"
    "  kxb710 station -p usb:1-2 -p usb:1-3 --write-profile line.toml dsp.k7d\n"
    "  kxb710 station -p usb:1-2 --sha256 HEX1 --sha256 HEX2 dsp-3.2.k7d fpga-1.4.k7f\n"
    "  kxb710 station --profile line.toml --operator ann\n\n";

struct StationOptions {
    StationSetUp setUp;                   // as the options give it, before a profile
    ImageArguments images;                // made into the set-up's images before a profile
    std::string boardIdPattern;           // empty: a profile's, or any ID
    std::string profilePath;              // set: slots, image, checksum and record come from it
    std::string writeProfilePath;         // set: write a profile instead of running
    std::optional<double> settleSeconds;  // unset: a profile's, or the station's own
    HookOptions hook;                     // made into the set-up's hook before the run
    FrontChoice front;
};

// Each key of a profile, by the station's option (or argument) for the same
// setting.
constexpr std::pair<const char*, const char*> kProfileKeyOptions[] = {
    {"image", "FILE"},
    {"sha256", "--sha256"},
    {"ports", "--port"},
    {"record", "--record"},
    {"settle", "--settle"},
    {"board_id_pattern", "--board-id-pattern"},
    {"require_board_id", "--require-board-id"},
    {"on_result", "--on-result"},
    {"station", "--station-name"},
    {"journal", "--journal"},
    {"server", "--server"},
};

// False, with the refusal printed, when `station` was given an option for a
// key that `profile` sets.
bool TakesNothingTheProfileFixes(const CLI::App& station, const StationProfile& profile) {
    for (const auto& [key, option] : kProfileKeyOptions) {
        if (station.get_option(option)->count() == 0) continue;
        const std::string given = std::string_view(option) == "FILE" ? "the image FILE" : option;
        if (std::string refusal; !ProfileLeavesOpen(profile, key, given, &refusal)) {
            std::fprintf(stderr, "%s\n", refusal.c_str());
            return false;
        }
    }
    return true;
}

int RunStation(StationOptions& options, const CLI::App& station) {
    StationSetUp& setUp = options.setUp;
    options.front.liveLines = isatty(STDERR_FILENO) != 0;
    if (options.settleSeconds) setUp.stationTimings.settle = SettleTime(*options.settleSeconds);
    if (!options.hook.Make(options.hook.command, Utf8Of(std::filesystem::current_path()),
                           &setUp.hook)) {
        return kExitUsage;
    }
    // A profile fixes the images; an image or a checksum given beside it is
    // refused below.
    std::string failure;
    if (options.profilePath.empty() && !TakeImages(options.images, &setUp.images, &failure)) {
        std::fprintf(stderr, "station: %s\n", failure.c_str());
        return kExitUsage;
    }
    const bool slotsAndImage = !setUp.slotTexts.empty() && !setUp.images.empty();
    if (!options.writeProfilePath.empty() && slotsAndImage) {
        return WriteStationProfile(options.writeProfilePath, setUp, options.boardIdPattern,
                                   options.settleSeconds);
    }
    if (!options.profilePath.empty()) {
        std::string problem;
        StationProfile profile;
        if (!ReadStationProfile(options.profilePath, &profile, &problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return kExitUsage;
        }
        if (!TakesNothingTheProfileFixes(station, profile)) return kExitUsage;
        // What the profile sets; the command line has given the rest.
        ApplyStationProfile(profile, &setUp);
        if (ProfileSets(profile, "board_id_pattern")) {
            options.boardIdPattern = profile.boardIdPattern;
        }
        // The profile's command, its program beside the profile.
        const std::string profileFolder =
            Utf8Of(std::filesystem::absolute(PathOf(options.profilePath)).parent_path());
        if (ProfileSets(profile, "on_result") &&
            !options.hook.Make(profile.onResult, profileFolder, &setUp.hook)) {
            return kExitUsage;
        }
    } else if (!slotsAndImage) {
        std::fprintf(stderr,
                     "station: give --port for every slot and the image FILE, or --profile\n");
        return kExitUsage;
    }
    return RunStationCommand(setUp, options.boardIdPattern, options.front);
}

}  // namespace

AddedCommand AddStationCommand(CLI::App& app) {
    const auto options = std::make_shared<StationOptions>();
    StationSetUp& setUp = options->setUp;
    CLI::App* station = app.add_subcommand(
        "station",
        "Write the images into every board put into one of the slots, one after another in the "
        "order given (the board updates itself between them), until Ctrl-C; Enter confirms the "
        "next board in every slot whose written board is still in");
    station->footer(Footer(kStationExamples, kStationExitCodeHelp));
    // One value each: the image FILE is optional (a profile may give it), so
    // CLI11 would take it for another slot.
    AddPortOption(station, setUp.slotTexts,
                  "A slot: a port as write takes it, e.g. a path under "
                  "/dev/serial/by-path/ (it may be absent), or usb:SOCKET, the USB "
                  "socket of whichever adapter is plugged in there, as `kxb710 ports` "
                  "shows it. Repeat it for every slot");
    AddTimeoutOptions(station, setUp.timings);
    AddSettleOption(station, options->settleSeconds,
                    "The time a board that passed updates itself and must keep its power; the "
                    "slot wakes nothing meanwhile");
    AddAdvancedMilliseconds(station, "--debounce", setUp.stationTimings.debounce,
                            "How long a written board's port must be missing before the board "
                            "counts as gone",
                            0);
    AddAdvancedMilliseconds(station, "--look-again", setUp.stationTimings.lookAgain,
                            "How often an empty slot, or one whose written board is still in, "
                            "is looked at again",
                            1);
    AddAdvancedMilliseconds(station, "--record-lock-wait", setUp.stationTimings.recordLockWait,
                            "The longest a record row waits for another program's lock on the "
                            "record before it is kept to be written later",
                            0);
    AddRecordOption(station, setUp.recordPath);
    CLI::Option* sha256 = AddSha256Option(
        station, options->images,
        "Write only an image file with this SHA-256 (as sha256sum prints it, either case); any "
        "other is refused before any slot is touched, with exit code 4. Give it once per image, "
        "in the same order");
    AddOperatorOption(station, setUp.naming.operatorName);
    AddStationNameOption(station, setUp.stationName);
    AddHookOptions(station, options->hook);
    station
        ->add_option("--board-id-pattern", options->boardIdPattern,
                     "A regular expression (ECMAScript) every scanned board ID must match as a "
                     "whole; a scan that does not is refused on its slot's line")
        ->type_name("REGEX")
        ->check(CLI::Validator(
            [](std::string& value) {
                IdPattern pattern;
                std::string problem;
                return ParseBoardIdPattern(value, &pattern, &problem) ? std::string() : problem;
            },
            "", "REGEX"));
    station->add_flag("--require-board-id", setUp.naming.requireBoardId,
                      "A slot wakes no board until the operator has scanned or typed its ID");
    AddFrontOptions(station, options->front);
    AddJournalOption(station, setUp.journalPath);
    AddServerOption(station, setUp.server);
    station->add_flag("--rewrite", setUp.rewrite,
                      "Write a board that passed before with this image without asking the "
                      "operator");
    AddImageArguments(station, options->images);
    station
        ->add_option("--profile", options->profilePath,
                     "A station profile (TOML): image, sha256 (or a [[image]] table of file and "
                     "sha256 per image, in order), ports, record, settle, "
                     "board_id_pattern, require_board_id, on_result, station, journal and server, "
                     "relative paths beside the profile. The profile fixes what it sets: an "
                     "option for a key it sets is refused (exit code 2); what it leaves out "
                     "may be given")
        ->type_name("PROFILE.toml");
    station
        ->add_option("--write-profile", options->writeProfilePath,
                     "Write a station profile of every setting a profile holds that is given "
                     "here (slots, images, record, settle, board ID pattern, required board ID, "
                     "command after each result, station name, journal and server; paths "
                     "relative to the profile's folder), with each image's SHA-256 filled in, "
                     "and exit")
        ->type_name("PROFILE.toml")
        ->excludes("--profile")
        ->excludes(sha256);
    return {station, [options, station] { return RunStation(*options, *station); }};
}
