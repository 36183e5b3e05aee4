// The few operations the loader needs from the line to its device. An open
// serial port provides them; tests hand the loader a scripted device instead.
#pragma once

#include <cstdint>
#include <optional>

enum class ComWaitResult {
    InputWaiting,  // at least one byte can be read at once
    TimedOut,      // nothing arrived within the wait
    LineLost,      // the device is gone (unplugged adapter, hang-up)
    NotOpen,       // the port table only: out of range or not open
};

class SerialLink {
  public:
    virtual ~SerialLink() = default;

    // Bytes written, bounded by the line's write time-out.
    virtual int Write(const void* data, int count) = 0;
    // One byte, or nullopt when none came within the read time-out.
    virtual std::optional<std::uint8_t> ReadByte() = 0;
    // Received bytes that can be read at once.
    virtual int BytesWaiting() = 0;
    // Returns as soon as a byte is waiting, the line is lost, or `ms` passed
    // (never NotOpen).
    virtual ComWaitResult WaitForInput(std::uint32_t ms) = 0;
    // True once the device has disappeared; stays true.
    virtual bool LineLost() = 0;
};
