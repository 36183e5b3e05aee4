/*
 * Checks how port numbers, device paths and the system's own device listing fit together on Linux.
 * The first tests cover the fixed mapping between numbers and paths and the parsing of what a user
 * types for a port. FakeSysfs then builds a small directory tree in the scratch folder, with the
 * links and attribute files that ListSerialPortsIn walks, so the listing does not depend on the
 * machine's hardware. The last test covers the one-line text made from a listed port.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "serial_device.h"
#include "serial_names_linux.h"
#include "serial_port.h"

namespace {

namespace fs = std::filesystem;

// Families take 32 numbers each: port 64 is (64 - 1) / 32 = 1, the ttyUSB family, with unit 63 %
// 32 = 31. From 161 to 256 a number is in range but has no device path.
TEST(PortNumbers, MapToFixedLinuxDeviceFamilies) {
    const struct {
        int port;
        const char* path;
    } mapping[] = {
        {1, "/dev/ttyS0"},
        {32, "/dev/ttyS31"},
        {33, "/dev/ttyUSB0"},
        {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"},
        {96, "/dev/ttyACM31"},
        {97, "/dev/ttyAMA0"},
        {128, "/dev/ttyAMA31"},
        {129, "/dev/rfcomm0"},
        {160, "/dev/rfcomm31"},
        {161, ""},
        {256, ""},
        {0, ""},
        {257, ""},
    };
    for (const auto& m : mapping) {
        SCOPED_TRACE(m.port);
        EXPECT_EQ(ComDevicePath(m.port), m.path);
        // The way back is checked only for real paths, as several numbers share the empty one.
        if (*m.path != '\0') {
            EXPECT_EQ(PortForDevicePath(m.path), m.port);
        }
    }
    // A path gets a number only if it is written exactly as ComDevicePath would write it. Counting
    // on from 33, ttyUSB32 would land on 65, which belongs to ttyACM0; a leading zero or a
    // trailing letter is refused too.
    for (const char* unnumbered : {"/dev/ttyUSB32", "/dev/ttyUSB01", "/dev/ttyUSB", "/dev/ttyUSB0x",
                                   "/dev/pts/3", "ttyS0", "/dev/ttyS-1"}) {
        EXPECT_EQ(PortForDevicePath(unnumbered), 0) << unnumbered;
    }
}

TEST(PortNumbers, PortTextIsAPathOrANumber) {
    const struct {
        const char* text;
        bool isPath;
        int number;
        const char* path;
    } texts[] = {
        {"3", false, 3, ""},
        {"12abc", false, 12, ""},
        {"COM7", false, 0, ""},
        {"", false, 0, ""},
        {"/dev/ttyUSB0", true, -1, "/dev/ttyUSB0"},
        {" /dev/pts/3 \n", true, -1, "/dev/pts/3"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        // No text here parses to -1, so finding it afterwards shows that a path leaves the number
        // alone, while "" and "COM7" do write 0.
        int number = -1;
        std::string path;
        EXPECT_EQ(ComParsePortText(t.text, &number, &path), t.isPath);
        EXPECT_EQ(number, t.number);
        EXPECT_EQ(path, t.path);
    }
}

// A small sysfs: a built-in UART, a placeholder UART without hardware, an FTDI
// adapter, an Arduino (CDC-ACM) and an adapter whose name has no number.
class FakeSysfs : public InScratchFolder {
  protected:
    // The value ends in a newline, as sysfs writes it; the expected listing has none, so the
    // reader must strip it.
    void Attribute(const fs::path& file, const std::string& value) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << value << '\n';
    }

    // class/tty/<name> with its device link to `device` (made below devices/).
    void Tty(const std::string& name, const fs::path& device) {
        fs::create_directories(root_ / "devices" / device);
        fs::create_directories(root_ / "class/tty" / name);
        fs::create_directory_symlink(root_ / "devices" / device,
                                     root_ / "class/tty" / name / "device");
    }

    void UsbDevice(const fs::path& dir, const std::string& vendor, const std::string& product,
                   const std::string& maker, const std::string& name, const std::string& serial) {
        const fs::path usb = root_ / "devices" / dir;
        Attribute(usb / "idVendor", vendor);
        Attribute(usb / "idProduct", product);
        Attribute(usb / "manufacturer", maker);
        // An empty argument leaves the file out altogether, as for a device that reports no such
        // string; the listing must then give an empty field.
        if (!name.empty()) Attribute(usb / "product", name);
        if (!serial.empty()) Attribute(usb / "serial", serial);
    }

    void SetUp() override {
        InScratchFolder::SetUp();
        // Only the name is set. Nothing is created until a test adds to the tree, which
        // NoTtyClassListsNothing relies on.
        root_ = folder_ / "sys";
    }

    fs::path root_;
};

TEST_F(FakeSysfs, ListsSerialDevicesWithTheirNumbersAndUsbDetails) {
    Tty("ttyS0", "pnp0/00:01/00:01:0/00:01:0.0");  // behind a serial-base controller and port
    Attribute(root_ / "class/tty/ttyS0/type", "4");
    // The link's target is never created, so the driver's name has to come from the link itself:
    // its last part, "serial", is the expected description.
    fs::create_directory_symlink("../../../bus/pnp/drivers/serial",
                                 root_ / "devices/pnp0/00:01/driver");
    for (const char* serialBase : {"00:01:0", "00:01:0/00:01:0.0"}) {
        const fs::path dir = root_ / "devices/pnp0/00:01" / serialBase;
        // These two levels have a driver link of their own, named "port". The listing must pass
        // over them and climb to 00:01, or ttyS0 would be described as "port".
        fs::create_directory_symlink("../../../../bus/serial-base", dir / "subsystem");
        fs::create_directory_symlink("../../../../bus/serial-base/drivers/port", dir / "driver");
    }
    Tty("ttyS1", "platform/serial8250");
    Attribute(root_ / "class/tty/ttyS1/type", "0");
    fs::create_directories(root_ / "class/tty/tty0");  // a virtual console: no device
    UsbDevice("pci0/usb1/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    // The device link points two levels below the folder with the USB attributes, and for ttyACM0
    // one level below, so the lookup has to climb until it finds them.
    Tty("ttyUSB0", "pci0/usb1/1-2/1-2:1.0/ttyUSB0");
    UsbDevice("pci0/usb1/1-3", "2341", "0043", "Arduino (www.arduino.cc)", "", "");
    Tty("ttyACM0", "pci0/usb1/1-3/1-3:1.0");
    UsbDevice("pci0/usb1/1-4", "04e2", "1410", "Exar", "XR21V1410", "");
    Tty("ttyXRUSB0", "pci0/usb1/1-4/1-4:1.0/ttyXRUSB0");

    // ttyS1 (type 0) and tty0 must be missing. The numbered ports come in order and ttyXRUSB0,
    // which fits no family and gets 0, comes last.
    const std::vector<SerialPortInfo> expected = {
        {1, "/dev/ttyS0", "serial", "", "", ""},
        {33, "/dev/ttyUSB0", "FTDI FT232R USB UART", "0403:6001", "A50285BI", "1-2"},
        {65, "/dev/ttyACM0", "Arduino (www.arduino.cc)", "2341:0043", "", "1-3"},
        {0, "/dev/ttyXRUSB0", "Exar XR21V1410", "04e2:1410", "", "1-4"},
    };
    EXPECT_EQ(ListSerialPortsIn(root_), expected);
}

TEST_F(FakeSysfs, NoTtyClassListsNothing) { EXPECT_TRUE(ListSerialPortsIn(root_).empty()); }

// The USB ids and the serial number are added only when present; the place on the bus, such as
// 1-2, is not part of the text.
TEST(AdapterDescription, NamesWhatTheSystemKnows) {
    const struct {
        SerialPortInfo port;
        const char* expected;
    } cases[] = {
        {{33, "/dev/ttyUSB0", "FTDI FT232R USB UART", "0403:6001", "A50285BI", "1-2"},
         "FTDI FT232R USB UART [0403:6001] serial A50285BI"},
        {{65, "/dev/ttyACM0", "Arduino", "2341:0043", "", "1-3"}, "Arduino [2341:0043]"},
        {{1, "/dev/ttyS0", "serial", "", "", ""}, "serial"},
    };
    for (const auto& c : cases) EXPECT_EQ(AdapterDescription(c.port), c.expected);
}

}  // namespace
