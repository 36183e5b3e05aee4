// Linux has no COMn names, so port numbers stand for device families in
// fixed blocks of 32:
//     1..32   /dev/ttyS0..31     built-in and PCI UARTs
//    33..64   /dev/ttyUSB0..31   USB serial adapters (FTDI, CP210x, CH34x, PL2303)
//    65..96   /dev/ttyACM0..31   USB CDC-ACM devices
//    97..128  /dev/ttyAMA0..31   ARM PL011 UARTs (Raspberry Pi and the like)
//   129..160  /dev/rfcomm0..31   Bluetooth serial links
//   161..256  no device: these slots hold devices opened by path
//             (ComOpenPath), e.g. /dev/pts/3; ComOpen on them gives 3.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "serial_port.h"

std::string LinuxDevicePathForPort(int port);

// 0 unless `path` is exactly the name of a numbered device.
int LinuxPortForDevicePath(const std::string& path);

// The serial devices that sysfs below `sysfsRoot` knows (class/tty/*/device),
// leaving out the placeholder UART ports that have no hardware behind them.
std::vector<SerialPortInfo> ListSerialPortsIn(const std::filesystem::path& sysfsRoot);
