#include "listed_port.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

// The form in which two names of one device are equal.
std::string DeviceKey(const std::string& path) {
#ifdef _WIN32
    constexpr std::string_view kDevicePrefix = R"(\\.\)";
    std::string key = path.starts_with(kDevicePrefix) ? path.substr(kDevicePrefix.size()) : path;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
#else
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    return error ? path : device.string();
#endif
}

}  // namespace

std::optional<SerialPortInfo> FindListedPort(const std::vector<SerialPortInfo>& ports,
                                             const std::string& devicePath) {
    const std::string key = DeviceKey(devicePath);
    const auto found = std::find_if(ports.begin(), ports.end(), [&key](const SerialPortInfo& port) {
        return DeviceKey(port.path) == key;
    });
    if (found == ports.end()) return std::nullopt;
    return *found;
}
