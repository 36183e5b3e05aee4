#include "station_slot.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "listed_port.h"

namespace {

constexpr std::string_view kUsbSocketPrefix = "usb:";

std::vector<std::string> PortsAtSocket(const std::string& location,
                                       const std::vector<SerialPortInfo>& present) {
    std::vector<std::string> paths;
    for (const SerialPortInfo& port : present) {
        // Windows' location paths are upper case wherever they are shown; a
        // technician may type them in lower case.
        if (!port.usbLocation.empty() && AsciiUpper(port.usbLocation) == AsciiUpper(location)) {
            paths.push_back(port.path);
        }
    }
    return paths;
}

bool IsUsbSocket(const std::string& text) { return text.starts_with(kUsbSocketPrefix); }

NamedDevice NameUsbSocket(const std::string& slot) {
    const std::string location = slot.substr(kUsbSocketPrefix.size());
    if (location.empty()) {
        return {{}, {}, "A USB slot needs its socket after \"usb:\", as `kxb710 ports` shows it"};
    }
    return {slot, std::string(kUsbSocketPrefix) + AsciiUpper(location), {}};
}

// The port listed at the socket; a socket that holds several ports (a
// multi-port adapter) cannot say which of them is the slot's.
SlotDevice ResolveUsbSocket(const std::string& slot, const PortLister& listPorts) {
    const std::vector<std::string> paths =
        PortsAtSocket(slot.substr(kUsbSocketPrefix.size()), listPorts());
    if (paths.size() <= 1) return {paths.empty() ? std::string() : paths.front(), {}};
    std::string names;
    for (const std::string& path : paths) names += (names.empty() ? "" : ", ") + path;
    return {{},
            slot + ": this USB socket holds several ports (" + names +
                "); name the slot by one of them instead"};
}

bool IsPort(const std::string&) { return true; }

// Present or not: opening it tells, as for a write.
SlotDevice ResolvePort(const std::string& slot, const PortLister&) { return {slot, {}}; }

struct SlotKind {
    bool (*owns)(const std::string& text);
    NamedDevice (*name)(const std::string& text);
    SlotDevice (*resolve)(const std::string& slot, const PortLister& listPorts);
};

// The first kind that owns a text is its kind; the last owns every text.
constexpr SlotKind kSlotKinds[] = {
    {IsUsbSocket, NameUsbSocket, ResolveUsbSocket},
    {IsPort, NamePort, ResolvePort},
};

const SlotKind& KindOf(const std::string& text) {
    return *std::find_if(std::begin(kSlotKinds), std::end(kSlotKinds),
                         [&text](const SlotKind& kind) { return kind.owns(text); });
}

NamedDevice NameSlot(const std::string& text) { return KindOf(text).name(text); }

}  // namespace

SlotDevice ResolveSlot(const std::string& slot, const PortLister& listPorts) {
    return KindOf(slot).resolve(slot, listPorts);
}

bool DevicePresent(const std::string& device, [[maybe_unused]] const PortLister& listPorts) {
#ifdef _WIN32
    return FindListedPort(listPorts(), device).has_value();
#else
    std::error_code error;
    return std::filesystem::exists(device, error);
#endif
}

DeviceChoice ChooseSlots(const std::vector<std::string>& slotTexts, const PortLister& listPorts) {
    std::optional<std::vector<SerialPortInfo>> listed;  // listed once, for every socket
    const PortLister listOnce = [&] {
        if (!listed) listed = listPorts();
        return *listed;
    };
    return ChooseDevices(slotTexts, [&listOnce](const std::string& text) {
        NamedDevice named = NameSlot(text);
        // A socket that holds one port now is that port's device.
        if (named.refusal.empty() && IsUsbSocket(text)) {
            const std::string port = ResolveSlot(text, listOnce).device;
            if (!port.empty()) named.key = SameDeviceKey(port);
        }
        return named;
    });
}

std::string UsbSocketSlot(const SerialPortInfo& port, const std::vector<SerialPortInfo>& present) {
    if (port.usbLocation.empty() || PortsAtSocket(port.usbLocation, present).size() != 1) return {};
    return std::string(kUsbSocketPrefix) + port.usbLocation;
}
