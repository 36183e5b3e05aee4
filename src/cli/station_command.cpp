#include "station_command.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "attempt_record.h"
#include "board_ids.h"
#include "console_front.h"
#include "console_output.h"
#include "decimal_text.h"
#include "device_write.h"
#include "event_words.h"
#include "json_front.h"
#include "messages.h"
#include "operator_input.h"
#include "progress_reporter.h"
#include "station_profile.h"
#include "station_run.h"
#include "stop_request.h"
#include "utf8_path.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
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
                const bool first = state_ == SlotState::Settling && settleLeft_ == kNotSettling;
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
                const EndedAttempt& attempt = *event.ended;
                ++(BoardPassed(attempt) ? passed_ : failed_);
                lastBoard_ = std::string(BoardPassed(attempt) ? "PASS" : "FAIL") + " (" +
                             OutcomeName(attempt.outcome) + "): " + EnglishLine(attempt.message);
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
    // The slot's state in words; between two images, the settle's own text.
    std::string StateText() const {
        if (state_ == SlotState::Settling && !settleText_.empty()) return settleText_;
        return SlotStateText(state_, settleLeft_);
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
        if (state == SlotState::Settling) settleLeft_ = kNotSettling;
        if (!output_.Live() && state != SlotState::Settling && state != SlotState::Writing) {
            ConsoleOutput::PrintLine(stderr, prefix_ + SlotStateText(state, settleLeft_));
        }
    }

    const std::string name_;
    const std::string prefix_;
    ConsoleOutput& output_;
    std::optional<SlotState> state_;  // none until the slot's first look
    static constexpr std::chrono::milliseconds kNotSettling{-1};
    std::chrono::milliseconds settleLeft_ = kNotSettling;
    std::string settleText_;  // between two images: what the board updates from; else empty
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

// A warning of the station's, or of one slot (its index).
using StationWarning = std::function<void(std::optional<std::size_t> slot, const std::string&)>;

// What one line typed or scanned at the station asks: a confirmation, or a
// board's ID; a line that asks nothing possible is a warning.
void TakeOperatorLine(const std::string& typed, const std::optional<IdPattern>& pattern,
                      StationRun& run, const StationWarning& warn) {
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
                warn(std::nullopt, "No slot takes the board ID " + line.id +
                                       ": each has one, or is writing; give it as N:ID");
            }
            break;
        case OperatorLineKind::Refused: {
            // An ID refused for a slot is told on that slot's line, after
            // the scan as it came, so that the operator sees which one it
            // was; a scan that is no printable text is not shown again.
            const std::string scanned(TrimmedLine(typed));
            const std::string shown = RowTextRefusal("", scanned) ? std::string() : scanned + ": ";
            warn(line.slotNamed ? std::optional(line.slot) : std::nullopt,
                 shown + line.reason + "; scan it again");
            break;
        }
    }
}

// Runs the station until a stop, taking the operator's lines meanwhile;
// `redraw` is called between looks at them, `tellWaiting` whenever the
// number of results waiting for the line's database changes. How it ended.
StationTotals RunUntilStopped(StationRun& run, const std::vector<WriteObserver*>& observers,
                              const std::string& boardIdPattern, const StationWarning& warn,
                              const std::function<void()>& redraw,
                              const std::function<void(int waiting)>& tellWaiting) {
    InstallStopHandlers();
    std::string patternProblem;  // checked where the pattern was given
    const std::optional<IdPattern> pattern =
        boardIdPattern.empty() ? std::nullopt : BoardIdPattern(boardIdPattern, &patternProblem);
    // Lines that wait on the input already (IDs scanned, or piped in, before
    // the station started) name the boards before any slot wakes one.
    const std::shared_ptr<OperatorLines> operatorLines = StartOperatorReader();
    operatorLines->AwaitCaughtUp(kWaitingLinesGuard);
    for (const std::string& line : operatorLines->Take()) {
        TakeOperatorLine(line, pattern, run, warn);
    }
    WrittenBoards writtenBoards;
    std::atomic<bool> stopped = false;
    StationTotals totals;
    std::thread running([&] {
        totals = run.RunStation(observers, writtenBoards);
        stopped = true;
    });
    int waitingTold = 0;
    while (!stopped) {
        if (StopWasRequested()) run.Stop();
        for (const std::string& line : operatorLines->Take()) {
            TakeOperatorLine(line, pattern, run, warn);
        }
        if (const int waiting = run.ResultsWaitingForServer();
            waiting >= 0 && waiting != waitingTold) {
            tellWaiting(waiting);
            waitingTold = waiting;
        }
        redraw();
        std::this_thread::sleep_for(kRedrawInterval);
    }
    running.join();
    redraw();
    return totals;
}

ExitCode ExitCodeOf(const StationTotals& totals) {
    return totals.writeCutShort ? kExitInterrupted : kExitCompleted;
}

StationSetUp SetUpOf(const StationCommand& command) {
    return {command.portTexts,   {{command.imagePath, command.expectedSha256}},  command.recordPath,
            command.timings,     command.stationTimings, command.naming,         command.hook,
            command.journalPath, command.server,         command.rewrite,        command.stationName};
}

// With --json: every slot's events, the station's warnings and its totals on
// standard output.
ExitCode RunStationAsJsonLines(const StationCommand& command) {
    JsonFront json;
    StationRun run(SetUpOf(command), StationRun::Names::Slots,
                   [&json](const std::string& text) { json.Warn(text); });
    if (const std::optional<ExitCode> refused = TellSetUpAsJson(run, json)) return *refused;
    const std::vector<WriteObserver*> displays =
        json.Displays(run.Devices(), true,
                      {{}, command.imagePath, run.Image().sha256, {}, command.naming.operatorName},
                      command.verbose);
    const StationTotals totals = RunUntilStopped(
        run, displays, command.boardIdPattern,
        [&](std::optional<std::size_t> slot, const std::string& text) {
            json.Warn(text, slot ? run.Devices()[*slot] : std::string());
        },
        [] {}, [&json](int waiting) { json.ResultsWaiting(waiting); });
    json.Totals();
    TellUnwrittenRows(run.UnwrittenRows());
    return ExitCodeOf(totals);
}

}  // namespace

ExitCode RunStationCommand(const StationCommand& command) {
    if (command.json) return RunStationAsJsonLines(command);
    ConsoleOutput output(command.liveProgress, command.verbose, true);
    // The record's warnings and "log.txt"'s go through the output, so that
    // the live lines are drawn again below them rather than over them.
    StationRun run(SetUpOf(command), StationRun::Names::Slots,
                   [&output](const std::string& warning) {
                       const std::lock_guard lock(output.Mutex());
                       output.Warn("", warning);
                   });
    if (const std::optional<ExitCode> refused = TellSetUp(run)) return *refused;

    const SlotConsoles consoles(NumberedSlots(run.Devices()), output, std::strlen("Total"));
    const StationTotals totals = RunUntilStopped(
        run, consoles.observers, command.boardIdPattern,
        [&](std::optional<std::size_t> slot, const std::string& text) {
            const std::lock_guard lock(output.Mutex());
            output.Warn(slot ? "[" + consoles.consoles[*slot]->Name() + "] " : "", text);
        },
        [&] {
            if (output.Live()) DrawLiveLines(output, consoles);
        },
        [&output](int waiting) {
            const std::lock_guard lock(output.Mutex());
            output.Warn("", EnglishLine(ResultsWaitingText(waiting)));
        });
    PrintTotals(output, consoles);
    TellUnwrittenRows(run.UnwrittenRows());
    return ExitCodeOf(totals);
}

ExitCode WriteStationProfile(const std::string& profilePath, const StationCommand& command,
                             std::optional<double> settleSeconds) {
    const PreparedImage image = PrepareImageFile(command.imagePath);
    if (image.refusal) {
        PrintWarning(image.message);
        return ExitCodeFor(*image.refusal);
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
    const StationProfile profile{besideProfile(command.imagePath),
                                 image.sha256,
                                 command.portTexts,
                                 besideProfile(command.recordPath),
                                 settleSeconds,
                                 command.boardIdPattern,
                                 command.naming.requireBoardId,
                                 command.hook ? command.hook->Text() : std::string(),
                                 command.stationName,
                                 besideProfile(command.journalPath),
                                 command.server};
    const std::string text = StationProfileText(profile);
    // A profile that --profile would refuse, or read otherwise than meant,
    // is not written: its reader checks it now rather than at the line.
    std::string problem;
    const std::optional<StationProfile> readBack = ParseStationProfile(text, profilePath, &problem);
    if (!readBack || *readBack != profile) {
        ConsoleOutput::PrintLine(
            stderr, (readBack ? profilePath + ": a path or a port is not UTF-8 text, which a "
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
