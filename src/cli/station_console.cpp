#include "station_console.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console_front.h"
#include "console_output.h"
#include "event_words.h"
#include "messages.h"
#include "progress_reporter.h"

namespace {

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

}  // namespace

std::unique_ptr<RunDisplay> StationDisplay(const StationSetUp& setUp, const FrontChoice& front) {
    return ChosenDisplay<SlotsConsole>(setUp, true, front);
}
