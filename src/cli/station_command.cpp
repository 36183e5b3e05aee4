#include "station_command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "attempt_record.h"
#include "board_ids.h"
#include "commands.h"
#include "console_front.h"
#include "console_output.h"
#include "decimal_text.h"
#include "device_write.h"
#include "event_words.h"
#include "json_front.h"
#include "messages.h"
#include "operator_input.h"
#include "options.h"
#include "progress_reporter.h"
#include "station_profile.h"
#include "station_run.h"
#include "stop_request.h"
#include "utf8_path.h"

namespace {

// The longest a station waits to start for the lines already on its input.
constexpr auto kWaitingLinesGuard = std::chrono::milliseconds(1000);

// Nullopt: the slot has not looked at its port yet.
std::string SlotStateText(std::optional<SlotState> state, std::chrono::milliseconds settleLeft) {
    if (!state) return EnglishLine(kSlotLookingText);
    switch (*state) {
        case SlotState::Absent:
            return EnglishLine(kSlotAbsentText);
        case SlotState::Waiting:
            return EnglishLine(kSlotWaitingText);
        case SlotState::NoBoardAnswers:
            return EnglishLine(kSlotNoBoardAnswersText);
        case SlotState::Writing:
            return EnglishLine(PhaseText(LoaderPhase::Waking));
        case SlotState::Settling:
            return EnglishLine(BoardSettlingText(settleLeft));
        case SlotState::Done:
            return EnglishLine(kSlotTakeOutTypedText);
        case SlotState::NeedsBoardId:
            return EnglishLine(kSlotNeedsBoardIdTypedText);
        case SlotState::AlreadyWritten:
            return EnglishLine(kSlotAlreadyWrittenTypedText);
    }
    return "";
}

// One slot's line: its cycle, its current board's progress, its last board's
// outcome and its counts; elsewhere than on a terminal one line per event.
class SlotConsole final : public WriteObserver {
  public:
    SlotConsole(std::string name, ConsoleOutput& output)
        : name_(std::move(name)), prefix_("[" + name_ + "] "), output_(output) {}

    void OnEvent(const WriteEvent& event) override {
        const std::lock_guard lock(output_.Mutex());
        switch (event.kind) {
            case WriteEvent::Kind::Slot:
                SlotChanged(event.slotState);
                break;
            case WriteEvent::Kind::BoardNamed:
                boardId_ = event.text;
                if (!output_.Live() && !boardId_.empty()) {
                    ConsoleOutput::PrintLine(stderr, prefix_ + "board " + boardId_);
                }
                break;
            case WriteEvent::Kind::SettleRemaining: {
                // Its first time is told on a line of its own, then on the
                // live line only.
                const bool first = state_ == SlotState::Settling && !settleLeft_;
                settleLeft_ = event.settleLeft;
                settleText_ = event.step ? EnglishLine(event.text) : std::string();
                if (first && !output_.Live()) ConsoleOutput::PrintLine(stderr, prefix_ + StateText());
                break;
            }
            case WriteEvent::Kind::Warning:
                output_.Warn(prefix_, event.text);
                break;
            case WriteEvent::Kind::Diagnostic:
                if (state_ == SlotState::Writing && output_.Verbose())
                    diagnostics_->Add(event.text);
                break;
            case WriteEvent::Kind::Result: {
                // One image of several is no verdict on the board: its pass's
                // end is (OnSequenceEnded).
                const EndedAttempt& attempt = *event.ended;
                const SequenceStep& step = attempt.step;
                const std::string verdict =
                    step.steps > 1 ? "Image " + std::to_string(step.step) + " of " +
                                         std::to_string(step.steps) + " (" + step.imagePath + ")"
                                   : std::string(BoardPassed(attempt) ? "PASS" : "FAIL");
                lastBoard_ = verdict + " (" + OutcomeName(attempt.outcome) +
                             "): " + EnglishLine(attempt.message);
                wakingForNext_ = step.step < step.steps && BoardPassed(attempt)
                                     ? "Waking the board for image " +
                                           std::to_string(step.step + 1) + " of " +
                                           std::to_string(step.steps)
                                     : std::string();
                if (!output_.Live()) ConsoleOutput::PrintLine(stderr, prefix_ + lastBoard_);
                break;
            }
            case WriteEvent::Kind::Message:  // told with the result
                break;
            default:
                if (state_ == SlotState::Writing) progress_->OnEvent(event);
                break;
        }
    }

    void OnSequenceEnded(const SequenceEnd& end) override {
        const std::lock_guard lock(output_.Mutex());
        wakingForNext_.clear();
        ++(end.passed ? passed_ : failed_);
        if (end.steps == 1) return;  // told with its one result
        lastBoard_ = end.passed ? "PASS: all " + std::to_string(end.steps) + " images written"
                                : "FAIL: " + lastBoard_;
        if (!output_.Live()) ConsoleOutput::PrintLine(stderr, prefix_ + lastBoard_);
    }

    const std::string& Name() const { return name_; }
    // Under the output's lock.
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }
    std::string LiveText() const {
        std::string text = state_ == SlotState::Writing && progress_
                               ? progress_->LiveText()
                               : StateText();
        if (state_ == SlotState::Settling || state_ == SlotState::Done) {
            text = lastBoard_ + "; " + text;
        }
        if (!boardId_.empty()) text = "board " + boardId_ + ": " + text;
        return text + "  [PASS " + std::to_string(passed_) + "  FAIL " + std::to_string(failed_) +
               "]";
    }

  private:
    // The slot's state in words; between two images, the settle's own text
    // and then the image the board is woken for.
    std::string StateText() const {
        if (state_ == SlotState::Settling && !settleText_.empty()) return settleText_;
        if (state_ == SlotState::Waiting && !wakingForNext_.empty()) return wakingForNext_;
        return SlotStateText(state_, settleLeft_.value_or(std::chrono::milliseconds{0}));
    }
    // Under the output's lock.
    void SlotChanged(SlotState state) {
        state_ = state;
        if (state == SlotState::Writing) {
            progress_.emplace(output_.Live() ? nullptr : stderr, output_.Live(), prefix_);
            diagnostics_.emplace(prefix_);
        }
        // Settling is told with its time, which comes next; writing with
        // its phases.
        if (state == SlotState::Settling) settleLeft_.reset();
        if (!output_.Live() && state != SlotState::Settling && state != SlotState::Writing) {
            ConsoleOutput::PrintLine(stderr, prefix_ + StateText());
        }
    }

    const std::string name_;
    const std::string prefix_;
    ConsoleOutput& output_;
    std::optional<SlotState> state_;  // none until the slot's first look
    // The settle's time left as last told; none since settling began until
    // its time is told.
    std::optional<std::chrono::milliseconds> settleLeft_;
    std::string settleText_;  // between two images: what the board updates from; else empty
    // Between two images, once settled: the image the board is woken for;
    // else empty.
    std::string wakingForNext_;
    std::optional<ProgressReporter> progress_;  // of the board being written
    std::optional<DiagnosticLines> diagnostics_;
    std::string lastBoard_;
    std::string boardId_;
    int passed_ = 0;
    int failed_ = 0;
};

using SlotConsoles = DeviceConsoles<SlotConsole>;

// The slots as the station's lines name them: the number that a scan's
// `N:ID` takes, then the slot as given ("1 /dev/serial/by-path/...").
std::vector<std::string> NumberedSlots(const std::vector<std::string>& slots) {
    std::vector<std::string> named;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        named.push_back(std::to_string(i + 1) + " " + slots[i]);
    }
    return named;
}

void PrintTotals(ConsoleOutput& output, const SlotConsoles& slots) {
    const std::lock_guard lock(output.Mutex());
    const int width = static_cast<int>(slots.nameWidth);
    int passed = 0;
    int failed = 0;
    std::fprintf(stderr, "\n%-*s  %6s  %6s\n", width, "Slot", "Passed", "Failed");
    for (const auto& console : slots.consoles) {
        std::fprintf(stderr, "%-*s  %6d  %6d\n", width, console->Name().c_str(), console->Passed(),
                     console->Failed());
        passed += console->Passed();
        failed += console->Failed();
    }
    std::fprintf(stderr, "%-*s  %6d  %6d\n", width, "Total", passed, failed);
    std::fflush(stderr);
}

// The slots' lines on the console, their totals at the end.
class SlotsConsole final : public RunDisplay {
  public:
    // Warnings go out at once, above the live lines, which last for hours.
    explicit SlotsConsole(const FrontChoice& front)
        : output_(front.liveLines, front.verbose, true) {}

    void Warn(const std::string& text, std::optional<std::size_t> slot) override {
        const std::lock_guard lock(output_.Mutex());
        output_.Warn(slot ? "[" + consoles_->consoles[*slot]->Name() + "] " : "", text);
    }

    std::optional<ExitCode> TellSetUp(const StationRun& run) override { return ::TellSetUp(run); }

    std::vector<WriteObserver*> Observers(const StationRun& run) override {
        consoles_.emplace(NumberedSlots(run.Devices()), output_, std::strlen("Total"));
        return consoles_->observers;
    }

    void Redraw() override {
        if (output_.Live()) DrawLiveLines(output_, *consoles_);
    }

    void TellWaiting(int waiting) override {
        const std::lock_guard lock(output_.Mutex());
        output_.Warn("", EnglishLine(ResultsWaitingText(waiting)));
    }

    void End(const std::vector<EndedAttempt>&) override { PrintTotals(output_, *consoles_); }

  private:
    ConsoleOutput output_;
    std::optional<SlotConsoles> consoles_;  // once the run has its slots
};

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
    const std::unique_ptr<RunDisplay> display = ChosenDisplay<SlotsConsole>(setUp, true, front);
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
