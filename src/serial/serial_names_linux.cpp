/*
 * Maps Linux tty paths to port numbers and back, and lists the serial ports that sysfs shows. Both
 * directions of the mapping rest on the same family table and block size, so they stay inverse to
 * each other. The listing resolves each tty's device link, drops entries without a device and
 * placeholder UARTs, describes the rest from sysfs attributes and sorts them. Missing attributes
 * become empty texts rather than errors.
 */
#include "serial_names_linux.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "serial_device.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFamilySize = 32;
// A family's position fixes its block of numbers, so reordering or inserting entries renumbers
// existing ports.
constexpr std::array<std::string_view, 5> kFamilies = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM",
                                                       "/dev/ttyAMA", "/dev/rfcomm"};

// "12" -> 12; nullopt unless the text is a plain decimal number of at most
// two digits without leading zeros.
std::optional<int> ParseIndex(std::string_view digits) {
    // Refusing leading zeros keeps one spelling per number, and the length limit keeps std::stoi
    // within range.
    if (digits.empty() || digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(std::string(digits));
}

// The first line without its newline; empty when the file is missing or unreadable.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    return value;
}

// The USB device (the folder with idVendor) that an interface or tty sits on.
fs::path FindUsbDevice(fs::path dir, const fs::path& sysfsRoot) {
    std::error_code error;
    // Climbs towards the root. The comparison works only if both paths are canonical, and
    // has_relative_path ends the climb at "/", which is its own parent.
    for (; dir.has_relative_path() && dir != sysfsRoot; dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", error)) return dir;
    }
    return {};
}

// Serial cores register ttyS0..N whether or not a UART answers; those report
// type 0 (unknown port).
bool IsPlaceholderUart(const fs::path& ttyDir) {
    std::error_code error;
    return fs::exists(ttyDir / "type", error) && ReadAttribute(ttyDir / "type") == "0";
}

// From Linux 6.5 a serial-base controller and port stand between the tty and
// the device that carries the UART; that device's driver names it.
fs::path CarrierDevice(fs::path dir) {
    std::error_code error;
    // A missing link yields an empty path, which also ends the loop.
    while (fs::read_symlink(dir / "subsystem", error).filename() == "serial-base") {
        dir = dir.parent_path();
    }
    return dir;
}

SerialPortInfo DescribeTty(const fs::path& ttyDir, const fs::path& deviceDir,
                           const fs::path& sysfsRoot) {
    SerialPortInfo info;
    info.path = "/dev/" + ttyDir.filename().string();
    info.portNumber = LinuxPortForDevicePath(info.path);
    if (const fs::path usb = FindUsbDevice(deviceDir, sysfsRoot); !usb.empty()) {
        const std::string manufacturer = ReadAttribute(usb / "manufacturer");
        const std::string product = ReadAttribute(usb / "product");
        // The space goes in only when both names are present.
        info.description = manufacturer.empty() || product.empty() ? manufacturer + product
                                                                   : manufacturer + " " + product;
        info.usbId = ReadAttribute(usb / "idVendor") + ":" + ReadAttribute(usb / "idProduct");
        info.serialNumber = ReadAttribute(usb / "serial");
        info.usbLocation = usb.filename().string();
    } else {
        std::error_code error;
        info.description =
            fs::read_symlink(CarrierDevice(deviceDir) / "driver", error).filename().string();
    }
    return info;
}

}  // namespace

std::string LinuxDevicePathForPort(int port) {
    if (port < 1) return {};
    // Port 36 gives (36 - 1) / 32 = 1 and 35 % 32 = 3, hence /dev/ttyUSB3; port 161 gives family
    // 5, past the table.
    const auto family = static_cast<std::size_t>((port - 1) / kFamilySize);
    if (family >= kFamilies.size()) return {};
    return std::string(kFamilies[family]) + std::to_string((port - 1) % kFamilySize);
}

int LinuxPortForDevicePath(const std::string& path) {
    for (std::size_t family = 0; family < kFamilies.size(); ++family) {
        const std::string_view prefix = kFamilies[family];
        if (!path.starts_with(prefix)) continue;
        const std::optional<int> index = ParseIndex(std::string_view(path).substr(prefix.size()));
        // ParseIndex lets through up to 99, but an index of 32 or more would run into the next
        // family's block.
        if (index && *index < kFamilySize) {
            return static_cast<int>(family) * kFamilySize + *index + 1;
        }
    }
    return 0;
}

std::vector<SerialPortInfo> ListSerialPortsIn(const fs::path& sysfsRoot) {
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sysfsRoot / "class" / "tty", error)) {
        // Resolving the link gives the real device folder, whose parents can be climbed; a tty
        // without a device fails here and is skipped.
        const fs::path deviceDir = fs::canonical(entry.path() / "device", error);
        if (error || IsPlaceholderUart(entry.path())) continue;
        ports.push_back(DescribeTty(entry.path(), deviceDir, fs::canonical(sysfsRoot, error)));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        // False sorts before true, so numbered ports come first and those numbered 0 follow by
        // path.
        return std::make_tuple(a.portNumber == 0, a.portNumber, a.path) <
               std::make_tuple(b.portNumber == 0, b.portNumber, b.path);
    });
    return ports;
}

std::string DevicePathForPort(int port) { return LinuxDevicePathForPort(port); }

int PortForDevicePath(const std::string& path) { return LinuxPortForDevicePath(path); }

// Only an absolute path counts, with surrounding blanks cut: " /dev/ttyS0 " gives "/dev/ttyS0",
// "COM3" gives an empty text.
std::string DevicePathFromText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '/') return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<SerialPortInfo> ComListPorts() { return ListSerialPortsIn("/sys"); }
