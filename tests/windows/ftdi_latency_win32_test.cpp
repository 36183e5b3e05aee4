// The FTDI driver's latency timer, read from a registry tree laid out as the
// driver lays out its own, under a scratch key of the test's.
#include "ftdi_latency_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr char kScratchKey[] = R"(Software\KXB710Writer tests\FTDIBUS)";

class FtdiLatencyTest : public testing::Test {
  protected:
    void SetUp() override {
        RegDeleteTreeA(HKEY_CURRENT_USER, kScratchKey);
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kScratchKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &ftdiBus_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(ftdiBus_);
        RegDeleteTreeA(HKEY_CURRENT_USER, kScratchKey);
    }

    // One adapter's parameters; no LatencyTimer value when `latency` is empty.
    void AddAdapter(const std::string& device, const char* portName, std::optional<DWORD> latency) {
        const std::string path = device + R"(\0000\Device Parameters)";
        HKEY parameters = nullptr;
        ASSERT_EQ(RegCreateKeyExA(ftdiBus_, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &parameters, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(parameters, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName),
                       static_cast<DWORD>(std::strlen(portName) + 1));
        if (latency) {
            RegSetValueExA(parameters, "LatencyTimer", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&*latency), sizeof *latency);
        }
        RegCloseKey(parameters);
    }

    HKEY ftdiBus_ = nullptr;
};

TEST_F(FtdiLatencyTest, TimerOfTheAdapterWithThatPortName) {
    AddAdapter("VID_0403+PID_6001+A10K1234", "COM3", 16);
    AddAdapter("VID_0403+PID_6015+DN05ABCD", "COM7", 1);
    AddAdapter("VID_0403+PID_6001+A90XYZ12", "COM9", std::nullopt);
    const struct {
        const char* comName;
        std::optional<std::uint32_t> latency;
    } cases[] = {
        {"COM3", 16},
        {"com7", 1},             // Windows names are any case
        {"COM9", std::nullopt},  // a driver that keeps no timer there
        {"COM4", std::nullopt},  // no FTDI adapter
        {"COM30", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FtdiLatencyTimerMs(ftdiBus_, c.comName), c.latency) << c.comName;
    }
}

}  // namespace
