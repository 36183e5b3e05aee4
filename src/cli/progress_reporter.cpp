/*
 * Turns write events into either one terminal line that is redrawn in place or a log of plain
 * lines. Each event first stores its figures and then draws or prints from them, so the live text
 * can be asked for at any moment, also by an owner that passes no output and draws the text
 * itself. Nothing here locks: an owner that shares a reporter between threads has to order the
 * calls.
 */
#include "progress_reporter.h"

#include <cmath>

#include "decimal_text.h"
#include "event_words.h"
#include "messages.h"
#include "status_display.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

std::string PhaseLabel(LoaderPhase phase) { return EnglishLine(PhaseText(phase)); }

// A longer text is cut to 159 characters. Strings go in as c_str(), since the values pass through
// C's variable arguments.
std::string Format(const char* format, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

ProgressReporter::ProgressReporter(std::FILE* out, bool live, std::string prefix)
    : out_(out), live_(live), prefix_(std::move(prefix)) {}

void ProgressReporter::OnEvent(const WriteEvent& event) {
    switch (event.kind) {
        case WriteEvent::Kind::Phase:
            PhaseChanged(event.phase);
            break;
        case WriteEvent::Kind::BlockAcknowledged:
            BlockAcknowledged(event.block, event.blockCount);
            break;
        case WriteEvent::Kind::QuietRemaining:
            QuietRemaining(event.quietLeftMs);
            break;
        case WriteEvent::Kind::Tick:
            if (live_) Draw(false);
            break;
        default:
            break;
    }
}

void ProgressReporter::PhaseChanged(LoaderPhase phase) {
    phase_ = phase;
    phaseStart_ = Clock::now();
    if (live_) {
        // Forced, since a phase that begins within 100 ms of the last draw would otherwise stay
        // unseen until a later event.
        Draw(true);
        if (phase == LoaderPhase::Done) FinishLine();
    } else {
        PrintLine(PhaseLabel(phase));
    }
}

void ProgressReporter::BlockAcknowledged(int block, int blockCount) {
    blocksDone_ = block;
    blockCount_ = blockCount;
    if (live_) {
        // The last block passes the throttle, so that the bar ends full.
        Draw(block == blockCount);
        return;
    }
    // Whole tenths, rounded down: of 50 blocks, block 4 gives 0 and prints nothing, block 5 gives
    // 1 and prints. lastTenth_ is not set back afterwards, so a reporter serves one write.
    const int tenth = block * 10 / blockCount;
    if (tenth > lastTenth_) {
        lastTenth_ = tenth;
        PrintLine("Writing " + BlocksText());
    }
}

void ProgressReporter::QuietRemaining(std::uint32_t ms) {
    quietLeftMs_ = ms;
    if (live_) Draw(false);
}

void ProgressReporter::FinishLine() {
    if (!lineOpen_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    lineOpen_ = false;
}

void ProgressReporter::Draw(bool force) {
    // Leaves lineOpen_ false as well, so FinishLine does not touch a null output either.
    if (out_ == nullptr) return;
    const Clock::time_point now = Clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    // Back to the start of the line, then clear what the last draw left.
    std::fprintf(out_, "\r%s\x1b[K", LiveText().c_str());
    std::fflush(out_);
    lineOpen_ = true;
}

std::string ProgressReporter::LiveText() const {
    const double phaseSeconds = std::chrono::duration<double>(Clock::now() - phaseStart_).count();
    switch (phase_) {
        case LoaderPhase::Blocks: {
            if (blockCount_ == 0) return "Writing";
            // 10 of 40 blocks give 10 * 24 / 40 = 6 marks and 18 dashes. The blocks done must not
            // exceed the total, or the number of dashes turns negative.
            const int filled = blocksDone_ * kBarWidth / blockCount_;
            const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
            const double bytesPerSecond = blocksDone_ * double(kBlockSize) / phaseSeconds;
            const double secondsLeft = WriteSecondsLeft(phaseSeconds, blocksDone_, blockCount_);
            return Format("Writing [%s] %s  %s KiB/s  ETA %s", bar.c_str(), BlocksText().c_str(),
                          DecimalText(bytesPerSecond / 1024, 1).c_str(),
                          MinutesSecondsText(std::lround(secondsLeft)).c_str());
        }
        case LoaderPhase::Quiet:
            if (!quietLeftMs_) return PhaseLabel(phase_);
            return Format("%s, %s left", PhaseLabel(phase_).c_str(),
                          MinutesSecondsText(QuietSecondsLeft(*quietLeftMs_)).c_str());
        case LoaderPhase::Done:
            return PhaseLabel(phase_);
        default:
            return Format("%s... %s", PhaseLabel(phase_).c_str(),
                          MinutesSecondsText(std::lround(phaseSeconds)).c_str());
    }
}

std::string ProgressReporter::BlocksText() const {
    // Needs a blockCount_ above 0: LiveText returns before this at 0, and BlockAcknowledged has
    // already divided by it.
    return Format("%s%%  %d/%d blocks",
                  DecimalText(100.0 * blocksDone_ / blockCount_, 1, 5).c_str(), blocksDone_,
                  blockCount_);
}

void ProgressReporter::PrintLine(const std::string& text) {
    if (out_ == nullptr) return;
    std::fprintf(out_, "%s%s\n", prefix_.c_str(), text.c_str());
    std::fflush(out_);
}
