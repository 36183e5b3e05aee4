// The device model in memory, behind the link the loader is handed, on a
// virtual clock: time moves only as the run spends it (each call on the link,
// each byte on the wire, each sleep and wait), so a run takes microseconds of
// real time and always goes the same way.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "device_model.h"
#include "loader_protocol.h"
#include "serial_link.h"

// Microseconds; the loader reads whole milliseconds of it.
class VirtualClock {
  public:
    explicit VirtualClock(std::uint64_t startUs = 0) : nowUs_(startUs) {}
    std::uint64_t NowUs() const { return nowUs_; }
    DeviceTime Now() const { return std::chrono::microseconds(nowUs_); }
    void Advance(std::uint64_t us) { nowUs_ += us; }
    void AdvanceTo(std::uint64_t us) { nowUs_ = std::max(nowUs_, us); }
    // Makes the run read and spend this clock.
    void Drive(LoaderTimings& timings);

  private:
    std::uint64_t nowUs_;
};

class ScriptedDevice final : public SerialLink {
  public:
    // Wire time of one byte at 115200 baud, and what any call on the link costs.
    static constexpr std::uint64_t kByteUs = 87;
    static constexpr std::uint64_t kCallUs = 10;
    // A flood sends faster than the writer can take bytes.
    static constexpr std::uint64_t kFloodByteUs = 4;

    // A line opened to a board as `board` left its last session, or to a new one.
    ScriptedDevice(VirtualClock& clock, SimOptions options, SimBoard board = {});

    int Write(const void* data, int count) override;
    std::optional<std::uint8_t> ReadByte() override;
    int BytesWaiting() override;
    ComWaitResult WaitForInput(std::uint32_t ms) override;
    bool LineLost() override;

    const SimRecord& Record() const { return model_.Record(); }
    const SimBoard& Board() const { return model_.Board(); }

  private:
    // Brings the line up to the clock: the device's due bytes and its flood
    // arrive, a due hang-up takes the line and whatever it still held.
    void Settle();
    int Waiting() const { return static_cast<int>(arrived_.size()) + floodWaiting_; }

    VirtualClock& clock_;
    DeviceModel model_;
    std::deque<SimOutput> arrived_;             // sent by the device, not yet read
    std::optional<std::uint64_t> floodNextUs_;  // when the flood's next byte arrives
    int floodWaiting_ = 0;
};
