// The line state of a serial port and the packed settings word that changes it.
// The fields mirror the Win32 DCB and COMMTIMEOUTS members one for one, so the
// Windows device layer copies them straight across and the POSIX one
// translates them to termios.
#pragma once

#include <cstdint>

// StopBits values.
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kOne5StopBits = 1;
inline constexpr std::uint8_t kTwoStopBits = 2;

// Parity values.
inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kMarkParity = 3;
inline constexpr std::uint8_t kSpaceParity = 4;

// fDtrControl values.
inline constexpr std::uint8_t kDtrDisable = 0;
inline constexpr std::uint8_t kDtrEnable = 1;
inline constexpr std::uint8_t kDtrHandshake = 2;

// fRtsControl values.
inline constexpr std::uint8_t kRtsDisable = 0;
inline constexpr std::uint8_t kRtsEnable = 1;
inline constexpr std::uint8_t kRtsHandshake = 2;
inline constexpr std::uint8_t kRtsToggle = 3;

struct LineState {
    std::uint32_t BaudRate = 9600;
    std::uint8_t StopBits = kOneStopBit;
    std::uint8_t Parity = kNoParity;
    std::uint8_t ByteSize = 8;
    std::uint8_t fDtrControl = kDtrEnable;
    std::uint8_t fRtsControl = kRtsEnable;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    bool fOutX = false;
    bool fInX = false;
    bool fTXContinueOnXoff = false;
    bool fParity = false;     // check received parity
    bool fErrorChar = false;  // replace bytes with a parity error by ErrorChar
    char ErrorChar = 0;

    bool operator==(const LineState&) const = default;
};

// Milliseconds. A read ends when `count` bytes arrived, when more than
// ReadIntervalTimeout passed between two bytes (0 = no interval limit), or when
// ReadTotalTimeoutMultiplier * count + ReadTotalTimeoutConstant passed since
// the start (both 0 = no total limit). Writes likewise with the write fields.
// ReadIntervalTimeout = kReadReturnAtOnce with both read totals 0 makes a read
// return at once with whatever is waiting.
struct Timeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;

    bool operator==(const Timeouts&) const = default;
};

inline constexpr std::uint32_t kReadReturnAtOnce = 0xFFFFFFFF;

// Changes the fields of `state` that `word` selects; a field code of 0 (or an
// unknown code) leaves that part alone. Layout, from the lowest bit:
//   0-3   baud rate: 1..15 = 110, 300, 600, 1200, 2400, 4800, 9600, 14400,
//         19200, 38400, 56000, 57600, 115200, 128000, 256000
//   4-5   stop bits: 1 one, 2 one and a half, 3 two
//   8-10  parity: 1 none, 2 odd, 3 even, 4 mark, 5 space (2..5 also switch on
//         parity checking with a blank as the replacement for bad bytes)
//   12-14 data bits: 1..5 = 4..8
//   16-17 DTR: 1 held off, 2 held on, 3 handshake
//   20-22 RTS: 1 held off, 2 held on, 3 handshake, 4 toggle
//   24/25 CTS output flow on / off (both: off)
//   26/27 DSR output flow on / off (both: off)
//   28-29 XON/XOFF: 1 on both ways, 2 off
LineState ApplySettingsWord(LineState state, std::uint32_t word);
