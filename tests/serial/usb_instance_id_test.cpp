#include "usb_instance_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

struct InstanceIdCase {
    const char* instanceId;
    std::optional<UsbInstanceId> expected;
};

void PrintTo(const InstanceIdCase& c, std::ostream* os) { *os << c.instanceId; }

class UsbInstanceIdTest : public testing::TestWithParam<InstanceIdCase> {};

TEST_P(UsbInstanceIdTest, NamesTheAdapterAndItsSerialNumber) {
    const InstanceIdCase& c = GetParam();
    const std::optional<UsbInstanceId> id = ParseUsbInstanceId(c.instanceId);
    ASSERT_EQ(id.has_value(), c.expected.has_value());
    if (!id) return;
    EXPECT_EQ(id->usbId, c.expected->usbId);
    EXPECT_EQ(id->serialNumber, c.expected->serialNumber);
    EXPECT_EQ(id->compositeFunction, c.expected->compositeFunction);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UsbInstanceIdTest,
    testing::Values(
        // FTDI: the USB device, and the port its bus driver makes (A, B... per port).
        InstanceIdCase{R"(USB\VID_0403&PID_6001\A50285BI)", UsbInstanceId{"0403:6001", "A50285BI"}},
        InstanceIdCase{R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)",
                       UsbInstanceId{"0403:6001", "A50285BI"}},
        InstanceIdCase{R"(FTDIBUS\VID_0403+PID_6010+FT4ZK1ABB\0000)",
                       UsbInstanceId{"0403:6010", "FT4ZK1AB"}},
        // Prolific without a serial number: the ID is Windows' own making.
        InstanceIdCase{R"(USB\VID_067B&PID_2303\5&2A5F2E5&0&2)", UsbInstanceId{"067b:2303", ""}},
        InstanceIdCase{R"(USB\VID_10C4&PID_EA60\0001)", UsbInstanceId{"10c4:ea60", "0001"}},
        // One function of a composite device: the serial number is its parent's.
        InstanceIdCase{R"(USB\VID_2341&PID_0043&MI_00\6&3A2B1C4&0&0000)",
                       UsbInstanceId{"2341:0043", "", true}},
        InstanceIdCase{R"(USB\VID_1A86&PID_55D4&MI_02\0002)", UsbInstanceId{"1a86:55d4", "", true}},
        InstanceIdCase{R"(usb\vid_0403&pid_6001\a50285bi)", UsbInstanceId{"0403:6001", "a50285bi"}},
        InstanceIdCase{R"(ftdibus\vid_0403+pid_6001+a50285bia\0000)",
                       UsbInstanceId{"0403:6001", "a50285bi"}},
        // Not a USB adapter, or not a whole ID.
        InstanceIdCase{R"(ACPI\PNP0501\1)", std::nullopt},
        InstanceIdCase{R"(USB\ROOT_HUB30\4&1C2B2C3&0&0)", std::nullopt},
        InstanceIdCase{R"(USB\VID_0403\A50285BI)", std::nullopt},
        InstanceIdCase{R"(USB\VID_04031&PID_6001\A50285BI)", std::nullopt},
        InstanceIdCase{R"(USB\VID_04G3&PID_6001\A50285BI)", std::nullopt},
        InstanceIdCase{R"(VID_0403&PID_6001)", std::nullopt}, InstanceIdCase{"", std::nullopt}));

}  // namespace
