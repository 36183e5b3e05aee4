/*
 * Checks that a LineState put into Linux termios2 flags by EncodeLineState comes back unchanged
 * through DecodeLineState. Each table row is encoded into a zeroed termios2, compared with its
 * expected flags, then decoded over a deliberately spoiled copy. A second test covers the RTS
 * handshake, which shares one flag with CTS flow control. The kernel header that supplies termios2
 * and BOTHER clashes with the C library's termios.h, so the two cannot be included together.
 */
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <functional>

#include "termios_line_state_linux.h"

namespace {

// Masks c_cflag down to the bits the table states, so other control bits the encoder may set do
// not fail the comparison.
constexpr unsigned kLineBits = CBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;

LineState With(const std::function<void(LineState&)>& change) {
    LineState s;
    change(s);
    return s;
}

// `s` with every field that termios holds spoiled, so a decode that skips
// one shows.
LineState Spoiled(LineState s) {
    // No case uses these numbers, and the flags are flipped, so a field left undecoded differs
    // whatever the case had set.
    s.BaudRate = 1, s.ByteSize = 0, s.StopBits = 9, s.Parity = 9;
    s.fParity = !s.fParity, s.fOutxCtsFlow = !s.fOutxCtsFlow;
    s.fOutX = !s.fOutX, s.fInX = !s.fInX;
    return s;
}

TEST(TermiosLineState, EachFieldHasItsTermiosBitsAndReadsBack) {
    const struct {
        const char* name;
        LineState state;
        unsigned cflag;  // the line bits, speed code included
        unsigned iflag;  // parity check and XON/XOFF
    } cases[] = {
        {"9600 8N1", LineState{}, B9600 | CS8, 0},
        {"115200", With([](LineState& s) { s.BaudRate = 115200; }), B115200 | CS8, 0},
        {"odd rate 14400", With([](LineState& s) { s.BaudRate = 14400; }), BOTHER | CS8, 0},
        {"7 odd, checked",
         With([](LineState& s) { s.ByteSize = 7, s.Parity = kOddParity, s.fParity = true; }),
         B9600 | CS7 | PARENB | PARODD, INPCK},
        {"6 even", With([](LineState& s) { s.ByteSize = 6, s.Parity = kEvenParity; }),
         B9600 | CS6 | PARENB, 0},
        {"7 mark", With([](LineState& s) { s.ByteSize = 7, s.Parity = kMarkParity; }),
         B9600 | CS7 | PARENB | PARODD | CMSPAR, 0},
        {"8 space", With([](LineState& s) { s.Parity = kSpaceParity; }),
         B9600 | CS8 | PARENB | CMSPAR, 0},
        {"5 bits, 1.5 stop", With([](LineState& s) { s.ByteSize = 5, s.StopBits = kOne5StopBits; }),
         B9600 | CS5 | CSTOPB, 0},
        {"2 stop", With([](LineState& s) { s.StopBits = kTwoStopBits; }), B9600 | CS8 | CSTOPB, 0},
        {"CTS flow", With([](LineState& s) { s.fOutxCtsFlow = true; }), B9600 | CS8 | CRTSCTS, 0},
        {"XON/XOFF", With([](LineState& s) { s.fOutX = s.fInX = true; }), B9600 | CS8,
         IXON | IXOFF},
        {"XON only", With([](LineState& s) { s.fOutX = true; }), B9600 | CS8, IXON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        termios2 t{};
        t.c_iflag = ICRNL | PARMRK;  // cooked leftovers that must go
        ASSERT_TRUE(EncodeLineState(c.state, t));
        EXPECT_EQ(t.c_cflag & kLineBits, c.cflag);
        // PARMRK has to be cleared while ICRNL survives: the checked 7 odd case ends as INPCK |
        // ICRNL.
        EXPECT_EQ(t.c_iflag, c.iflag | ICRNL);
        // Under BOTHER the flag bits carry no rate, so 14400 is found only in the speed field.
        EXPECT_EQ(t.c_ospeed, c.state.BaudRate);
        LineState back = Spoiled(c.state);
        DecodeLineState(t, back);
        EXPECT_EQ(back, c.state);
    }
}

TEST(TermiosLineState, RtsHandshakeSharesTheCtsSwitch) {
    termios2 t{};
    ASSERT_TRUE(EncodeLineState(With([](LineState& s) { s.fRtsControl = kRtsHandshake; }), t));
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    LineState back;
    DecodeLineState(t, back);
    EXPECT_TRUE(back.fOutxCtsFlow);
}

}  // namespace
