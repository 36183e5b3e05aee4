// What a Windows device instance ID tells of a USB serial adapter. Windows
// names a USB device "USB\VID_0403&PID_6001\A50285BI": the bus, the vendor
// and product IDs, then the adapter's serial number, or an ID of its own
// making ("5&2A5F2E5&0&2") when the adapter has none. FTDI's bus driver names
// each of its ports "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000", the serial
// number followed by the port's letter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct UsbInstanceId {
    std::string usbId;               // "0403:6001", lower case as Linux shows it
    std::string serialNumber;        // empty when the ID holds none
    bool compositeFunction = false;  // one function (MI_nn) of a composite device
};

// nullopt when the ID names no vendor and product (a built-in port, "ACPI\PNP0501\1").
std::optional<UsbInstanceId> ParseUsbInstanceId(std::string_view instanceId);
