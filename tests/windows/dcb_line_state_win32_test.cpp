/*
 * Checks the path a settings word takes into a Win32 DCB: a line state is read from the DCB, the
 * word is applied to it, and the result is copied back over the same DCB. The parameterised test
 * compares the members a word can set with a table, then the remaining driver members with a fresh
 * starting DCB. A second test leaves the word out and asks that reading and copying alone lose
 * nothing. Both start from the same made-up driver state, so its values are part of what the table
 * expects.
 */
#include "dcb_line_state_win32.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "serial_port.h"

namespace {

// What a driver might report: members a settings word never touches carry
// values of their own, so that a copy that clobbers them shows.
DCB DriverDcb() {
    // Zeroes the flags not named below, such as fOutxCtsFlow, fOutX, fInX and fParity; the cases
    // whose word leaves flow control alone count on this when they expect false.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_1200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fBinary = TRUE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fAbortOnError = TRUE;
    dcb.fNull = TRUE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.EofChar = 0x1A;
    dcb.EvtChar = 0x7E;
    return dcb;
}

// The DCB members the words set, in the Win32 constants' terms.
struct DcbExpectation {
    DWORD BaudRate;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    DWORD fDtrControl;
    DWORD fRtsControl;
    bool fOutxCtsFlow;
    bool fOutxDsrFlow;
    bool xonXoff;        // fOutX and fInX
    bool parityChecked;  // fParity and fErrorChar with a blank as ErrorChar
};

struct WordCase {
    const char* name;
    std::uint32_t word;
    DcbExpectation expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WordCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class DcbWordTest : public testing::TestWithParam<WordCase> {};

TEST_P(DcbWordTest, WordReachesTheDcbMembersWindowsReads) {
    const WordCase& c = GetParam();
    DCB dcb = DriverDcb();
    // The state is read out of dcb before the copy writes to it, so using one DCB as both source
    // and target is well defined.
    CopyLineStateToDcb(ApplySettingsWord(LineStateFromDcb(dcb), c.word), dcb);

    const DcbExpectation& e = c.expected;
    EXPECT_EQ(dcb.BaudRate, e.BaudRate);
    EXPECT_EQ(dcb.ByteSize, e.ByteSize);
    EXPECT_EQ(dcb.Parity, e.Parity);
    EXPECT_EQ(dcb.StopBits, e.StopBits);
    EXPECT_EQ(dcb.fDtrControl, e.fDtrControl);
    EXPECT_EQ(dcb.fRtsControl, e.fRtsControl);
    EXPECT_EQ(dcb.fOutxCtsFlow != 0, e.fOutxCtsFlow);
    EXPECT_EQ(dcb.fOutxDsrFlow != 0, e.fOutxDsrFlow);
    EXPECT_EQ(dcb.fOutX != 0, e.xonXoff);
    EXPECT_EQ(dcb.fInX != 0, e.xonXoff);
    EXPECT_EQ(dcb.fParity != 0, e.parityChecked);
    EXPECT_EQ(dcb.fErrorChar != 0, e.parityChecked);
    // ErrorChar is compared only when parity is checked; for the other words its value is left
    // open.
    if (e.parityChecked) {
        EXPECT_EQ(dcb.ErrorChar, ' ');
    }

    const DCB driver = DriverDcb();
    EXPECT_EQ(dcb.DCBlength, driver.DCBlength);
    EXPECT_EQ(dcb.fBinary, driver.fBinary);
    EXPECT_EQ(dcb.fDsrSensitivity, driver.fDsrSensitivity);
    EXPECT_EQ(dcb.fAbortOnError, driver.fAbortOnError);
    EXPECT_EQ(dcb.fNull, driver.fNull);
    EXPECT_EQ(dcb.XonLim, driver.XonLim);
    EXPECT_EQ(dcb.XoffLim, driver.XoffLim);
    EXPECT_EQ(dcb.XonChar, driver.XonChar);
    EXPECT_EQ(dcb.XoffChar, driver.XoffChar);
    EXPECT_EQ(dcb.EofChar, driver.EofChar);
    EXPECT_EQ(dcb.EvtChar, driver.EvtChar);
}

// Where a word leaves a setting alone, the expected value comes from DriverDcb: 0x00000500 changes
// only parity, so 1200 baud, 7 bits and two stop bits remain. Changing those starting values means
// changing these rows too.
INSTANTIATE_TEST_SUITE_P(
    Words, DcbWordTest,
    testing::Values(WordCase{"open",
                             COM_SETTING_OPEN,
                             {CBR_9600, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_ENABLE,
                              RTS_CONTROL_ENABLE, false, false, false, false}},
                    WordCase{"loader",
                             COM_SETTING_LOADER,
                             {CBR_115200, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_DISABLE,
                              RTS_CONTROL_DISABLE, false, false, false, false}},
                    // 256000 baud, 1.5 stop bits, odd parity, 6 bits, DTR and RTS
                    // handshake, CTS and DSR flow on, XON/XOFF on.
                    WordCase{"handshakes",
                             0x1533322F,
                             {CBR_256000, 6, ODDPARITY, ONE5STOPBITS, DTR_CONTROL_HANDSHAKE,
                              RTS_CONTROL_HANDSHAKE, true, true, true, true}},
                    // 110 baud, two stop bits, mark parity, 5 bits, RTS toggle; DTR as it was.
                    WordCase{"mark parity, RTS toggle",
                             0x00402431,
                             {CBR_110, 5, MARKPARITY, TWOSTOPBITS, DTR_CONTROL_ENABLE,
                              RTS_CONTROL_TOGGLE, false, false, false, true}},
                    // Space parity alone: everything else stays as the driver had it.
                    WordCase{"space parity",
                             0x00000500,
                             {CBR_1200, 7, SPACEPARITY, TWOSTOPBITS, DTR_CONTROL_ENABLE,
                              RTS_CONTROL_HANDSHAKE, false, false, false, true}}),
    [](const testing::TestParamInfo<WordCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and names must be unique:
        // "mark parity, RTS toggle" becomes "markparityRTStoggle".
        std::string name;
        for (const char* p = info.param.name; *p != '\0'; ++p) {
            // The cast matters because isalnum is undefined for negative char values.
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        }
        return name;
    });

TEST(DcbLineStateTest, LineStateReadFromADcbWritesBackTheSameDcb) {
    DCB dcb = DriverDcb();
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fInX = TRUE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fParity = TRUE;
    dcb.ErrorChar = '#';

    // The copy differs from dcb in just the members changed above, so it can match only if the
    // line state carries each of them, including fInX without fOutX and an ErrorChar that is not a
    // blank.
    DCB copy = DriverDcb();
    CopyLineStateToDcb(LineStateFromDcb(dcb), copy);
    EXPECT_EQ(std::memcmp(&copy, &dcb, sizeof dcb), 0);
}

}  // namespace
