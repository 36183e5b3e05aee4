/*
 * Plays the loader's side of a write session as a state machine driven by timestamps passed in,
 * from waking through erase, header and blocks to the final 'G'. Receive judges each byte by the
 * current stage, counts it in record_ and queues the answers with Schedule; nothing goes out until
 * the driver collects it with TakeDue. The end of the erase takes effect only in TakeDue, so a
 * driver must take what is due before it passes on newer bytes. A hang-up empties the queue and
 * makes Receive ignore everything after it, while the board's images and update time remain for
 * the next session's model.
 */
#include "device_model.h"

#include <algorithm>
#include <string_view>

#include "sha256.h"

namespace {

constexpr std::uint8_t kWakeUp = 0xF0;
constexpr std::uint8_t kGo = 'G';
constexpr std::uint8_t kHeaderEnd = 0x04;
// The loader's replies are not examined by the writer; none of them is 'G',
// so that an extra one can never pass for a ready signal.
constexpr std::uint8_t kAnswer = 0xA5;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kChatter = 0x2E;
// Between the bytes of noise during the erase.
constexpr DeviceTime kNoiseGap = std::chrono::microseconds(100);
// From the final 'G' (and the chatter) to the line going away, for
// hangUpAfterFinalGo.
constexpr DeviceTime kRestartDelay = std::chrono::milliseconds(5);

}  // namespace

bool SimRecord::Matches(const FirmwareImage& padded) const {
    const std::size_t blocks = padded.size() / kBlockSize;
    // The block count goes high byte first: 300 blocks give 0x01, 0x2C, then the end byte.
    const std::vector<std::uint8_t> expectedHeader = {static_cast<std::uint8_t>(blocks >> 8),
                                                      static_cast<std::uint8_t>(blocks & 0xFF),
                                                      kHeaderEnd};
    return header == expectedHeader && blockBytes == padded && finalGo && outOfTurnBytes == 0;
}

std::optional<std::size_t> SimRecord::FirstDifference(const FirmwareImage& padded) const {
    // The four-iterator form stops at the shorter range, so blocks that run past the image report
    // the image's size as the offset.
    const auto [got, want] =
        std::mismatch(blockBytes.begin(), blockBytes.end(), padded.begin(), padded.end());
    if (got == blockBytes.end() && want == padded.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(got - blockBytes.begin());
}

DeviceModel::DeviceModel(SimOptions options, DeviceTime start, SimBoard board)
    : options_(std::move(options)), board_(std::move(board)) {
    // A session that never gets its final 'G' still reports the images of the sessions before it.
    record_.imagesHeld = board_.imagesHeld;
    if (options_.flood == SimFlood::BeforeRun) floodingSince_ = start;
}

void DeviceModel::Receive(std::uint8_t byte, DeviceTime now) {
    if (record_.hungUp) return;
    ++record_.bytesReceived;
    switch (stage_) {
        case Stage::Waking:
            if (byte == kWakeUp) {
                ++record_.wakeUps;
                if (options_.hangUp == SimHangUp::AtFirstWakeUp) return HangUp();
                if (Updating(now)) {
                    ++record_.wakeUpsWhileUpdating;
                    return;
                }
                // Wake-ups ignored during an update do not count: with answerAfterWakeUps 2 and
                // three ignored, the fifth is answered. answered_ keeps later ones from being
                // answered again.
                if (!answered_ && !options_.silent &&
                    record_.wakeUps - record_.wakeUpsWhileUpdating >= options_.answerAfterWakeUps) {
                    answered_ = true;
                    for (int i = 0; i < options_.answerBytes; ++i) Schedule(now, kAnswer);
                }
            } else if (byte == kGo && answered_) {
                stage_ = Stage::Erasing;
                if (options_.hangUp == SimHangUp::AtEraseStart) return HangUp();
                for (std::size_t i = 0; i < options_.eraseNoise.size(); ++i) {
                    Schedule(now + kNoiseGap * static_cast<int>(i + 1), options_.eraseNoise[i]);
                }
                // Only the EraseDone event leaves the Erasing stage, so with a flood or a stall
                // here every later byte counts as out of turn.
                if (options_.flood == SimFlood::InsteadOfEraseEnd) {
                    floodingSince_ = now;
                } else if (!options_.stallAtErase) {
                    Schedule(now + options_.eraseDelay, kGo, Event::EraseDone);
                }
            } else {
                ++record_.outOfTurnBytes;
            }
            return;
        case Stage::Erasing:
            ++record_.outOfTurnBytes;
            return;
        case Stage::Header:
            record_.header.push_back(byte);
            if (record_.header.size() < 3) return;
            // 0x01, 0x2C gives 300. The third byte is stored but not checked here; Matches
            // compares it. A count of zero skips the blocks and waits for the final 'G'.
            blockCount_ = record_.header[0] << 8 | record_.header[1];
            stage_ = blockCount_ > 0 ? Stage::Blocks : Stage::Finished;
            if (options_.hangUp == SimHangUp::AtHeader) return HangUp();
            if (options_.flood == SimFlood::InsteadOfHeaderAnswer) {
                floodingSince_ = now;
            } else if (!options_.stallAtHeader) {
                Schedule(now + options_.headerAnswerDelay, kGo);
            }
            return;
        case Stage::Blocks:
            return ReceiveBlockByte(byte, now);
        case Stage::Finished:
            // Counted apart from out-of-turn bytes, so they do not make Matches fail, and a second
            // 'G' cannot store the image twice.
            if (record_.finalGo) {
                ++record_.bytesAfterFinalGo;
            } else if (byte == kGo) {
                ReceiveFinalGo(now);
            } else {
                ++record_.outOfTurnBytes;
            }
            return;
    }
}

void DeviceModel::ReceiveBlockByte(std::uint8_t byte, DeviceTime now) {
    if (record_.blockBytes.size() % kBlockSize == 0) blockStartedAt_ = now;
    record_.blockBytes.push_back(byte);
    if (record_.blockBytes.size() % kBlockSize != 0) return;
    // Counts the block just completed, so it is 1-based and an option left at 0 never matches it.
    const int block = record_.BlocksReceived();
    const bool last = block == blockCount_;
    if (last) stage_ = Stage::Finished;
    if (block == options_.hangUpAfterBlock) return HangUp();
    // Later blocks go unacknowledged too, though their bytes are still recorded.
    if (options_.stallAtBlock > 0 && block >= options_.stallAtBlock) return;
    DeviceTime due = now;
    if (!options_.ackDelays.empty()) {
        // With three delays, block 1 uses index 1 and block 3 wraps to index 0.
        due += options_.ackDelays[static_cast<std::size_t>(block) % options_.ackDelays.size()];
    }
    // The block's bytes cannot have crossed the line faster than its wire time.
    if (options_.baud > 0) {
        // Ten bit times per byte, counted from the block's first byte: at 100000 baud each byte
        // takes 100 us. The later of the two moments wins; they are not added up.
        due = std::max(
            due, blockStartedAt_ + DeviceTime(kBlockSize * 10 * 1'000'000'000LL / options_.baud));
    }
    const bool thenHangUp = last && options_.hangUp == SimHangUp::AfterLastAck;
    for (int i = 0; i < (options_.doubleAck ? 2 : 1); ++i) {
        Schedule(due, kAck, Event::Ack, thenHangUp);
    }
}

// The last block came before the final 'G': the board holds the image now
// and starts its own update.
void DeviceModel::ReceiveFinalGo(DeviceTime now) {
    record_.finalGo = true;
    record_.finalGoAt = now;
    Sha256 digest;
    digest.Add(std::string_view(reinterpret_cast<const char*>(record_.blockBytes.data()),
                                record_.blockBytes.size()));
    board_.imagesHeld.push_back(digest.HexDigest());
    record_.imagesHeld = board_.imagesHeld;
    board_.updatingUntil = now + options_.updateTime;
    // Gaps add up: 10 ms and 20 ms put the chatter at 10 ms and 30 ms, and the hang-up at 35 ms.
    DeviceTime at = now;
    for (const std::chrono::milliseconds gap : options_.chatterGaps) {
        at += gap;
        Schedule(at, kChatter, Event::Chatter);
    }
    if (options_.hangUpAfterFinalGo) Schedule(at + kRestartDelay, 0, Event::HangUp);
}

void DeviceModel::Schedule(DeviceTime due, std::uint8_t byte, Event event, bool thenHangUp) {
    // A hang-up is not buffered data, so it keeps its own time and drops bytes still held back.
    if (options_.latencyTimer.count() > 0 && event != Event::HangUp) {
        // With a 16 ms timer, bytes due at 100 ms and 110 ms both leave at 116 ms; one due at 116
        // ms starts a new wait until 132 ms.
        if (due >= latencyTimerEnds_) latencyTimerEnds_ = due + options_.latencyTimer;
        due = latencyTimerEnds_;
    }
    // Equal times keep their insertion order in a multimap, so bytes released together leave in
    // the order they were scheduled.
    pending_.emplace(due, Pending{byte, event, thenHangUp});
}

std::optional<DeviceTime> DeviceModel::NextDue() const {
    if (pending_.empty()) return std::nullopt;
    return pending_.begin()->first;
}

std::vector<SimOutput> DeviceModel::TakeDue(DeviceTime now) {
    std::vector<SimOutput> due;
    while (!pending_.empty() && pending_.begin()->first <= now) {
        // Copied, because the erase below destroys the entry.
        const auto [at, pending] = *pending_.begin();
        pending_.erase(pending_.begin());
        switch (pending.event) {
            case Event::HangUp:
                HangUp();
                // Bytes collected before the hang-up are still handed over; its own placeholder
                // byte is not.
                return due;
            case Event::EraseDone:
                stage_ = Stage::Header;
                break;
            case Event::Ack:
                ++record_.acksSent;
                record_.ackLateness += now - at;
                break;
            case Event::Chatter:
                ++record_.chatterSent;
                // The due time, not `now`, so the driver's lateness does not distort it.
                record_.lastChatterAt = at;
                break;
            case Event::None:
                break;
        }
        due.push_back({pending.byte, pending.thenHangUp});
    }
    return due;
}

// Whatever was still on its way is gone with the line.
void DeviceModel::HangUp() {
    record_.hungUp = true;
    pending_.clear();
    floodingSince_.reset();
}
