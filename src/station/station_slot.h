// What a station slot names, and the device it stands for at one moment. A
// slot text is of one of these kinds, each recognising its own texts:
//   usb:LOCATION  the USB socket an adapter is plugged into, as `kxb710 ports`
//                 shows it ("usb:1-2" on Linux, "usb:PCIROOT(0)#PCI(1400)#
//                 USBROOT(0)#USB(1)#USB(2)" on Windows): whichever port is
//                 listed at that socket. A slot so named follows adapters that
//                 come and go with the boards, although Windows gives every
//                 new adapter a new COM number;
//   anything else a port as `write` takes it: a path, a COM name, a number.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device_write.h"
#include "serial_port.h"

// The device a slot stands for now.
struct SlotDevice {
    std::string device;   // empty: nothing to open at the slot now
    std::string problem;  // set when the user must be told why there is nothing
};
SlotDevice ResolveSlot(const std::string& slot, const PortLister& listPorts);

// Whether a device a slot stood for is there now: its path on Linux (a link
// under /dev/serial/by-path/ goes when the adapter is unplugged), the list of
// ports on Windows, where COM names are no files.
bool DevicePresent(const std::string& device, const PortLister& listPorts);

// The slots that texts name, or why they cannot all be used, as
// ChooseDevices checks ports: also two slots that name one device now, such
// as a link and its target, or a USB socket (looked up in what `listPorts`
// lists) and the port plugged into it. The same socket twice is refused too.
DeviceChoice ChooseSlots(const std::vector<std::string>& slotTexts,
                         const PortLister& listPorts = ComListPorts);

// The slot text that names the socket of `port`, one of `present`; empty when
// it is not USB, or when its socket holds other ports too (a multi-port
// adapter), whose slots are named by their ports.
std::string UsbSocketSlot(const SerialPortInfo& port, const std::vector<SerialPortInfo>& present);
