/*
 * Opens a serial device, sets it up, and passes reads and writes through to it while recording the
 * traffic in the caller's history. Line settings and time-outs are changed by fetching the
 * device's current values, altering some fields and writing the whole set back. The history is
 * held by reference, so it must outlive the port.
 */
#include "port.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "serial_device.h"
#include "serial_port.h"

namespace {

constexpr std::uint32_t kDriverQueueSize = 4096;
constexpr std::uint32_t kOpenReadTimeoutMs = 1000;
constexpr std::uint32_t kWriteTimeoutMs = 1000;

// A negative count becomes 0; cast directly, -1 would ask for 4294967295 bytes.
std::uint32_t TransferSize(int count) { return static_cast<std::uint32_t>(std::max(count, 0)); }

SerialDeviceOpener g_openDevice;

}  // namespace

void ReplaceSerialDeviceOpener(SerialDeviceOpener opener) { g_openDevice = std::move(opener); }

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& path, TrafficHistory& history,
                                             std::string* failure) {
    std::unique_ptr<SerialDevice> device =
        g_openDevice ? g_openDevice(path, failure) : OpenSerialDevice(path, failure);
    if (!device) return nullptr;
    device->SetQueueSizes(kDriverQueueSize, kDriverQueueSize);
    std::unique_ptr<SerialPort> port(new SerialPort(std::move(device), path, history));
    port->ApplySettings(COM_SETTING_OPEN);
    port->SetReadTimeout(kOpenReadTimeoutMs);
    port->SetWriteTimeout();
    // Reached only once the device is open, so a refused open leaves the earlier history
    // untouched.
    history.ClearSendHistory();
    history.SetDevice(path);
    return port;
}

SerialPort::SerialPort(std::unique_ptr<SerialDevice> device, std::string path,
                       TrafficHistory& history)
    : device_(std::move(device)), path_(std::move(path)), history_(history) {}

// Defined here because port.h only forward-declares SerialDevice, and deleting it needs the
// complete type.
SerialPort::~SerialPort() = default;

bool SerialPort::Close() { return device_->Close(); }

bool SerialPort::ApplySettings(std::uint32_t word) {
    LineState state;
    device_->GetLineState(&state);
    return device_->SetLineState(ApplySettingsWord(state, word));
}

// Starting from the current values lets the read and write setters each keep the other's fields.
template <typename Change>
bool SerialPort::ChangeTimeouts(Change change) {
    Timeouts timeouts;
    device_->GetTimeouts(&timeouts);
    change(timeouts);
    return device_->SetTimeouts(timeouts);
}

bool SerialPort::SetReadTimeout(std::uint32_t ms) {
    return ChangeTimeouts([ms](Timeouts& timeouts) {
        // The total limit runs from the start of the read, so with 1000 a slow trickle of bytes
        // still ends after about a second. With 0 both limits are off and a read waits for its
        // full count.
        timeouts.ReadIntervalTimeout = ms;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = ms;
    });
}

bool SerialPort::SetWriteTimeout() {
    return ChangeTimeouts([](Timeouts& timeouts) {
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    });
}

std::optional<LineState> SerialPort::CurrentLineState() {
    LineState state;
    if (!device_->GetLineState(&state)) return std::nullopt;
    return state;
}

std::optional<Timeouts> SerialPort::CurrentTimeouts() {
    Timeouts timeouts;
    if (!device_->GetTimeouts(&timeouts)) return std::nullopt;
    return timeouts;
}

int SerialPort::BytesWaiting() {
    const std::uint32_t waiting = device_->BytesWaiting().value_or(0);
    // Capped before the cast, since a count above the int maximum would come out negative.
    return static_cast<int>(std::min<std::uint32_t>(waiting, std::numeric_limits<int>::max()));
}

int SerialPort::Read(void* buffer, int count) {
    const int got = static_cast<int>(device_->Read(buffer, TransferSize(count)));
    history_.RecordRead(buffer, got, count);
    return got;
}

std::optional<std::uint8_t> SerialPort::ReadByte() {
    std::uint8_t byte = 0;
    if (Read(&byte, 1) != 1) return std::nullopt;
    return byte;
}

int SerialPort::Write(const void* data, int count) {
    // Recorded before the transfer and with the requested count, so the history also holds bytes
    // that a timed-out write did not send.
    history_.RecordWrite(data, count);
    return static_cast<int>(device_->Write(data, TransferSize(count)));
}

ComWaitResult SerialPort::WaitForInput(std::uint32_t ms) { return device_->WaitForInput(ms); }

bool SerialPort::LineLost() { return device_->LineLost(); }
