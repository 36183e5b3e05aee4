#include "serial_port.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "serial_device.h"
#include "traffic_history.h"

namespace {

constexpr std::uint32_t kDriverQueueSize = 4096;
constexpr std::uint32_t kOpenReadTimeoutMs = 1000;
constexpr std::uint32_t kWriteTimeoutMs = 1000;

struct PortSlot {
    std::unique_ptr<SerialDevice> handle;
    int open = 0;
    std::string openedPath;  // set when the slot was opened by path (ComOpenPath)
};

std::array<PortSlot, kComPortCount> g_ports;
std::string g_openFailure;  // see ComOpenFailure

// Notes why an open failed and returns its result code.
int OpenFailed(int result, std::string why) {
    g_openFailure = std::move(why);
    return result;
}

bool InRange(int port) { return port >= 1 && port <= kComPortCount; }

PortSlot& Slot(int port) { return g_ports[static_cast<std::size_t>(port - 1)]; }

// The device of an open port, or nullptr when the number is out of range or
// the port is not open.
SerialDevice* OpenDevice(int port) {
    if (!InRange(port) || !Slot(port).open) return nullptr;
    return Slot(port).handle.get();
}

std::uint32_t TransferSize(int count) { return static_cast<std::uint32_t>(std::max(count, 0)); }

// Reads a port's time-outs, lets `change` alter them and writes them back:
// 0 done, 1 out of range or not open, 2 the OS refused them.
template <typename Change>
int ChangeTimeouts(int port, Change change) {
    SerialDevice* device = OpenDevice(port);
    if (device == nullptr) return 1;
    Timeouts timeouts;
    device->GetTimeouts(&timeouts);
    change(timeouts);
    return device->SetTimeouts(timeouts) ? 0 : 2;
}

// The open procedure shared by ComOpen and ComOpenPath, after the port number
// and the slot have been checked.
int OpenSlot(int port, const std::string& path) {
    if (path.empty()) {
        return OpenFailed(3, "port " + std::to_string(port) + " has no device on this system");
    }
    std::string why;
    std::unique_ptr<SerialDevice> device = OpenSerialDevice(path, &why);
    if (!device) return OpenFailed(3, path + ": " + why);
    device->SetQueueSizes(kDriverQueueSize, kDriverQueueSize);
    PortSlot& slot = Slot(port);
    slot.handle = std::move(device);
    slot.open = 1;
    ComSetting(port, COM_SETTING_OPEN);
    ComSetReadTimeout(port, kOpenReadTimeoutMs);
    ComSetWriteTimeout(port);
    ClearSendHistory();
    return 0;
}

}  // namespace

int ComOpen(int port) {
    if (!InRange(port)) {
        return OpenFailed(1, "port " + std::to_string(port) + " is not between 1 and " +
                                 std::to_string(kComPortCount));
    }
    if (Slot(port).open) return OpenFailed(2, "port " + std::to_string(port) + " is already open");
    return OpenSlot(port, DevicePathForPort(port));
}

int ComOpenPath(const std::string& path, int* port) {
    if (const int mapped = PortForDevicePath(path); mapped != 0) {
        *port = mapped;
        return ComOpen(mapped);
    }
    *port = 0;
    for (int candidate = kComPortCount; candidate >= 1; --candidate) {
        if (Slot(candidate).open) continue;
        *port = candidate;
        const int result = OpenSlot(candidate, path);
        if (result == 0) Slot(candidate).openedPath = path;
        return result;
    }
    return OpenFailed(4, "every port number is in use");
}

std::string ComOpenFailure() { return g_openFailure; }

int ComClose(int port) {
    SerialDevice* device = OpenDevice(port);
    if (device == nullptr) return 1;
    if (!device->Close()) return 2;
    Slot(port) = PortSlot{};
    return 0;
}

void ComCloseAll() {
    for (int port = 1; port <= kComPortCount; ++port) {
        if (Slot(port).open) ComClose(port);
    }
}

int ComSetting(int port, std::uint32_t word) {
    SerialDevice* device = OpenDevice(port);
    if (device == nullptr) return 1;
    LineState state;
    device->GetLineState(&state);
    return device->SetLineState(ApplySettingsWord(state, word)) ? 0 : 2;
}

int ComSetReadTimeout(int port, std::uint32_t ms) {
    return ChangeTimeouts(port, [ms](Timeouts& timeouts) {
        timeouts.ReadIntervalTimeout = ms;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = ms;
    });
}

int ComSetWriteTimeout(int port) {
    return ChangeTimeouts(port, [](Timeouts& timeouts) {
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    });
}

int ComBytesWaiting(int port) {
    SerialDevice* device = OpenDevice(port);
    if (device == nullptr) return 0;
    const std::uint32_t waiting = device->BytesWaiting().value_or(0);
    return static_cast<int>(std::min<std::uint32_t>(waiting, std::numeric_limits<int>::max()));
}

int ComRead(int port, void* buffer, int count) {
    SerialDevice* device = OpenDevice(port);
    if (device == nullptr) return 0;
    const int got = static_cast<int>(device->Read(buffer, TransferSize(count)));
    RecordRead(buffer, got, count);
    return got;
}

int ComWrite(int port, const void* data, int count) {
    RecordWrite(data, count);
    SerialDevice* device = OpenDevice(port);
    if (device == nullptr) return 0;
    return static_cast<int>(device->Write(data, TransferSize(count)));
}

ComWaitResult ComWaitInput(int port, std::uint32_t ms) {
    SerialDevice* device = OpenDevice(port);
    if (device == nullptr) return ComWaitResult::NotOpen;
    return device->WaitForInput(ms);
}

bool ComLineLost(int port) {
    SerialDevice* device = OpenDevice(port);
    return device != nullptr && device->LineLost();
}

std::optional<std::uint32_t> ComLatencyTimer(int port) {
    if (OpenDevice(port) == nullptr) return std::nullopt;
    return AdapterLatencyTimerMs(ComDevicePath(port));
}

std::string ComDevicePath(int port) {
    if (!InRange(port)) return {};
    if (!Slot(port).openedPath.empty()) return Slot(port).openedPath;
    return DevicePathForPort(port);
}

bool ComParsePortText(const std::string& text, int* number, std::string* path) {
    *path = DevicePathFromText(text);
    if (!path->empty()) return true;
    *number = std::atoi(text.c_str());
    return false;
}
