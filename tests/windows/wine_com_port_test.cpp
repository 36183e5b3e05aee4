// The port table on Wine's COM1, which the end-to-end script maps to the
// pseudo-terminal of a device simulator started with --erase-delay 300: what
// a real COM port driver does, seen through Wine's serial layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "port.h"
#include "serial_device_win32.h"
#include "serial_port.h"

namespace {

constexpr int kPort = 1;
constexpr std::uint8_t kWakeUp = 0xF0;
constexpr char kGo = 'G';
constexpr char kWakeUpAnswer = '\xA5';  // any byte will do for the loader

class WineComPortTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(ComOpen(kPort), 0); }
    void TearDown() override {
        ReplaceClearCommError(&ClearCommError);
        ReplaceSetCommTimeouts(&SetCommTimeouts);
        EXPECT_EQ(ComClose(kPort), 0);
    }

    std::string Read(int count) {
        std::string bytes(static_cast<std::size_t>(count), '\0');
        bytes.resize(static_cast<std::size_t>(ComRead(kPort, bytes.data(), count)));
        return bytes;
    }
};

// The wait reads a byte ahead when nothing is queued yet; that byte must
// count as waiting and come out first, also in a read of several bytes.
TEST_F(WineComPortTest, ByteThatEndsTheWaitIsWaitingAndReadFirst) {
    ASSERT_EQ(ComSetting(kPort, COM_SETTING_LOADER), 0);
    EXPECT_EQ(ComWaitInput(kPort, 50), ComWaitResult::TimedOut);

    ComWrite(kPort, &kWakeUp, 1);
    ASSERT_EQ(ComWaitInput(kPort, 2000), ComWaitResult::InputWaiting);
    EXPECT_EQ(Read(1), std::string(1, kWakeUpAnswer));

    // The erase takes 300 ms, so this wait starts with nothing queued.
    ComWrite(kPort, &kGo, 1);
    ASSERT_EQ(ComWaitInput(kPort, 2000), ComWaitResult::InputWaiting);
    EXPECT_EQ(ComBytesWaiting(kPort), 1);

    // A header of one block: the simulator answers at once, behind the byte
    // read ahead.
    const std::uint8_t header[] = {0x00, 0x01, 0x00};
    ComWrite(kPort, header, sizeof header);
    ASSERT_EQ(ComSetReadTimeout(kPort, 2000), 0);
    EXPECT_EQ(Read(2), std::string(2, kGo));
    EXPECT_EQ(ComBytesWaiting(kPort), 0);
    EXPECT_EQ(ComWaitInput(kPort, 50), ComWaitResult::TimedOut);
    EXPECT_FALSE(ComLineLost(kPort));
}

// A driver that cannot report its input queue, with a reason that is not a
// lost line.
BOOL WINAPI FailingClearCommError(HANDLE, LPDWORD, LPCOMSTAT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// The bytes waiting and the wait must tell the same, whether or not the driver
// answers: a loader that waits until a byte shows as waiting would otherwise
// spin through its waits without ever blocking.
TEST_F(WineComPortTest, BytesWaitingAgreesWithTheWaitWhenTheDriverCannotBeAsked) {
    ASSERT_EQ(ComSetting(kPort, COM_SETTING_LOADER), 0);
    const auto expectAgreement = [](int waiting) {
        for (const ClearCommErrorCall query : {&FailingClearCommError, &ClearCommError}) {
            SCOPED_TRACE(query == &ClearCommError ? "driver answers" : "driver fails");
            ReplaceClearCommError(query);
            EXPECT_EQ(ComBytesWaiting(kPort), waiting);
            EXPECT_EQ(ComWaitInput(kPort, 50),
                      waiting > 0 ? ComWaitResult::InputWaiting : ComWaitResult::TimedOut);
        }
    };

    expectAgreement(0);

    // With the driver failing, the wait reads the answer ahead.
    ReplaceClearCommError(&FailingClearCommError);
    ComWrite(kPort, &kWakeUp, 1);
    ASSERT_EQ(ComWaitInput(kPort, 2000), ComWaitResult::InputWaiting);
    expectAgreement(1);

    EXPECT_EQ(Read(1), std::string(1, kWakeUpAnswer));
    expectAgreement(0);
    EXPECT_FALSE(ComLineLost(kPort));
}

// A pseudo-terminal has no modem-control lines, and Wine refuses the RTS mode
// it cannot drive; that must not fail the settings, while a state the port
// really cannot take still does.
TEST_F(WineComPortTest, MissingModemLinesAreNoFailureButBadSettingsAre) {
    constexpr std::uint32_t kRtsToggleAt115200 = 0x0040000D;
    constexpr std::uint32_t kFourDataBits = 0x00001000;
    EXPECT_EQ(ComSetting(kPort, kRtsToggleAt115200), 0);
    EXPECT_EQ(ComSetting(kPort, kFourDataBits), 2);
    EXPECT_EQ(ComSetting(kPort, COM_SETTING_OPEN), 0);
}

// A driver that refuses to take the caller's time-outs back after a wait, as
// often as a test says.
int g_restoresToRefuse = 0;

BOOL WINAPI RefusingRestore(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    // The wait's own time-outs bound no write; the caller's do.
    if (timeouts->WriteTotalTimeoutConstant != 0 && g_restoresToRefuse > 0) {
        --g_restoresToRefuse;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetCommTimeouts(handle, timeouts);
}

// After a wait the port reads and writes under the caller's time-outs again,
// or it is given up: never under the wait's short read and unbounded write.
TEST_F(WineComPortTest, WaitPutsTheCallersTimeoutsBackOrGivesThePortUp) {
    ASSERT_EQ(ComSetReadTimeout(kPort, 5000), 0);
    const std::optional<Timeouts> callers = ComPort(kPort)->CurrentTimeouts();
    ASSERT_TRUE(callers);
    ASSERT_EQ(callers->WriteTotalTimeoutConstant, 1000u);
    const struct {
        const char* name;
        int refusals;
        ComWaitResult wait;
        bool lost;
    } cases[] = {
        {"taken back", 0, ComWaitResult::TimedOut, false},
        {"taken back at the second try", 1, ComWaitResult::TimedOut, false},
        {"refused twice", 2, ComWaitResult::LineLost, true},
    };
    ReplaceSetCommTimeouts(&RefusingRestore);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_restoresToRefuse = c.refusals;

        EXPECT_EQ(ComWaitInput(kPort, 50), c.wait);

        EXPECT_EQ(ComLineLost(kPort), c.lost);
        if (!c.lost) {
            EXPECT_EQ(ComPort(kPort)->CurrentTimeouts(), callers);
        }
    }
}

}  // namespace
