#include "serial_port.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "port.h"
#include "serial_device.h"
#include "traffic_history.h"

namespace {

struct PortSlot {
    std::shared_ptr<SerialPort> port;  // set while open
    std::string openedPath;            // set when the slot was opened by path (ComOpenPath)
    TrafficHistory history;
};

// Guards which slots are open and what they hold. The port objects
// themselves are driven outside the lock, each by one thread.
std::mutex g_tableMutex;
std::array<PortSlot, kComPortCount> g_ports;
thread_local std::string t_openFailure;  // see ComOpenFailure

bool InRange(int port) { return port >= 1 && port <= kComPortCount; }

PortSlot& Slot(int port) { return g_ports[static_cast<std::size_t>(port - 1)]; }

ComOpening Failed(int result, int port, std::string why) { return {result, port, std::move(why)}; }

// The open procedure of ComOpenNumber and ComOpenDevice, under the table's
// lock, after the port number and the slot have been checked.
ComOpening OpenSlot(int port, const std::string& path) {
    if (path.empty()) {
        return Failed(3, port, "port " + std::to_string(port) + " has no device on this system");
    }
    std::string why;
    PortSlot& slot = Slot(port);
    std::unique_ptr<SerialPort> opened = SerialPort::Open(path, slot.history, &why);
    if (!opened) return Failed(3, port, path + ": " + why);
    slot.port = std::move(opened);
    return {0, port, {}};
}

ComOpening OpenNumberLocked(int port) {
    if (!InRange(port)) {
        return Failed(1, port,
                      "port " + std::to_string(port) + " is not between 1 and " +
                          std::to_string(kComPortCount));
    }
    if (Slot(port).port) {
        return Failed(2, port, "port " + std::to_string(port) + " is already open");
    }
    return OpenSlot(port, DevicePathForPort(port));
}

// Keeps the reason for ComOpenFailure and returns the result code.
int Noted(const ComOpening& opening) {
    if (opening.result != 0) t_openFailure = opening.failure;
    return opening.result;
}

}  // namespace

ComOpening ComOpenNumber(int port) {
    const std::lock_guard lock(g_tableMutex);
    return OpenNumberLocked(port);
}

ComOpening ComOpenDevice(const std::string& path) {
    const std::lock_guard lock(g_tableMutex);
    if (const int mapped = PortForDevicePath(path); mapped != 0) return OpenNumberLocked(mapped);
    for (int candidate = kComPortCount; candidate >= 1; --candidate) {
        if (Slot(candidate).port) continue;
        ComOpening opening = OpenSlot(candidate, path);
        if (opening.result == 0) Slot(candidate).openedPath = path;
        return opening;
    }
    return Failed(4, 0, "every port number is in use");
}

int ComOpen(int port) { return Noted(ComOpenNumber(port)); }

int ComOpenPath(const std::string& path, int* port) {
    const ComOpening opening = ComOpenDevice(path);
    *port = opening.port;
    return Noted(opening);
}

std::string ComOpenFailure() { return t_openFailure; }

std::shared_ptr<SerialPort> ComPort(int port) {
    if (!InRange(port)) return nullptr;
    const std::lock_guard lock(g_tableMutex);
    return Slot(port).port;
}

TrafficHistory& ComTrafficHistory(int port) { return Slot(port).history; }

int ComClose(int port) {
    if (!InRange(port)) return 1;
    const std::lock_guard lock(g_tableMutex);
    PortSlot& slot = Slot(port);
    if (!slot.port) return 1;
    if (!slot.port->Close()) return 2;
    slot.port.reset();
    slot.openedPath.clear();
    return 0;
}

void ComCloseAll() {
    for (int port = 1; port <= kComPortCount; ++port) ComClose(port);
}

int ComSetting(int port, std::uint32_t word) {
    const std::shared_ptr<SerialPort> open = ComPort(port);
    if (!open) return 1;
    return open->ApplySettings(word) ? 0 : 2;
}

int ComSetReadTimeout(int port, std::uint32_t ms) {
    const std::shared_ptr<SerialPort> open = ComPort(port);
    if (!open) return 1;
    return open->SetReadTimeout(ms) ? 0 : 2;
}

int ComSetWriteTimeout(int port) {
    const std::shared_ptr<SerialPort> open = ComPort(port);
    if (!open) return 1;
    return open->SetWriteTimeout() ? 0 : 2;
}

int ComBytesWaiting(int port) {
    const std::shared_ptr<SerialPort> open = ComPort(port);
    return open ? open->BytesWaiting() : 0;
}

int ComRead(int port, void* buffer, int count) {
    const std::shared_ptr<SerialPort> open = ComPort(port);
    return open ? open->Read(buffer, count) : 0;
}

int ComWrite(int port, const void* data, int count) {
    if (const std::shared_ptr<SerialPort> open = ComPort(port)) return open->Write(data, count);
    // Recorded also when the port is not usable; a number out of range has
    // no history to record in.
    if (InRange(port)) Slot(port).history.RecordWrite(data, count);
    return 0;
}

ComWaitResult ComWaitInput(int port, std::uint32_t ms) {
    const std::shared_ptr<SerialPort> open = ComPort(port);
    return open ? open->WaitForInput(ms) : ComWaitResult::NotOpen;
}

bool ComLineLost(int port) {
    const std::shared_ptr<SerialPort> open = ComPort(port);
    return open && open->LineLost();
}

std::optional<std::uint32_t> ComLatencyTimer(int port) {
    const std::shared_ptr<SerialPort> open = ComPort(port);
    if (!open) return std::nullopt;
    return AdapterLatencyTimerMs(open->Path());
}

std::string ComDevicePath(int port) {
    if (!InRange(port)) return {};
    {
        const std::lock_guard lock(g_tableMutex);
        if (!Slot(port).openedPath.empty()) return Slot(port).openedPath;
    }
    return DevicePathForPort(port);
}

bool ComParsePortText(const std::string& text, int* number, std::string* path) {
    *path = DevicePathFromText(text);
    if (!path->empty()) return true;
    *number = std::atoi(text.c_str());
    return false;
}
