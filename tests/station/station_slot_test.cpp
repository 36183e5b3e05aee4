// Station slots named by a USB socket, looked up in a list of ports that
// each test gives.
#include "station_slot.h"

#include <gtest/gtest.h>

#include "messages.h"
#include "write_attempt.h"

namespace {

// Checks how slot names turn into ports, in both directions and at two stages, without touching
// real hardware. Ports built here go into the resolver and the slot check through a callback, so a
// test can also tell whether the ports were listed at all. One test resolves a single slot, one
// checks a whole set of slots before a station starts, and the last goes back from a port to the
// slot name that stands for it.
SerialPortInfo PortAt(const std::string& path, const std::string& location) {
    SerialPortInfo port;
    port.path = path;
    port.usbLocation = location;
    return port;
}

const std::string kWindowsSocket = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)";

// In these cases device and problem are never both filled. An absent socket leaves both empty,
// since a board not yet plugged in is no error; only a socket with several ports gives a problem
// text.
TEST(StationSlot, ASocketStandsForThePortListedThere) {
    const std::vector<SerialPortInfo> twoAdapters = {PortAt("/dev/ttyUSB0", "1-2"),
                                                     PortAt("/dev/ttyUSB1", "1-3")};
    // "1-2.1" begins with "1-2", so a lookup that compared only the beginning would wrongly take
    // this port for socket 1-2.
    const std::vector<SerialPortInfo> behindAHub = {PortAt("/dev/ttyUSB0", "1-2.1")};
    // The port with an empty location must stay out of the problem text, which lists just the two
    // ports at 1-2.
    const std::vector<SerialPortInfo> fourPortAdapter = {
        PortAt("/dev/ttyUSB0", "1-2"), PortAt("/dev/ttyUSB1", "1-2"), PortAt("/dev/ttyS0", "")};
    const std::vector<SerialPortInfo> onWindows = {PortAt(R"(\\.\COM9)", kWindowsSocket)};
    const struct {
        const char* what;
        std::string slot;
        std::vector<SerialPortInfo> present;
        SlotDevice expected;
    } cases[] = {
        {"present", "usb:1-2", twoAdapters, {"/dev/ttyUSB0", ""}},
        {"the other of two", "usb:1-3", twoAdapters, {"/dev/ttyUSB1", ""}},
        {"absent", "usb:1-4", twoAdapters, {"", ""}},
        {"nothing listed", "usb:1-2", {}, {"", ""}},
        {"a port behind a hub in that socket is another socket's", "usb:1-2", behindAHub, {"", ""}},
        {"typed in lower case",
         "usb:pciroot(0)#pci(1400)#usbroot(0)#usb(1)#usb(2)",
         onWindows,
         {R"(\\.\COM9)", ""}},
        {"several ports at one socket",
         "usb:1-2",
         fourPortAdapter,
         {"",
          "usb:1-2: this USB socket holds several ports (/dev/ttyUSB0, /dev/ttyUSB1); name the "
          "slot by one of them instead"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SlotDevice now = ResolveSlot(c.slot, [&c] { return c.present; });
        EXPECT_EQ(now.device, c.expected.device);
        EXPECT_EQ(now.problem, c.expected.problem);
    }
}

TEST(StationSlot, APortSlotIsItselfWithoutListingThePorts) {
    for (const std::string slot : {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                                   "/dev/ttyUSB0", "COM7", "usbserial"}) {
        SCOPED_TRACE(slot);
        // The return type is spelled out because `return {}` gives the lambda nothing to deduce it
        // from. ADD_FAILURE does not leave the function, so an empty list still has to be
        // returned.
        const SlotDevice now = ResolveSlot(slot, []() -> std::vector<SerialPortInfo> {
            ADD_FAILURE() << "the ports were listed";
            return {};
        });
        EXPECT_EQ(now.device, slot);
        EXPECT_EQ(now.problem, "");
    }
}

TEST(StationSlot, SlotsAreCheckedBeforeAnyOpens) {
    // A port number as the device it stands for on this system.
    const std::string port2 = DeviceName(ParsePortText("2"));
    const std::string port5 = DeviceName(ParsePortText("5"));
    const struct {
        std::vector<std::string> slots;
        std::vector<std::string> devices;
        std::string refusal;
    } cases[] = {
        {{"usb:1-2", "2", "usb:1-3"}, {"usb:1-2", port2, "usb:1-3"}, ""},
        {{"usb:" + kWindowsSocket, "usb:1-2"}, {"usb:" + kWindowsSocket, "usb:1-2"}, ""},
        {{"usb:1-2", "usb:1-2"}, {}, "The same device is given twice: usb:1-2"},
        {{"usb:" + kWindowsSocket, "usb:pciroot(0)#pci(1400)#usbroot(0)#usb(1)#usb(2)"},
         {},
         "The same device is given twice: usb:pciroot(0)#pci(1400)#usbroot(0)#usb(1)#usb(2)"},
        {{"2", port2}, {}, "The same device is given twice: " + port2},
        {{"usb:1-2", "usb:"},
         {},
         "A USB slot needs its socket after \"usb:\", as `kxb710 ports` shows it"},
        {{"usb:1-2", "0"}, {}, PortNumberZeroMessage("0")},
        // A socket and the port plugged into it now are one device, in either
        // order; a socket of several ports names none of them.
        {{"usb:1-4", "2"}, {}, "The same device is given twice: " + port2},
        {{port2, "usb:1-4"}, {}, "The same device is given twice: usb:1-4"},
        {{"usb:1-5", port5}, {"usb:1-5", port5}, ""},
    };
    // Socket 1-4 holds port 2 alone, so "usb:1-4" with "2" is one device given twice. Ports 5 and
    // 6 share 1-5, so "usb:1-5" with port 5 passes. Nothing is at 1-2 or 1-3, and slots naming
    // them are still accepted.
    const std::vector<SerialPortInfo> present = {PortAt(port2, "1-4"), PortAt(port5, "1-5"),
                                                 PortAt(DeviceName(ParsePortText("6")), "1-5")};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.slots));
        const DeviceChoice choice = ChooseSlots(c.slots, [&present] { return present; });
        EXPECT_EQ(choice.refusal, c.refusal);
        // A refused choice must carry no devices, not even the slots that came before the bad one.
        EXPECT_EQ(choice.devices, c.devices);
    }
}

TEST(StationSlot, APortAloneAtItsSocketIsShownWithItsSlot) {
    // A slot name is given only if it leads back to one port: ttyUSB1 and ttyUSB2 share 1-3, so
    // neither gets one.
    const std::vector<SerialPortInfo> present = {
        PortAt("/dev/ttyUSB0", "1-2"), PortAt("/dev/ttyUSB1", "1-3"), PortAt("/dev/ttyUSB2", "1-3"),
        PortAt("/dev/ttyS0", "")};
    EXPECT_EQ(UsbSocketSlot(present[0], present), "usb:1-2");
    EXPECT_EQ(UsbSocketSlot(present[1], present), "") << "a socket of several ports";
    // An empty location must give an empty name, not a bare "usb:", which the slot check refuses.
    EXPECT_EQ(UsbSocketSlot(present[3], present), "") << "not USB";
}

}  // namespace
