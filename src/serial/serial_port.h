// Numbered access to serial ports (port 1..256), the way the write command
// talks to the device. Every function checks the port number first and
// returns a small integer code; nothing is ever shown to the user. Each slot
// of the table owns the port object (port.h) of its open device and the
// traffic history of its line. Several threads may open and close ports at
// once; each port is driven by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial_link.h"

class SerialPort;
class TrafficHistory;

// Packed line settings: in every field the code 0 leaves that part unchanged.
// See line_state.h for the field layout.
inline constexpr std::uint32_t COM_SETTING_OPEN = 0x2A225117;    // 9600 8N1, DTR/RTS on, no flow
inline constexpr std::uint32_t COM_SETTING_LOADER = 0x2011511D;  // 115200 8N1, DTR/RTS off

inline constexpr int kComPortCount = 256;

// 0 opened; 1 out of range; 2 already open (first handle kept); 3 the OS refused.
int ComOpen(int port);
// 0 closed; 1 out of range or not open; 2 the OS failed to close (slot stays open).
int ComClose(int port);
void ComCloseAll();
// 0 applied; 1 out of range or not open; 2 the OS rejected the new line state.
int ComSetting(int port, std::uint32_t word);
// Interval and total read time-out = ms (multiplier 0). 0 / 1 / 2 as above.
int ComSetReadTimeout(int port, std::uint32_t ms);
// Write total time-out 1000 ms (multiplier 0). 0 / 1 / 2 as above.
int ComSetWriteTimeout(int port);
// Received bytes waiting; 0 when out of range, not open or the query fails.
int ComBytesWaiting(int port);
// Bytes read (bounded by the read time-outs); 0 when out of range or not open.
int ComRead(int port, void* buffer, int count);
// Bytes written (bounded by the write time-out); the transfer is recorded in the
// traffic history even when the port is not usable.
int ComWrite(int port, const void* data, int count);

// --- Beyond the classic set -------------------------------------------------

// The port object of an open port; nullptr when out of range or not open. It
// stays usable by its holder after its slot was closed: the device then
// closes when the last holder lets go of it.
std::shared_ptr<SerialPort> ComPort(int port);

// The traffic history of port `port` (1..256), open or not: it lives as long
// as the process. Out of range: an empty history of the calling thread's own.
TrafficHistory& ComTrafficHistory(int port);

// Blocks until a byte is waiting, the line is lost, or `ms` have passed.
ComWaitResult ComWaitInput(int port, std::uint32_t ms);

// True once any call on this open port has seen the device disappear. Cleared
// when the port is closed. Lets callers tell "nothing yet" from "gone".
bool ComLineLost(int port);

// The latency timer, in milliseconds, of the USB serial adapter behind an open
// port, where the system keeps one that only the user can change (the FTDI
// driver's setting on Windows; Linux asks for low latency on open instead).
// nullopt when there is none or the port is not open.
std::optional<std::uint32_t> ComLatencyTimer(int port);

// Why the most recent ComOpen or ComOpenPath of this thread that failed did,
// for the user: the device and the system's reason ("/dev/ttyUSB0: Permission
// denied").
std::string ComOpenFailure();

// One open, with everything its caller needs: ComOpen's result code (plus 4
// from ComOpenPath), the port number (0 when none was taken) and, when it
// failed, why.
struct ComOpening {
    int result = 0;
    int port = 0;
    std::string failure;
};
ComOpening ComOpenNumber(int port);
ComOpening ComOpenDevice(const std::string& path);

// The device that port number `port` stands for on this system (Windows:
// "\\.\COMn"; Linux: the fixed mapping in serial_names_linux.h), or the path
// an open slot was opened by. Empty when out of range or when the number has
// no device here.
std::string ComDevicePath(int port);

// Opens a device by its path (e.g. "/dev/ttyUSB0", "/dev/pts/3", "COM7").
// A path that is the mapped device of a port number opens that number; any
// other path takes the highest closed slot, which then stands for that path
// until it is closed. `*port` receives the number (0 with result 4). Results
// as ComOpen, plus 4 = every slot is in use. A device that is open already,
// here or in another program, under a path without a number gives 3.
int ComOpenPath(const std::string& path, int* port);

// The form in which two names of one device are equal: through symbolic links
// (/dev/serial/by-path/...) also while the device is absent, and on Windows
// "com7", "COM7" and "\\.\COM7" alike.
std::string SameDeviceKey(const std::string& path);

// `text` with its ASCII letters in upper case: for the names Windows compares
// without case (COM names, device instance IDs, USB location paths).
std::string AsciiUpper(std::string text);

// The name a user types for a device: "COM7" for "\\.\COM7" on Windows, the
// path itself elsewhere.
std::string TypedDeviceName(const std::string& path);

// Resolves what a user typed in a port box: a device path, a Windows name
// like "COM7" / "\\.\COM12" (on Windows), or else the atoi() of the text.
// Returns true with `*path` set when the text names a device path; false with
// `*number` = atoi(text) otherwise.
bool ComParsePortText(const std::string& text, int* number, std::string* path);

// A serial device present on this system.
struct SerialPortInfo {
    int portNumber = 0;        // 0: no number stands for it (open it by path)
    std::string path;          // "/dev/ttyUSB0", "\\.\COM7"
    std::string description;   // USB: manufacturer and product; else the driver
    std::string usbId;         // "0403:6001"; empty when not a USB device
    std::string serialNumber;  // USB serial number; may be empty
    // The USB socket the adapter is plugged into, the same whichever adapter
    // is: "1-2" (its sysfs name) on Linux, a location path such as
    // "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)" on Windows. Empty when
    // not USB or not known.
    std::string usbLocation;

    bool operator==(const SerialPortInfo&) const = default;
};

// The serial devices present, numbered ones first in number order.
std::vector<SerialPortInfo> ComListPorts();

// What a user recognises an adapter by: "FTDI FT232R USB UART [0403:6001]
// serial A50285BI"; the driver's name for a port that is not USB.
std::string AdapterDescription(const SerialPortInfo& port);
