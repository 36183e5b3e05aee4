// Which of the listed serial ports a device path names, for the adapter's
// USB identity in the record and the summary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial_port.h"

// The entry of `ports` (as ComListPorts() gives them) for `devicePath`. A
// link to a device (/dev/serial/by-id/...) finds the device; on Windows the
// case of a COM name does not matter and "COM7" finds "\\.\COM7".
std::optional<SerialPortInfo> FindListedPort(const std::vector<SerialPortInfo>& ports,
                                             const std::string& devicePath);
