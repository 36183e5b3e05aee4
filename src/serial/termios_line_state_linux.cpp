/*
 * Translates between the Win32-style LineState and Linux's termios2, working purely on the
 * structures passed in, with no ioctl and no state kept between calls. MakeRaw clears IXON and
 * IXOFF, so it belongs before EncodeLineState, which sets them again from the state. TookLineState
 * then compares the encoded structure with the one the driver kept, and DecodeLineState turns such
 * a structure back into a LineState.
 */
#include "termios_line_state_linux.h"

#include <asm/termbits.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace {

constexpr std::array<std::pair<std::uint32_t, unsigned>, 11> kSpeedCodes = {{
    {110, B110},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
}};

// Order matters: the index is the data bits less 5, used in both directions, so 8 bits is entry 3,
// CS8.
constexpr std::array<unsigned, 4> kSizeCodes = {CS5, CS6, CS7, CS8};

// The termios bits this layer decides; the rest of the termios is left alone.
constexpr unsigned kManagedCflags =
    CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CREAD | CLOCAL;
// IGNPAR, PARMRK and IXANY are cleared by EncodeLineState and never set there, so TookLineState
// also requires the driver to leave them off.
constexpr unsigned kManagedIflags = INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY;

// A UART's own clock error; a driver that lands this close to an odd rate has
// taken it.
constexpr std::uint32_t kRateTolerancePercent = 3;

}  // namespace

void MakeRaw(termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool EncodeLineState(const LineState& state, termios2& t) {
    // All refusals come before the first write, so a false return leaves t untouched. The size
    // check also keeps the kSizeCodes index below within 0 to 3.
    if (state.BaudRate == 0 || state.ByteSize < 5 || state.ByteSize > 8) return false;
    if (state.StopBits == kOne5StopBits && state.ByteSize != 5) return false;
    if (state.StopBits == kTwoStopBits && state.ByteSize == 5) return false;
    if (state.StopBits > kTwoStopBits || state.Parity > kSpaceParity) return false;
    if (state.fDtrControl > kDtrEnable || state.fRtsControl > kRtsHandshake) return false;
    if (state.fOutxDsrFlow) return false;

    t.c_cflag &= ~kManagedCflags;
    const auto code = std::find_if(kSpeedCodes.begin(), kSpeedCodes.end(), [&](const auto& entry) {
        return entry.first == state.BaudRate;
    });
    // 9600 gets B9600; 14400 is not in the table and gets BOTHER, which makes the kernel take the
    // rate from c_ospeed.
    t.c_cflag |= code != kSpeedCodes.end() ? code->second : BOTHER;
    // Filled in for table rates too, since TookLineState compares c_ospeed.
    t.c_ispeed = t.c_ospeed = state.BaudRate;
    t.c_cflag |= CREAD | CLOCAL | kSizeCodes[state.ByteSize - 5];
    if (state.StopBits != kOneStopBit) t.c_cflag |= CSTOPB;
    switch (state.Parity) {
        case kOddParity:
            t.c_cflag |= PARENB | PARODD;
            break;
        case kEvenParity:
            t.c_cflag |= PARENB;
            break;
        case kMarkParity:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case kSpaceParity:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (state.fOutxCtsFlow || state.fRtsControl == kRtsHandshake) t.c_cflag |= CRTSCTS;

    t.c_iflag &= ~kManagedIflags;
    if (state.fParity) t.c_iflag |= INPCK;
    if (state.fOutX) t.c_iflag |= IXON;
    if (state.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    return true;
}

void DecodeLineState(const termios2& t, LineState& state) {
    state.BaudRate = t.c_ospeed;
    // CSIZE masks two bits and the table holds all four values, so the search always finds one.
    const auto size = std::find(kSizeCodes.begin(), kSizeCodes.end(), t.c_cflag & CSIZE);
    state.ByteSize = static_cast<std::uint8_t>(5 + (size - kSizeCodes.begin()));
    if ((t.c_cflag & CSTOPB) == 0) {
        state.StopBits = kOneStopBit;
    } else {
        // CSTOPB alone is ambiguous, so ByteSize has to be decoded first.
        state.StopBits = state.ByteSize == 5 ? kOne5StopBits : kTwoStopBits;
    }
    if ((t.c_cflag & PARENB) == 0) {
        state.Parity = kNoParity;
    } else if (t.c_cflag & CMSPAR) {
        state.Parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
    } else {
        state.Parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
    }
    state.fParity = (t.c_iflag & INPCK) != 0;
    state.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    state.fOutX = (t.c_iflag & IXON) != 0;
    state.fInX = (t.c_iflag & IXOFF) != 0;
}

// The rate may be off by 3 percent of the wanted one, inclusive: for 115200 that is up to 3456
// either way. Subtracting the smaller from the larger avoids unsigned wraparound, and the 64-bit
// products cannot overflow.
bool TookLineState(const termios2& wanted, const termios2& got) {
    const std::uint64_t off = got.c_ospeed > wanted.c_ospeed ? got.c_ospeed - wanted.c_ospeed
                                                             : wanted.c_ospeed - got.c_ospeed;
    // The speed bits are compared as rates: a driver may rewrite BOTHER as the
    // matching Bxxx code or the other way round.
    constexpr unsigned kCompared = kManagedCflags & ~(CBAUD | CIBAUD);
    return (got.c_cflag & kCompared) == (wanted.c_cflag & kCompared) &&
           (got.c_iflag & kManagedIflags) == (wanted.c_iflag & kManagedIflags) &&
           off * 100 <= std::uint64_t{wanted.c_ospeed} * kRateTolerancePercent;
}
