#include "usb_instance_id.h"

#include <cctype>
#include <vector>

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find_first_of(separators);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The four hex digits of "VID_0403" after `key` ("VID_"), in lower case;
// empty when `part` is no such field.
std::string HexField(std::string_view part, std::string_view key) {
    constexpr std::size_t kDigits = 4;
    if (part.size() != key.size() + kDigits || !EqualNoCase(part.substr(0, key.size()), key)) {
        return {};
    }
    std::string digits;
    for (const char c : part.substr(key.size())) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

// Windows makes up an instance ID with '&' in it for a device that reports
// no serial number (or one it cannot use).
bool IsSerialNumber(std::string_view text) {
    return !text.empty() && text.find('&') == std::string_view::npos;
}

}  // namespace

std::optional<UsbInstanceId> ParseUsbInstanceId(std::string_view instanceId) {
    const std::vector<std::string_view> levels = Split(instanceId, "\\");
    if (levels.size() < 2) return std::nullopt;
    const bool ftdiBus = EqualNoCase(levels[0], "FTDIBUS");
    const std::vector<std::string_view> fields = Split(levels[1], ftdiBus ? "+" : "&");

    std::string vendor, product;
    UsbInstanceId id;
    for (const std::string_view field : fields) {
        if (const std::string hex = HexField(field, "VID_"); !hex.empty()) vendor = hex;
        if (const std::string hex = HexField(field, "PID_"); !hex.empty()) product = hex;
        if (field.size() > 3 && EqualNoCase(field.substr(0, 3), "MI_")) id.compositeFunction = true;
    }
    if (vendor.empty() || product.empty()) return std::nullopt;
    id.usbId = vendor + ":" + product;

    if (ftdiBus) {
        // The third field is the serial number and the port's letter.
        if (fields.size() == 3 && fields[2].size() > 1 && IsSerialNumber(fields[2])) {
            id.serialNumber = fields[2].substr(0, fields[2].size() - 1);
        }
    } else if (!id.compositeFunction && levels.size() == 3 && IsSerialNumber(levels[2])) {
        // An interface's last level is its parent's making, never a serial.
        id.serialNumber = levels[2];
    }
    return id;
}
