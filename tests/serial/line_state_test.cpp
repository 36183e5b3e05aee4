/*
 * Checks how ApplySettingsWord turns a 32-bit settings word into changes to a LineState. Groups of
 * bits in the word drive separate fields, and a group that is zero or holds an unknown code leaves
 * its field alone. Cases() pairs a start state and a list of words with a function that makes the
 * expected change. The test applies the words in turn, makes the same change to a copy of the
 * start, and compares whole structs, so an unwanted side effect fails as well as a missing change.
 */
#include "line_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "serial_port.h"

namespace {

// Every field away from its default, so that a step that touches the wrong
// field shows.
LineState Unusual() {
    LineState s;
    s.BaudRate = 4800;
    s.StopBits = kTwoStopBits;
    s.Parity = kEvenParity;
    s.ByteSize = 7;
    s.fDtrControl = kDtrHandshake;
    s.fRtsControl = kRtsToggle;
    s.fOutxCtsFlow = true;
    s.fOutxDsrFlow = true;
    s.fOutX = true;
    s.fInX = true;
    s.fTXContinueOnXoff = true;
    s.fParity = true;
    s.fErrorChar = true;
    // Parity codes 2 to 5 overwrite this with a space while "parity none" leaves it, so the '?'
    // shows which of the two happened.
    s.ErrorChar = '?';
    return s;
}

LineState AllOff() {
    LineState s = Unusual();
    // Start for the cases that switch something on: from Unusual() these flags would already be
    // true and the switch would not show. Stop bits, DTR, RTS, data size and ErrorChar stay as
    // Unusual() has them.
    s.fOutxCtsFlow = s.fOutxDsrFlow = s.fOutX = s.fInX = s.fTXContinueOnXoff = false;
    s.fParity = s.fErrorChar = false;
    return s;
}

struct WordCase {
    std::string name;
    LineState start;
    std::vector<std::uint32_t> words;        // applied in turn
    std::function<void(LineState&)> change;  // expected = start with this change
};

std::vector<WordCase> Cases() {
    // The ignored bits 0xC08C88C0 are exactly those outside all the groups: 0x3F73773F is the rest
    // of the word. Data codes 1 to 5 would run from 4 to 8 bits, so 0x1000 gives 4 and 0x5000
    // gives 8. Flow control for CTS and DSR has one bit for on and one for off, and off wins when
    // both are set.
    std::vector<WordCase> cases = {
        {"zero word", Unusual(), {0}, [](LineState&) {}},
        {"ignored bits", Unusual(), {0xC08C88C0}, [](LineState&) {}},
        {"unknown parity, data and RTS codes",
         Unusual(),
         {0x00706600, 0x00507700},
         [](LineState&) {}},
        {"stop one", Unusual(), {0x10}, [](LineState& s) { s.StopBits = kOneStopBit; }},
        {"stop one and a half",
         Unusual(),
         {0x20},
         [](LineState& s) { s.StopBits = kOne5StopBits; }},
        {"stop two", AllOff(), {0x30}, [](LineState& s) { s.StopBits = kTwoStopBits; }},
        {"parity none keeps ErrorChar",
         Unusual(),
         {0x100},
         [](LineState& s) { s.Parity = kNoParity, s.fParity = s.fErrorChar = false; }},
        {"data 4", Unusual(), {0x1000}, [](LineState& s) { s.ByteSize = 4; }},
        {"data 8", Unusual(), {0x5000}, [](LineState& s) { s.ByteSize = 8; }},
        {"DTR off", Unusual(), {0x10000}, [](LineState& s) { s.fDtrControl = kDtrDisable; }},
        {"DTR on", Unusual(), {0x20000}, [](LineState& s) { s.fDtrControl = kDtrEnable; }},
        {"DTR handshake", AllOff(), {0x30000}, [](LineState& s) { s.fDtrControl = kDtrHandshake; }},
        {"RTS off", Unusual(), {0x100000}, [](LineState& s) { s.fRtsControl = kRtsDisable; }},
        {"RTS on", Unusual(), {0x200000}, [](LineState& s) { s.fRtsControl = kRtsEnable; }},
        {"RTS handshake",
         Unusual(),
         {0x300000},
         [](LineState& s) { s.fRtsControl = kRtsHandshake; }},
        {"RTS toggle", AllOff(), {0x400000}, [](LineState& s) { s.fRtsControl = kRtsToggle; }},
        {"CTS on", AllOff(), {1u << 24}, [](LineState& s) { s.fOutxCtsFlow = true; }},
        {"CTS off", Unusual(), {1u << 25}, [](LineState& s) { s.fOutxCtsFlow = false; }},
        {"CTS on and off is off", AllOff(), {3u << 24}, [](LineState&) {}},
        {"DSR on", AllOff(), {1u << 26}, [](LineState& s) { s.fOutxDsrFlow = true; }},
        {"DSR off", Unusual(), {1u << 27}, [](LineState& s) { s.fOutxDsrFlow = false; }},
        {"DSR on and off is off", AllOff(), {3u << 26}, [](LineState&) {}},
        {"XON/XOFF on",
         Unusual(),
         {1u << 28},
         [](LineState& s) { s.fOutX = s.fInX = true, s.fTXContinueOnXoff = false; }},
        {"XON/XOFF off",
         Unusual(),
         {2u << 28},
         [](LineState& s) { s.fOutX = s.fInX = s.fTXContinueOnXoff = false; }},
        {"XON/XOFF code 3", Unusual(), {3u << 28}, [](LineState&) {}},
        {"open: 9600 8N1, DTR and RTS on, no flow",
         Unusual(),
         {COM_SETTING_OPEN},
         [](LineState& s) {
             s = LineState{};
             // The open word selects no parity, which clears the parity flags but not ErrorChar,
             // so the start's '?' outlives the reset to defaults.
             s.ErrorChar = '?';
         }},
        {"open then loader: 115200 8N1, DTR and RTS off, no flow",
         Unusual(),
         {COM_SETTING_OPEN, COM_SETTING_LOADER},
         [](LineState& s) {
             s = LineState{};
             s.ErrorChar = '?';
             // The loader word changes just these three fields; the rest still comes from the open
             // word before it.
             s.BaudRate = 115200;
             s.fDtrControl = kDtrDisable;
             s.fRtsControl = kRtsDisable;
         }},
    };
    const std::uint32_t rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                   19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (std::uint32_t code = 1; code <= 15; ++code) {
        // Codes start at 1 because 0 means no change: code 13 (0xD) reads rates[12], 115200.
        const std::uint32_t rate = rates[code - 1];
        // The rate is captured by value, since the function runs in the test body, long after this
        // loop's variables are gone.
        cases.push_back(
            {"baud code " + std::to_string(code), Unusual(), {code}, [rate](LineState& s) {
                 s.BaudRate = rate;
             }});
    }
    const std::uint8_t parities[] = {kOddParity, kEvenParity, kMarkParity, kSpaceParity};
    for (std::uint32_t code = 2; code <= 5; ++code) {
        // Code 1 is "none" and has its own case above, so code 2 (word 0x200) reads parities[0],
        // odd.
        const std::uint8_t parity = parities[code - 2];
        cases.push_back(
            {"parity code " + std::to_string(code), AllOff(), {code << 8}, [parity](LineState& s) {
                 s.Parity = parity;
                 s.fParity = s.fErrorChar = true;
                 s.ErrorChar = ' ';
             }});
    }
    return cases;
}

TEST(ApplySettingsWord, ChangesExactlyTheSelectedFields) {
    for (const WordCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        LineState state = c.start;
        for (const std::uint32_t word : c.words) state = ApplySettingsWord(state, word);
        // Starts from the same state as the run, so a field the case does not mention must come
        // out untouched.
        LineState expected = c.start;
        c.change(expected);
        EXPECT_EQ(state, expected);
    }
}

}  // namespace
