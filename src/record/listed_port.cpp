/*
 * Finds a serial port by comparing SameDeviceKey results instead of the paths themselves; the
 * first match is returned as a copy.
 */
#include "listed_port.h"

#include <algorithm>

std::optional<SerialPortInfo> FindListedPort(const std::vector<SerialPortInfo>& ports,
                                             const std::string& devicePath) {
    const std::string key = SameDeviceKey(devicePath);
    const auto found = std::find_if(ports.begin(), ports.end(), [&key](const SerialPortInfo& port) {
        return SameDeviceKey(port.path) == key;
    });
    if (found == ports.end()) return std::nullopt;
    return *found;
}
