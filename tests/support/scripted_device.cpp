#include "scripted_device.h"

namespace {

constexpr std::uint8_t kWakeUp = 0xF0;
constexpr std::uint8_t kGo = 'G';
constexpr std::uint8_t kAnswer = 0x01;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kFloodByte = 'U';
constexpr std::uint8_t kChatter = '.';
constexpr std::uint64_t kAnswerDelayUs = 200;

}  // namespace

void VirtualClock::Drive(LoaderTimings& timings) {
    timings.tickMs = [this] { return static_cast<std::uint32_t>(nowUs_ / 1000); };
    timings.sleepMs = [this](std::uint32_t ms) { Advance(ms * 1000ull); };
}

ScriptedDevice::ScriptedDevice(VirtualClock& clock, ScriptedBehaviour behaviour)
    : clock_(clock), behaviour_(std::move(behaviour)) {
    for (const std::uint8_t byte : behaviour_.staleBytes) Send(clock_.NowUs(), byte);
    if (behaviour_.flood == ScriptedFlood::BeforeRun) StartFlood();
}

int ScriptedDevice::Write(const void* data, int count) {
    clock_.Advance(kCallUs);
    Settle();
    if (record_.hungUp) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (int i = 0; i < count && !record_.hungUp; ++i) {
        clock_.Advance(kByteUs);
        Settle();
        Receive(bytes[i]);
    }
    return record_.hungUp ? 0 : count;
}

std::optional<std::uint8_t> ScriptedDevice::ReadByte() {
    clock_.Advance(kCallUs);
    Settle();
    if (Due() == 0) return std::nullopt;
    // Scripted bytes first: a flood's bytes are all alike.
    if (pending_.empty() || pending_.begin()->first > clock_.NowUs()) {
        --floodWaiting_;
        return kFloodByte;
    }
    const auto first = pending_.begin();
    const int sent = first->second;
    pending_.erase(first);
    if (sent & kThenHangUp) HangUp();
    return static_cast<std::uint8_t>(sent);
}

int ScriptedDevice::BytesWaiting() {
    clock_.Advance(kCallUs);
    Settle();
    return Due();
}

ComWaitResult ScriptedDevice::WaitForInput(std::uint32_t ms) {
    clock_.Advance(kCallUs);
    Settle();
    if (record_.hungUp) return ComWaitResult::LineLost;
    if (Due() > 0) return ComWaitResult::InputWaiting;
    const std::uint64_t limitUs = clock_.NowUs() + ms * 1000ull;
    std::optional<std::uint64_t> next = floodNextUs_;
    if (!pending_.empty() && (!next || pending_.begin()->first < *next)) {
        next = pending_.begin()->first;
    }
    if (!next || *next > limitUs) {
        clock_.AdvanceTo(limitUs);
        return ComWaitResult::TimedOut;
    }
    clock_.AdvanceTo(*next);
    Settle();
    return record_.hungUp ? ComWaitResult::LineLost : ComWaitResult::InputWaiting;
}

bool ScriptedDevice::LineLost() {
    Settle();
    return record_.hungUp;
}

void ScriptedDevice::Settle() {
    if (floodNextUs_ && *floodNextUs_ <= clock_.NowUs()) {
        const std::uint64_t arrived = (clock_.NowUs() - *floodNextUs_) / kFloodByteUs + 1;
        floodWaiting_ += static_cast<int>(arrived);
        *floodNextUs_ += arrived * kFloodByteUs;
    }
    for (auto it = pending_.begin(); it != pending_.end() && it->first <= clock_.NowUs(); ++it) {
        if (it->second == kHangUpMark) {
            HangUp();
            return;
        }
    }
}

int ScriptedDevice::Due() const {
    int due = floodWaiting_;
    for (auto it = pending_.begin(); it != pending_.end() && it->first <= clock_.NowUs(); ++it) {
        ++due;
    }
    return due;
}

// Whatever was still on its way is gone with the line.
void ScriptedDevice::HangUp() {
    record_.hungUp = true;
    pending_.clear();
    floodNextUs_.reset();
    floodWaiting_ = 0;
}

void ScriptedDevice::Receive(std::uint8_t byte) {
    ++record_.bytesReceived;
    switch (stage_) {
        case Stage::Waking:
            if (byte == kWakeUp) {
                ++record_.wakeUps;
                if (behaviour_.hangUp == ScriptedHangUp::AtFirstWakeUp) return HangUp();
                if (!answered_ && record_.wakeUps == behaviour_.answerAfterWakeUps) {
                    answered_ = true;
                    for (int i = 0; i < behaviour_.answerBytes; ++i) {
                        Send(clock_.NowUs() + kAnswerDelayUs, kAnswer);
                    }
                }
            } else if (byte == kGo && answered_) {
                stage_ = Stage::Erasing;
                if (behaviour_.hangUp == ScriptedHangUp::AtEraseStart) return HangUp();
                for (std::size_t i = 0; i < behaviour_.eraseNoise.size(); ++i) {
                    Send(clock_.NowUs() + 100 * (i + 1), behaviour_.eraseNoise[i]);
                }
                if (behaviour_.flood == ScriptedFlood::InsteadOfEraseEnd) {
                    StartFlood();
                } else if (behaviour_.eraseMs) {
                    SendAfterMs(*behaviour_.eraseMs, kGo);
                    stage_ = Stage::Header;
                }
            } else {
                ++record_.outOfTurnBytes;
            }
            return;
        case Stage::Header:
            record_.header.push_back(byte);
            if (record_.header.size() < 3) return;
            blockCount_ = record_.header[0] << 8 | record_.header[1];
            if (behaviour_.hangUp == ScriptedHangUp::AtHeader) return HangUp();
            if (behaviour_.flood == ScriptedFlood::InsteadOfHeaderAnswer) {
                StartFlood();
            } else if (behaviour_.headerAnswerMs) {
                SendAfterMs(*behaviour_.headerAnswerMs, kGo);
                stage_ = Stage::Blocks;
            }
            return;
        case Stage::Blocks:
            return ReceiveBlockByte(byte);
        case Stage::Finishing: {
            if (byte != kGo) {
                ++record_.outOfTurnBytes;
                return;
            }
            record_.finalGo = true;
            record_.finalGoAtUs = clock_.NowUs();
            stage_ = Stage::Finished;
            std::uint64_t at = record_.finalGoAtUs;
            for (const std::uint32_t gap : behaviour_.chatterGapsMs) {
                at += gap * 1000ull;
                Send(at, kChatter);
                record_.lastChatterAtUs = at;
            }
            if (behaviour_.hangUp == ScriptedHangUp::AfterFinalGo) Send(at + 2000, kHangUpMark);
            return;
        }
        case Stage::Erasing:
        case Stage::Finished:
            ++record_.outOfTurnBytes;
            return;
    }
}

void ScriptedDevice::ReceiveBlockByte(std::uint8_t byte) {
    record_.blockBytes.push_back(byte);
    if (record_.blockBytes.size() % kBlockSize != 0) return;
    const int block = record_.BlocksReceived();
    if (behaviour_.hangUp == ScriptedHangUp::AtBlock && block == behaviour_.hangUpBlock) {
        return HangUp();
    }
    if (block == blockCount_) stage_ = Stage::Finishing;
    if (block == behaviour_.stallAtBlock) return;
    const std::uint32_t delayMs = behaviour_.ackMs[block % behaviour_.ackMs.size()];
    const bool lastAckHangsUp =
        block == blockCount_ && behaviour_.hangUp == ScriptedHangUp::AfterLastAck;
    for (int i = 0; i < (behaviour_.doubleAck ? 2 : 1); ++i) {
        SendAfterMs(delayMs, lastAckHangsUp ? kAck | kThenHangUp : kAck);
        ++record_.acksSent;
    }
}
