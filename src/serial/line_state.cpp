/*
 * Decodes a packed settings word into changes on a LineState. Each group of bits is cut out with
 * Field or Bit and handled on its own, so groups left at 0 keep what the caller passed in.
 */
#include "line_state.h"

#include <array>

namespace {

// Indexed by the four-bit baud code, so 16 entries cover every possible value; entry 0 is a
// placeholder, since code 0 is skipped before the lookup.
constexpr std::array<std::uint32_t, 16> kBaudRates = {0,     110,    300,    600,   1200,  2400,
                                                      4800,  9600,   14400,  19200, 38400, 56000,
                                                      57600, 115200, 128000, 256000};

// `width` must stay below 32 for the shift. Field(0x5000, 12, 3) gives 5, which selects 8 data
// bits.
std::uint32_t Field(std::uint32_t word, int lowBit, int width) {
    return (word >> lowBit) & ((1u << width) - 1);
}

bool Bit(std::uint32_t word, int bit) { return Field(word, bit, 1) != 0; }

}  // namespace

LineState ApplySettingsWord(LineState state, std::uint32_t word) {
    if (const auto code = Field(word, 0, 4); code != 0) {
        state.BaudRate = kBaudRates[code];
    }
    if (const auto code = Field(word, 4, 2); code != 0) {
        state.StopBits = static_cast<std::uint8_t>(code - 1);
    }
    if (const auto code = Field(word, 8, 3); code == 1) {
        state.Parity = kNoParity;
        state.fParity = false;
        state.fErrorChar = false;
    } else if (code >= 2 && code <= 5) {
        // Codes run one above the Parity values: 3 becomes 2, kEvenParity.
        state.Parity = static_cast<std::uint8_t>(code - 1);
        state.fParity = true;
        state.fErrorChar = true;
        state.ErrorChar = ' ';
    }
    if (const auto code = Field(word, 12, 3); code >= 1 && code <= 5) {
        state.ByteSize = static_cast<std::uint8_t>(code + 3);
    }
    if (const auto code = Field(word, 16, 2); code != 0) {
        state.fDtrControl = static_cast<std::uint8_t>(code - 1);
    }
    if (const auto code = Field(word, 20, 3); code >= 1 && code <= 4) {
        state.fRtsControl = static_cast<std::uint8_t>(code - 1);
    }
    if (Bit(word, 24)) state.fOutxCtsFlow = true;
    // Tested after the on bit, so off wins when both are set.
    if (Bit(word, 25)) state.fOutxCtsFlow = false;
    if (Bit(word, 26)) state.fOutxDsrFlow = true;
    if (Bit(word, 27)) state.fOutxDsrFlow = false;
    if (const auto code = Field(word, 28, 2); code == 1) {
        state.fOutX = true;
        state.fInX = true;
        state.fTXContinueOnXoff = false;
    } else if (code == 2) {
        state.fOutX = false;
        state.fInX = false;
        state.fTXContinueOnXoff = false;
    }
    return state;
}
