/*
 * Writing, reading, counting and waiting each charge the clock first, then settle the line at the
 * new time, and only then look at what has arrived. Settling queues the model's due output and
 * merely counts flood bytes. Once the model has hung up, settling empties both, so later reads
 * find nothing.
 */
#include "scripted_device.h"

void VirtualClock::Drive(LoaderTimings& timings) {
    timings.tickMs = [this] { return static_cast<std::uint32_t>(nowUs_ / 1000); };
    timings.sleepMs = [this](std::uint32_t ms) { Advance(ms * 1000ull); };
}

ScriptedDevice::ScriptedDevice(VirtualClock& clock, SimOptions options, SimBoard board)
    : clock_(clock), model_(std::move(options), clock.Now(), std::move(board)) {
    for (const std::uint8_t byte : model_.Options().staleBytes) arrived_.push_back({byte, false});
}

int ScriptedDevice::Write(const void* data, int count) {
    clock_.Advance(kCallUs);
    Settle();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (int i = 0; i < count && !model_.HungUp(); ++i) {
        clock_.Advance(kByteUs);
        // Settling before each byte lets a hang-up that falls due in mid-write stop the rest; the
        // call then returns 0, even if the model took some bytes.
        Settle();
        model_.Receive(bytes[i], clock_.Now());
    }
    return model_.HungUp() ? 0 : count;
}

std::optional<std::uint8_t> ScriptedDevice::ReadByte() {
    clock_.Advance(kCallUs);
    Settle();
    if (Waiting() == 0) return std::nullopt;
    // The device's own bytes first: a flood's bytes are all alike.
    if (arrived_.empty()) {
        --floodWaiting_;
        return kSimFloodByte;
    }
    const SimOutput output = arrived_.front();
    arrived_.pop_front();
    // The marked byte is still delivered, as it was copied out first; whatever was queued behind
    // it is lost.
    if (output.thenHangUp) {
        model_.HangUp();
        Settle();
    }
    return output.byte;
}

int ScriptedDevice::BytesWaiting() {
    clock_.Advance(kCallUs);
    Settle();
    return Waiting();
}

ComWaitResult ScriptedDevice::WaitForInput(std::uint32_t ms) {
    clock_.Advance(kCallUs);
    Settle();
    if (model_.HungUp()) return ComWaitResult::LineLost;
    if (Waiting() > 0) return ComWaitResult::InputWaiting;
    const std::uint64_t limitUs = clock_.NowUs() + ms * 1000ull;
    std::optional<std::uint64_t> next = floodNextUs_;
    if (const std::optional<DeviceTime> due = model_.NextDue()) {
        // Rounded up, because a clock stopped a fraction of a microsecond early would find nothing
        // due after the jump below.
        const auto dueUs =
            static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::microseconds>(*due).count());
        if (!next || dueUs < *next) next = dueUs;
    }
    // Something due exactly at the limit still counts as arrived.
    if (!next || *next > limitUs) {
        clock_.AdvanceTo(limitUs);
        return ComWaitResult::TimedOut;
    }
    clock_.AdvanceTo(*next);
    Settle();
    return model_.HungUp() ? ComWaitResult::LineLost : ComWaitResult::InputWaiting;
}

bool ScriptedDevice::LineLost() {
    Settle();
    return model_.HungUp();
}

void ScriptedDevice::Settle() {
    for (const SimOutput output : model_.TakeDue(clock_.Now())) arrived_.push_back(output);
    if (model_.HungUp()) {
        arrived_.clear();
        floodNextUs_.reset();
        floodWaiting_ = 0;
        return;
    }
    if (!floodNextUs_ && model_.FloodingSince()) {
        floodNextUs_ = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(*model_.FloodingSince()).count());
    }
    if (floodNextUs_ && *floodNextUs_ <= clock_.NowUs()) {
        // The byte due at the start counts too: next at 100, now 109 gives 9 / 4 + 1 = 3 bytes
        // (100, 104, 108), and the next is due at 112.
        const std::uint64_t arrived = (clock_.NowUs() - *floodNextUs_) / kFloodByteUs + 1;
        floodWaiting_ += static_cast<int>(arrived);
        *floodNextUs_ += arrived * kFloodByteUs;
    }
}
