/*
 * Turns write events and progress figures into what a front displays, keeping no state, so each
 * result depends on its arguments alone.
 */
#include "status_display.h"

#include "messages.h"

StatusDisplay StatusDisplayFor(const WriteEvent& event) {
    switch (event.kind) {
        case WriteEvent::Kind::Phase:
            if (event.phase == LoaderPhase::Erasing) return {kStatusErase, std::nullopt};
            // Text stays unset, so the last write share remains beside the full bar.
            if (event.phase == LoaderPhase::Finishing) return {std::nullopt, 100};
            return {};
        case WriteEvent::Kind::BlockSent: {
            const double total = static_cast<double>(event.blockCount) * kBlockSize;
            const double sent = static_cast<double>(event.block) * kBlockSize;
            const double percent = 100.0 - (total - sent) / total * 100.0;
            return {StatusWriteText(percent), static_cast<int>(percent)};
        }
        default:
            return {};
    }
}

// Adding 999 rounds up: 1 ms gives 1, 1001 ms gives 2, and only 0 gives 0.
int QuietSecondsLeft(std::uint32_t ms) { return static_cast<int>((ms + 999) / 1000); }

double WriteSecondsLeft(double elapsedSeconds, int blocksDone, int blockCount) {
    // Also keeps the division below from dividing by zero. With 4 of 10 blocks done in 10 s, 2.5 s
    // each leaves 15 s.
    if (blocksDone <= 0) return 0;
    return elapsedSeconds / blocksDone * (blockCount - blocksDone);
}
