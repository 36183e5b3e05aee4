// The FTDI driver for Windows keeps each adapter's latency timer (16 ms unless
// the user lowered it) among the device's registry parameters, next to the
// COM name it gave the adapter:
//   HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<device>\<instance>\Device Parameters
//     PortName     REG_SZ     "COM7"
//     LatencyTimer REG_DWORD  16
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

// The LatencyTimer of the adapter whose PortName is `comName` (any case) below
// `ftdiBus`, the key of the FTDIBUS enumerator; nullopt when no adapter has
// that name or its parameters hold no timer.
std::optional<std::uint32_t> FtdiLatencyTimerMs(HKEY ftdiBus, const std::string& comName);
