// One open serial device: its line settings, its time-outs and the traffic
// history of its line. The numbered port table (serial_port.h) keeps these in
// its slots; the loader talks to one through the SerialLink it provides.
// A port is driven by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "line_state.h"
#include "serial_link.h"
#include "traffic_history.h"

class SerialDevice;

// How SerialPort::Open gets its device: OpenSerialDevice (serial_device.h)
// unless a test puts a device that misbehaves in its place. Replaced only
// while no port is being opened; an empty opener restores the system's.
using SerialDeviceOpener =
    std::function<std::unique_ptr<SerialDevice>(const std::string& path, std::string* failure)>;
void ReplaceSerialDeviceOpener(SerialDeviceOpener opener);

class SerialPort final : public SerialLink {
  public:
    // Opens `path` shared with nobody, with driver queues of 4096 bytes,
    // COM_SETTING_OPEN, a read time-out of 1000 ms and the write time-out, and
    // starts the send history of `history` over. nullptr when the system
    // refuses, with its reason in `*failure`.
    static std::unique_ptr<SerialPort> Open(const std::string& path, TrafficHistory& history,
                                            std::string* failure);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // False when the system failed to close the device; it may be tried again.
    bool Close();
    // Applies a packed settings word (line_state.h); false when the device
    // refuses the new line state, which then is not kept.
    bool ApplySettings(std::uint32_t word);
    // Interval and total read time-out = ms (multiplier 0).
    bool SetReadTimeout(std::uint32_t ms);
    // Write total time-out 1000 ms (multiplier 0).
    bool SetWriteTimeout();
    // The line state and time-outs the device holds now; nullopt when it
    // cannot tell.
    std::optional<LineState> CurrentLineState();
    std::optional<Timeouts> CurrentTimeouts();
    // Bytes read, bounded by the read time-outs; recorded in the history.
    int Read(void* buffer, int count);

    int Write(const void* data, int count) override;
    std::optional<std::uint8_t> ReadByte() override;
    int BytesWaiting() override;
    ComWaitResult WaitForInput(std::uint32_t ms) override;
    bool LineLost() override;

    const std::string& Path() const { return path_; }
    TrafficHistory& History() { return history_; }

  private:
    SerialPort(std::unique_ptr<SerialDevice> device, std::string path, TrafficHistory& history);
    template <typename Change>
    bool ChangeTimeouts(Change change);

    std::unique_ptr<SerialDevice> device_;
    std::string path_;
    TrafficHistory& history_;
};
