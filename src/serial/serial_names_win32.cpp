// Port n is the Windows device COMn, reached through "\\.\COMn" (the only
// form that also works above COM9). A user may type a COM name or any device
// path beginning "\\.\" in place of a number.

// clang-format off
// First: the GUIDs and property keys of the headers below are defined here.
#include <initguid.h>
#include <windows.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include "serial_device.h"
#include "serial_port.h"
#include "usb_instance_id.h"
#include "win32_text.h"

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

// A text the configuration manager holds for a device: `query(buffer, size)`
// is one of its calls. Of a list of texts, the first.
template <typename Query>
std::string DeviceText(Query query) {
    ULONG size = 0;
    if (query(nullptr, &size) != CR_BUFFER_SMALL || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<ULONG>(text.size() * sizeof(wchar_t));
    if (query(text.data(), &size) != CR_SUCCESS) return {};
    return Utf8(text.c_str());
}

std::string InstanceId(DEVINST node) {
    wchar_t id[MAX_DEVICE_ID_LEN];
    return CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? Utf8(id)
                                                                           : std::string();
}

std::string RegistryText(DEVINST node, ULONG property) {
    return DeviceText([&](void* buffer, ULONG* size) {
        return CM_Get_DevNode_Registry_PropertyW(node, property, nullptr, buffer, size, 0);
    });
}

// The product name the adapter itself reports (its USB product string).
std::string BusReportedName(DEVINST node) {
    return DeviceText([&](void* buffer, ULONG* size) {
        DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
        const CONFIGRET result =
            CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                     static_cast<PBYTE>(buffer), size, 0);
        return type == DEVPROP_TYPE_STRING ? result : CR_NO_SUCH_VALUE;
    });
}

// The maker named in the driver's setup file, unless it is the system's own
// class driver ("Microsoft", "(Standard port types)"), which says nothing of
// the adapter.
std::string AdapterMaker(DEVINST node) {
    const std::string maker = RegistryText(node, CM_DRP_MFG);
    return maker == "Microsoft" || maker.starts_with('(') ? std::string() : maker;
}

std::string JoinedWithSpace(const std::string& first, const std::string& second) {
    return first.empty() || second.empty() ? first + second : first + " " + second;
}

// The USB adapter behind a port's device node. The node is the USB device
// itself, one function of a composite device (MI_nn), or a port that FTDI's
// bus driver made; the serial number and the socket are then found on the
// nodes above it, up to the USB device.
void DescribeUsbAdapter(DEVINST port, SerialPortInfo& info) {
    // Port, FTDI bus or composite function, USB device: a few levels at most.
    constexpr int kLevels = 4;
    DEVINST node = port;
    for (int level = 0; level < kLevels; ++level) {
        const std::string instanceId = InstanceId(node);
        if (const std::optional<UsbInstanceId> id = ParseUsbInstanceId(instanceId)) {
            if (info.usbId.empty()) info.usbId = id->usbId;
            if (info.serialNumber.empty()) info.serialNumber = id->serialNumber;
            if (StartsWithNoCase(instanceId, R"(USB\)") && !id->compositeFunction) {
                info.usbLocation = RegistryText(node, CM_DRP_LOCATION_PATHS);
                std::string product = BusReportedName(node);
                if (product.empty()) product = RegistryText(port, CM_DRP_DEVICEDESC);
                info.description = JoinedWithSpace(AdapterMaker(port), product);
                return;
            }
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return;
        node = parent;
    }
}

// The COM name a port device was given ("COM7"), from its device key.
std::string PortName(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const HKEY key =
        SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t name[64];
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return {};
    name[size / sizeof(wchar_t)] = L'\0';  // registry strings need not end in one
    return Utf8(name);
}

// The device nodes of the ports present, by COM name in upper case: those
// with the COM port interface and those of the Ports class (drivers register
// one or the other or both).
std::map<std::string, DEVINST> PortDeviceNodes() {
    std::map<std::string, DEVINST> nodes;
    const auto collect = [&nodes](const GUID& guid, DWORD flags) {
        const HDEVINFO devices =
            SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags | DIGCF_PRESENT);
        if (devices == INVALID_HANDLE_VALUE) return;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
            if (const std::string name = PortName(devices, device); !name.empty()) {
                nodes.emplace(AsciiUpper(name), device.DevInst);
            }
        }
        SetupDiDestroyDeviceInfoList(devices);
    };
    collect(GUID_DEVINTERFACE_COMPORT, DIGCF_DEVICEINTERFACE);
    collect(GUID_DEVCLASS_PORTS, 0);
    return nodes;
}

}  // namespace

std::string DevicePathForPort(int port) {
    if (port < 1 || port > kComPortCount) return {};
    return ComPath(port);
}

int PortForDevicePath(const std::string& path) {
    const int number = ComNumber(TypedDeviceName(path));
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
// value per port: kernel device name = "COMn". The device manager tells which
// of them are USB adapters. Numbered ports come first.
std::vector<SerialPortInfo> ComListPorts() {
    std::vector<SerialPortInfo> ports;
    const std::map<std::string, DEVINST> deviceNodes = PortDeviceNodes();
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
        if (const auto node = deviceNodes.find(AsciiUpper(comName)); node != deviceNodes.end()) {
            DescribeUsbAdapter(node->second, info);
        }
        ports.push_back(info);
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return std::make_tuple(a.portNumber == 0, a.portNumber, a.path) <
               std::make_tuple(b.portNumber == 0, b.portNumber, b.path);
    });
    return ports;
}
