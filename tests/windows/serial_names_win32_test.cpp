#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "serial_device.h"
#include "serial_port.h"

namespace {

struct PortTextCase {
    const char* text;
    const char* path;  // "" when the text is read as a number
    int number;        // atoi() of the text when it is no device name
};

void PrintTo(const PortTextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PortTextTest : public testing::TestWithParam<PortTextCase> {};

TEST_P(PortTextTest, TypedTextNamesADeviceOrANumber) {
    const PortTextCase& c = GetParam();
    int number = -1;
    std::string path;
    const bool isPath = ComParsePortText(c.text, &number, &path);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(isPath, !path.empty());
    if (!isPath) {
        EXPECT_EQ(number, c.number);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PortTextTest,
    testing::Values(PortTextCase{"7", "", 7}, PortTextCase{" 12", "", 12},
                    PortTextCase{"COM7", R"(\\.\COM7)", 0}, PortTextCase{"com7", R"(\\.\COM7)", 0},
                    PortTextCase{" COM12\r\n", R"(\\.\COM12)", 0},
                    PortTextCase{R"(\\.\COM12)", R"(\\.\COM12)", 0},
                    PortTextCase{R"(\\.\com3)", R"(\\.\com3)", 0},
                    // Virtual port drivers give their ports other names.
                    PortTextCase{R"(\\.\CNCA0)", R"(\\.\CNCA0)", 0},
                    PortTextCase{"COM300", R"(\\.\COM300)", 0},
                    // Not names: the text is read as a number, as the port box
                    // always read it (0 is then refused as "com>0").
                    PortTextCase{"COM0", "", 0}, PortTextCase{"COM07", "", 0},
                    PortTextCase{"COM1000", "", 0}, PortTextCase{"COM", "", 0},
                    PortTextCase{"COM7x", "", 0}, PortTextCase{"xCOM7", "", 0},
                    PortTextCase{"7COM", "", 7}, PortTextCase{R"(\\.\)", "", 0},
                    PortTextCase{"/dev/ttyS0", "", 0}, PortTextCase{"", "", 0}));

TEST(SerialNamesWin32Test, EveryPortNumberIsItsComDeviceAndBack) {
    for (int port = 1; port <= kComPortCount; ++port) {
        const std::string path = DevicePathForPort(port);
        ASSERT_EQ(path, R"(\\.\COM)" + std::to_string(port));
        ASSERT_EQ(PortForDevicePath(path), port);
    }
    EXPECT_EQ(DevicePathForPort(0), "");
    EXPECT_EQ(DevicePathForPort(kComPortCount + 1), "");
}

TEST(SerialNamesWin32Test, OnlyNumberedComDevicesMapToAPort) {
    EXPECT_EQ(PortForDevicePath(R"(\\.\com9)"), 9);
    EXPECT_EQ(PortForDevicePath("COM9"), 9);
    EXPECT_EQ(PortForDevicePath(R"(\\.\COM257)"), 0);
    EXPECT_EQ(PortForDevicePath(R"(\\.\COM0)"), 0);
    EXPECT_EQ(PortForDevicePath(R"(\\.\CNCA0)"), 0);
    EXPECT_EQ(PortForDevicePath(R"(\\.\PhysicalDrive0)"), 0);
}

TEST(SerialNamesWin32Test, ADevicePathIsTypedAsItsComName) {
    EXPECT_EQ(TypedDeviceName(R"(\\.\COM7)"), "COM7");
    EXPECT_EQ(TypedDeviceName("COM7"), "COM7");
    EXPECT_EQ(TypedDeviceName(R"(\\.\CNCA0)"), "CNCA0");
}

// Wine's COM ports are Linux devices without a USB adapter behind them; a
// machine may have none at all. Whatever is listed is a COM device, numbered
// as its name says, in order, and USB details come only with a USB adapter.
TEST(SerialNamesWin32Test, ListedPortsAreComDevicesInOrder) {
    const std::vector<SerialPortInfo> ports = ComListPorts();
    int previousNumber = 0;
    bool unnumberedSeen = false;
    for (const SerialPortInfo& port : ports) {
        SCOPED_TRACE(port.path);
        EXPECT_TRUE(port.path.starts_with(R"(\\.\)"));
        EXPECT_EQ(port.portNumber, PortForDevicePath(port.path));
        if (port.portNumber != 0) {
            EXPECT_FALSE(unnumberedSeen);
            EXPECT_GT(port.portNumber, previousNumber);
            previousNumber = port.portNumber;
        }
        unnumberedSeen = unnumberedSeen || port.portNumber == 0;
        if (port.usbId.empty()) {
            EXPECT_EQ(port.serialNumber, "");
            EXPECT_EQ(port.usbLocation, "");
        }
    }
}

}  // namespace
