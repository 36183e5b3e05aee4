// Port n is the Windows device COMn, reached through "\\.\COMn" (the only
// form that also works above COM9). A user may type a COM name or any device
// path beginning "\\.\" in place of a number.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <tuple>

#include "serial_device.h"
#include "serial_port.h"

namespace {

constexpr std::string_view kDevicePrefix = R"(\\.\)";
constexpr std::string_view kComName = "COM";
// Windows numbers COM ports up to 255 or so; three digits cover every name a
// driver hands out, and longer texts are not names.
constexpr std::size_t kMaxComDigits = 3;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// The n of "COMn" (any case, no leading zero, n >= 1); 0 when `name` is not
// such a name.
int ComNumber(std::string_view name) {
    if (!StartsWithNoCase(name, kComName)) return 0;
    const std::string_view digits = name.substr(kComName.size());
    if (digits.empty() || digits.size() > kMaxComDigits || digits[0] == '0') return 0;
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string ComPath(int number) {
    return std::string(kDevicePrefix) + "COM" + std::to_string(number);
}

// "\Device\Serial0" -> "Serial0": the kernel device the driver made, which
// names the driver (VCP, Silabser, USBSER...).
std::string DriverDeviceName(const std::string& kernelName) {
    const auto slash = kernelName.find_last_of('\\');
    return slash == std::string::npos ? kernelName : kernelName.substr(slash + 1);
}

}  // namespace

std::string DevicePathForPort(int port) {
    if (port < 1 || port > kComPortCount) return {};
    return ComPath(port);
}

int PortForDevicePath(const std::string& path) {
    std::string_view name = path;
    if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
    const int number = ComNumber(name);
    return number <= kComPortCount ? number : 0;
}

std::string DevicePathFromText(const std::string& text) {
    const std::string_view typed = Trimmed(text);
    if (typed.starts_with(kDevicePrefix) && typed.size() > kDevicePrefix.size()) {
        return std::string(typed);
    }
    const int number = ComNumber(typed);
    return number != 0 ? ComPath(number) : std::string();
}

// The ports Windows knows are listed under HARDWARE\DEVICEMAP\SERIALCOMM, one
// value per port: kernel device name = "COMn". Numbered ports come first.
std::vector<SerialPortInfo> ComListPorts() {
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, R"(HARDWARE\DEVICEMAP\SERIALCOMM)", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        char kernelName[256];
        DWORD kernelNameSize = sizeof kernelName;
        char comName[64];
        DWORD comNameSize = sizeof comName - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, kernelName, &kernelNameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(comName), &comNameSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        comName[comNameSize] = '\0';  // registry strings need not end in one
        SerialPortInfo info;
        info.path = std::string(kDevicePrefix) + comName;
        info.portNumber = PortForDevicePath(info.path);
        info.description = DriverDeviceName(kernelName);
        ports.push_back(info);
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return std::make_tuple(a.portNumber == 0, a.portNumber, a.path) <
               std::make_tuple(b.portNumber == 0, b.portNumber, b.path);
    });
    return ports;
}
