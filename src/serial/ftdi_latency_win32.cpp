/*
 * Looks up an FTDI adapter's latency timer in the registry, going two levels down from the FTDIBUS
 * key: device, then instance. AdapterLatencyTimerMs opens that key, derives the COM name from the
 * path and hands both to FtdiLatencyTimerMs. That function compares the PortName of each instance
 * until one matches, then reads the timer beside it.
 */
#include "ftdi_latency_win32.h"

#include <vector>

#include "serial_device.h"

namespace {

constexpr char kFtdiBusKey[] = R"(SYSTEM\CurrentControlSet\Enum\FTDIBUS)";

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    // A registry key name has at most 255 characters, so 256 leaves room for the terminating null.
    char name[256];
    for (DWORD index = 0;; ++index) {
        // The call overwrites `size` with the name's length, so it is set back to the full buffer
        // for each key.
        DWORD size = sizeof name;
        const LONG result =
            RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result == ERROR_SUCCESS) names.emplace_back(name, size);
    }
    return names;
}

// The instance keys of every device below the enumerator, as paths from it.
std::vector<std::string> InstancePaths(HKEY ftdiBus) {
    std::vector<std::string> paths;
    for (const std::string& device : SubkeyNames(ftdiBus)) {
        HKEY deviceKey = nullptr;
        if (RegOpenKeyExA(ftdiBus, device.c_str(), 0, KEY_READ, &deviceKey) != ERROR_SUCCESS) {
            continue;
        }
        for (const std::string& instance : SubkeyNames(deviceKey)) {
            paths.push_back(device + '\\' + instance);
        }
        RegCloseKey(deviceKey);
    }
    return paths;
}

}  // namespace

std::optional<std::uint32_t> FtdiLatencyTimerMs(HKEY ftdiBus, const std::string& comName) {
    for (const std::string& instance : InstancePaths(ftdiBus)) {
        const std::string parameters = instance + R"(\Device Parameters)";
        char portName[64];
        DWORD size = sizeof portName;
        // An instance without a readable PortName string is passed over like one with another
        // name.
        if (RegGetValueA(ftdiBus, parameters.c_str(), "PortName", RRF_RT_REG_SZ, nullptr, portName,
                         &size) != ERROR_SUCCESS ||
            _stricmp(portName, comName.c_str()) != 0) {
            continue;
        }
        DWORD latency = 0;
        size = sizeof latency;
        if (RegGetValueA(ftdiBus, parameters.c_str(), "LatencyTimer", RRF_RT_REG_DWORD, nullptr,
                         &latency, &size) != ERROR_SUCCESS) {
            // The name matched, so the search ends here even without a timer.
            return std::nullopt;
        }
        return latency;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> AdapterLatencyTimerMs(const std::string& path) {
    HKEY ftdiBus = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFtdiBusKey, 0, KEY_READ, &ftdiBus) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> latency = FtdiLatencyTimerMs(ftdiBus, TypedDeviceName(path));
    RegCloseKey(ftdiBus);
    return latency;
}
