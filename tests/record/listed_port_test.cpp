// Finding the listed port, and so the USB adapter, behind a device path.
#include "listed_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch_directory.h"

namespace {

// An argument left out leaves an empty field, so a port can be listed with a path alone. The tests
// use that for a port that is found but has no serial number.
SerialPortInfo Port(std::string path, std::string usbId = {}, std::string serialNumber = {}) {
    SerialPortInfo port;
    port.path = std::move(path);
    port.usbId = std::move(usbId);
    port.serialNumber = std::move(serialNumber);
    return port;
}

struct LookUp {
    std::string devicePath;
    std::optional<std::string> serialNumber;  // nullopt: not listed
};

// Compares serial numbers as optionals, so a port found with an empty serial number ("") stays
// distinct from a port not listed (nullopt). The path looked up is printed on failure, since all
// look-ups share one expectation.
void ExpectFound(const std::vector<SerialPortInfo>& ports, const std::vector<LookUp>& lookUps) {
    for (const LookUp& lookUp : lookUps) {
        const std::optional<SerialPortInfo> found = FindListedPort(ports, lookUp.devicePath);
        EXPECT_EQ(found ? std::optional(found->serialNumber) : std::nullopt, lookUp.serialNumber)
            << lookUp.devicePath;
    }
}

#ifdef _WIN32
TEST(ListedPortTest, AnyFormOfTheComNameFindsThePort) {
    const std::vector<SerialPortInfo> ports = {Port(R"(\\.\COM1)"),
                                               Port(R"(\\.\COM7)", "0403:6001", "FT1ABCDE")};
    // COM70 begins with COM7, so a comparison by prefix would wrongly find the adapter. The
    // lower-case form has to match too.
    ExpectFound(ports, {{R"(\\.\COM7)", "FT1ABCDE"},
                        {R"(\\.\com7)", "FT1ABCDE"},
                        {"COM7", "FT1ABCDE"},
                        {"COM1", ""},
                        {"COM70", std::nullopt},
                        {"", std::nullopt}});
}
#else
TEST(ListedPortTest, TheDeviceOrALinkToItFindsThePort) {
    const ScratchDirectory scratch;
    // A device node stands in as a plain file, so that links resolve to it.
    const std::string device = (scratch.Path() / "ttyUSB1").string();
    // The temporary stream closes at the end of this statement, so the file exists before the link
    // to it is looked up.
    std::ofstream(device).put('\0');
    std::filesystem::create_symlink(device, "usb-FTDI_FT232R_FT1ABCDE-if00-port0");
    const std::vector<SerialPortInfo> ports = {Port("/dev/ttyS0"),
                                               Port("/dev/ttyUSB0", "10c4:ea60", "0001"),
                                               Port(device, "0403:6001", "FT1ABCDE")};

    // The first two paths need no node on the machine running the test: equal text has to be
    // enough. Only the link needs the file system to lead to the listed path.
    ExpectFound(ports, {{"/dev/ttyUSB0", "0001"},
                        {"/dev/ttyS0", ""},
                        {device, "FT1ABCDE"},
                        {"usb-FTDI_FT232R_FT1ABCDE-if00-port0", "FT1ABCDE"},
                        {"/dev/ttyUSB9", std::nullopt},
                        {"", std::nullopt}});
}
#endif

}  // namespace
