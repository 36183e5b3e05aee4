#include "serial_port.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "port.h"
#include "serial_device.h"
#include "traffic_history.h"

namespace {

struct PortSlot {
    std::shared_ptr<SerialPort> port;  // set while open
    bool opening = false;              // taken by an open under way outside the lock
    std::string openedPath;            // set when the slot was opened by path (ComOpenPath)
    TrafficHistory history;

    bool InUse() const { return port || opening; }
};

// Guards which slots are open and what they hold, and every slot's history
// while no port drives it. The port objects themselves are driven outside the
// lock, each by one thread; the system's open runs outside it too, so that a
// slow device holds up no other port.
std::mutex g_tableMutex;
std::array<PortSlot, kComPortCount> g_ports;
thread_local std::string t_openFailure;  // see ComOpenFailure

bool InRange(int port) { return port >= 1 && port <= kComPortCount; }

PortSlot& Slot(int port) { return g_ports[static_cast<std::size_t>(port - 1)]; }

ComOpening Failed(int result, int port, std::string why) { return {result, port, std::move(why)}; }

// The checks of ComOpenNumber, under the table's lock; on success the slot is
// taken for the open.
ComOpening TakeNumberLocked(int port) {
    if (!InRange(port)) {
        return Failed(1, port,
                      "port " + std::to_string(port) + " is not between 1 and " +
                          std::to_string(kComPortCount));
    }
    if (Slot(port).InUse()) {
        return Failed(2, port, "port " + std::to_string(port) + " is already open");
    }
    Slot(port).opening = true;
    return {0, port, {}};
}

// Opens the device of a slot taken for it, outside the table's lock; the slot
// is open or free again afterwards.
ComOpening OpenTakenSlot(int port, const std::string& path, const std::string& openedPath) {
    PortSlot& slot = Slot(port);
    std::string failure;
    // The slot is taken: no other thread touches its history meanwhile.
    std::unique_ptr<SerialPort> opened =
        path.empty() ? nullptr : SerialPort::Open(path, slot.history, &failure);
    const std::lock_guard lock(g_tableMutex);
    slot.opening = false;
    if (path.empty()) {
        return Failed(3, port, "port " + std::to_string(port) + " has no device on this system");
    }
    if (!opened) return Failed(3, port, path + ": " + failure);
    slot.port = std::move(opened);
    slot.openedPath = openedPath;
    return {0, port, {}};
}

// Keeps the reason for ComOpenFailure and returns the result code.
int Noted(const ComOpening& opening) {
    if (opening.result != 0) t_openFailure = opening.failure;
    return opening.result;
}

// Out-of-range numbers have no history of their own; each thread gets an
// empty one, so that nothing it does there reaches another.
TrafficHistory& NoPortHistory() {
    thread_local TrafficHistory history;
    history = TrafficHistory{};
    return history;
}

}  // namespace

ComOpening ComOpenNumber(int port) {
    {
        const std::lock_guard lock(g_tableMutex);
        if (ComOpening taken = TakeNumberLocked(port); taken.result != 0) return taken;
    }
    return OpenTakenSlot(port, DevicePathForPort(port), {});
}

ComOpening ComOpenDevice(const std::string& path) {
    if (const int mapped = PortForDevicePath(path); mapped != 0) return ComOpenNumber(mapped);
    int taken = 0;
    {
        const std::lock_guard lock(g_tableMutex);
        for (int candidate = kComPortCount; candidate >= 1 && taken == 0; --candidate) {
            if (!Slot(candidate).InUse()) taken = candidate;
        }
        if (taken == 0) return Failed(4, 0, "every port number is in use");
        Slot(taken).opening = true;
    }
    return OpenTakenSlot(taken, path, path);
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

TrafficHistory& ComTrafficHistory(int port) {
    return InRange(port) ? Slot(port).history : NoPortHistory();
}

int ComClose(int port) {
    if (!InRange(port)) return 1;
    const std::lock_guard lock(g_tableMutex);
    PortSlot& slot = Slot(port);
    if (!slot.port) return 1;
    // Another thread holds the port object (ComPort) and may be in the middle
    // of a read: the slot lets go of it, and the device closes when that
    // thread lets go too. Copies are made only under this lock, so none can
    // appear meanwhile.
    if (slot.port.use_count() == 1 && !slot.port->Close()) return 2;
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
    if (!InRange(port)) return 0;
    const std::lock_guard lock(g_tableMutex);
    // A port opened meanwhile records its own writes.
    if (!Slot(port).InUse()) Slot(port).history.RecordWrite(data, count);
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

std::string TypedDeviceName(const std::string& path) {
#ifdef _WIN32
    constexpr std::string_view kDevicePrefix = R"(\\.\)";
    if (path.starts_with(kDevicePrefix)) return path.substr(kDevicePrefix.size());
#endif
    return path;
}

std::string AsciiUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string SameDeviceKey(const std::string& path) {
#ifdef _WIN32
    return AsciiUpper(TypedDeviceName(path));
#else
    // Also for a path that is not there now: a slot that waits for its adapter.
    std::error_code error;
    const std::filesystem::path device = std::filesystem::weakly_canonical(path, error);
    return error ? path : device.string();
#endif
}

std::string AdapterDescription(const SerialPortInfo& port) {
    std::string description = port.description;
    if (!port.usbId.empty()) description += " [" + port.usbId + "]";
    if (!port.serialNumber.empty()) description += " serial " + port.serialNumber;
    return description;
}
