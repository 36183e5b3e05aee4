// The platform layer under the port table: one open serial device. Each
// platform supplies what is declared here (Linux: serial_device_linux.cpp and
// serial_names_linux.cpp; Windows: serial_device_win32.cpp). The operations
// follow the Win32 serial calls one for one, so the port table's steps read
// the same on every system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "line_state.h"
#include "serial_port.h"

class SerialDevice {
  public:
    virtual ~SerialDevice() = default;
    SerialDevice() = default;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // SetupComm: driver queue sizes in bytes.
    virtual bool SetQueueSizes(std::uint32_t input, std::uint32_t output) = 0;
    // GetCommState / SetCommState. Set fails when the device cannot take the
    // state as a whole.
    virtual bool GetLineState(LineState* state) = 0;
    virtual bool SetLineState(const LineState& state) = 0;
    // GetCommTimeouts / SetCommTimeouts.
    virtual bool GetTimeouts(Timeouts* timeouts) = 0;
    virtual bool SetTimeouts(const Timeouts& timeouts) = 0;
    // ClearCommError: bytes in the input queue; nullopt when the query failed.
    // Also clears the device's error state where it keeps one.
    virtual std::optional<std::uint32_t> BytesWaiting() = 0;
    // ReadFile / WriteFile, bounded by the time-outs: the bytes moved.
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* data, std::uint32_t count) = 0;
    // Returns as soon as a byte is waiting, the line is lost, or `ms` passed
    // (never NotOpen).
    virtual ComWaitResult WaitForInput(std::uint32_t ms) = 0;
    // True once the device has disappeared (unplugged, hung up); stays true.
    virtual bool LineLost() = 0;
    // CloseHandle. After a failed close the device may be closed again.
    virtual bool Close() = 0;
};

// CreateFileW: opens the UTF-8 `path` for reading and writing, shared with nobody
// (a second opener is refused). nullptr when the OS refuses, with the reason
// in the system's words in `*failure`.
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, std::string* failure);

// The device that port number `port` (1..256) stands for; empty when the
// number has no device on this system.
std::string DevicePathForPort(int port);

// The port number whose device is `path`; 0 when no number maps to it.
int PortForDevicePath(const std::string& path);

// The device path that a user's text names ("/dev/ttyUSB0", "COM7"), or empty
// when the text is not a device name.
std::string DevicePathFromText(const std::string& text);

// The latency timer, in milliseconds, of the USB serial adapter behind the
// device `path`, where the system keeps one that only the user can change
// (Windows: the FTDI driver's setting); nullopt elsewhere.
std::optional<std::uint32_t> AdapterLatencyTimerMs(const std::string& path);

// The platform file also defines ComListPorts() of serial_port.h.
