// Board IDs and the operator's lines: what is an ID, which slot a line names,
// and why a line is refused.
#include "board_ids.h"

#include <gtest/gtest.h>

#include <ostream>

// How a failed expectation shows a parsed line.
void PrintTo(const OperatorLine& line, std::ostream* out) {
    *out << "{kind " << static_cast<int>(line.kind) << ", slot " << line.slot << ", id "
         << testing::PrintToString(line.id) << ", reason " << testing::PrintToString(line.reason)
         << "}";
}

namespace {

// Joins whole strings, because the count constructor of std::string repeats just a single char,
// and the characters to repeat here take several bytes. Zero times gives an empty string.
std::string Repeated(const std::string& text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// With characters of several bytes, a limit counted in bytes and one counted in characters give
// different answers: 64 of kKanji are 192 bytes and 64 of kEmoji are 256, yet both are IDs of
// allowed length.
const std::string kKanji = "基";                // 3 bytes, one character
const std::string kEmoji = "\xF0\x9F\x98\x80";  // 4 bytes, one character
// These two follow the constant, but the expected messages and the repeated-character rows spell
// out 64 and 65, so a new limit has to be carried into those by hand.
const std::string kLongest(kMaxBoardIdCharacters, 'A');
const std::string kTooLong(kMaxBoardIdCharacters + 1, 'A');
// The doubled backslash is one in the pattern itself. Unmatched writes the same pattern out again,
// so the two must change together.
const char kSerialPattern[] = "KX7-\\d{6}";

// A null text means that no pattern is set, which differs from an empty one: ParseBoardIdPattern
// refuses that. The check is EXPECT_TRUE because the ASSERT macros return without a value and so
// can't be used in a function that returns one.
std::optional<IdPattern> Pattern(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string error;
    IdPattern pattern;
    EXPECT_TRUE(ParseBoardIdPattern(text, &pattern, &error)) << error;
    return pattern;
}

// The count is passed in because id.size() would give bytes: 65 of kKanji are 195 bytes, but the
// message must say 65.
std::string TooLong(const std::string& id, std::size_t characters) {
    return "the board ID \"" + id + "\" is longer than 64 characters: it has " +
           std::to_string(characters);
}

// The text must not be empty, since front() is read from it. For "+412" the message quotes the
// whole text first and then just "+".
std::string Formula(const std::string& what, const std::string& text) {
    return what + " \"" + text + "\" begins with \"" + text.front() +
           "\", which a spreadsheet opening the record takes for a formula";
}

// Refused by kSerialPattern, which the refusal shows.
std::string Unmatched(const std::string& id) {
    return "the board ID \"" + id + "\" does not match the pattern KX7-\\d{6} for board IDs";
}

// Positions in the refusals start at 1 but differ in unit: control characters are placed by
// character, broken UTF-8 by byte. After one kKanji, U+0085 is therefore at character 2, while a
// cut-off sequence in the same place is at byte 4. The rows with ".*" show that a pattern matching
// everything lifts neither the length limit nor the formula rule.
TEST(CheckBoardIdTest, AnIdIsOneTo64PrintableCharactersThatMatchThePattern) {
    const struct {
        std::string text;
        const char* pattern;
        // No value means that the ID is accepted.
        std::optional<std::string> refusal;
    } cases[] = {
        {"KX7-000412", nullptr, std::nullopt},
        {"Müller " + kKanji + " #7, rev B", nullptr, std::nullopt},
        {"\xC2\xA0no-break space", nullptr, std::nullopt},  // U+00A0: just past C1
        // Counted in characters, not bytes.
        {kLongest, nullptr, std::nullopt},
        {Repeated(kKanji, 64), nullptr, std::nullopt},
        {Repeated(kEmoji, 64), nullptr, std::nullopt},
        {kTooLong, nullptr, TooLong(kTooLong, 65)},
        {Repeated(kKanji, 65), nullptr, TooLong(Repeated(kKanji, 65), 65)},
        {"", nullptr, "the board ID is empty"},
        {"AB\tC", nullptr, "the board ID holds the control character U+0009 (character 3)"},
        {"\x1B[31mKX7", nullptr, "the board ID holds the control character U+001B (character 1)"},
        {"AB\x7F", nullptr, "the board ID holds the control character U+007F (character 3)"},
        {kKanji + "\xC2\x85", nullptr,
         "the board ID holds the control character U+0085 (character 2)"},
        // A character that may not be in an ID is named before the length is counted.
        {kTooLong + "\n", nullptr,
         "the board ID holds the control character U+000A (character 66)"},
        {"AB\xFF", nullptr, "the board ID is not valid UTF-8 text (at byte 3)"},
        {"A\x80", nullptr, "the board ID is not valid UTF-8 text (at byte 2)"},
        {kKanji + "\xE5\x9F", nullptr, "the board ID is not valid UTF-8 text (at byte 4)"},
        // A lead byte, "A" where its continuation should follow.
        {"\xE5\x41\x9F", nullptr, "the board ID is not valid UTF-8 text (at byte 1)"},
        {"\xC0\xAF", nullptr, "the board ID is not valid UTF-8 text (at byte 1)"},  // overlong "/"
        {"\xED\xA0\x80", nullptr, "the board ID is not valid UTF-8 text (at byte 1)"},  // surrogate
        {"\xF4\x90\x80\x80", nullptr, "the board ID is not valid UTF-8 text (at byte 1)"},
        // The pattern must match all of the ID.
        {"KX7-000412", kSerialPattern, std::nullopt},
        {"KX7-0004123", kSerialPattern, Unmatched("KX7-0004123")},
        {"xKX7-000412", kSerialPattern, Unmatched("xKX7-000412")},
        {kTooLong, ".*", TooLong(kTooLong, 65)},
        {kKanji + kKanji, "[^:]+", std::nullopt},
        // A spreadsheet opening the record would run these as formulas.
        {"=cmd|' /C calc'!A0", ".*", Formula("the board ID", "=cmd|' /C calc'!A0")},
        {"@SUM(1+1)", nullptr, Formula("the board ID", "@SUM(1+1)")},
        {"+412", nullptr, Formula("the board ID", "+412")},
        {"-412", nullptr, Formula("the board ID", "-412")},
        {"KX7=412+1", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control and broken bytes, so a failing row can be read in the log
        // and sends no escape sequence to the terminal.
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Declared inside the loop so that each row starts with an empty text; a refusal left from
        // the row before would fail the next accepted one.
        std::string refusal;
        EXPECT_EQ(CheckBoardId(c.text, Pattern(c.pattern), &refusal), !c.refusal);
        EXPECT_EQ(refusal, c.refusal.value_or(""));
    }
}

// Unlike a board ID, a name may be empty, and the check takes no pattern.
TEST(CheckOperatorNameTest, ANameIsPrintableUtf8ThatNoSpreadsheetTakesForAFormula) {
    const struct {
        std::string text;
        std::optional<std::string> refusal;
    } cases[] = {
        {"", std::nullopt},
        {"Ann Müller-Lüdenscheidt", std::nullopt},
        {kKanji, std::nullopt},
        {"op\xff", "the operator name is not valid UTF-8 text (at byte 3)"},
        {"\tAnn", "the operator name holds the control character U+0009 (character 1)"},
        {"\rAnn", "the operator name holds the control character U+000D (character 1)"},
        {"=cmd|' /C calc'!A0", Formula("the operator name", "=cmd|' /C calc'!A0")},
        {"@SUM(1+1)", Formula("the operator name", "@SUM(1+1)")},
        {"+Ann", Formula("the operator name", "+Ann")},
        {"-Ann", Formula("the operator name", "-Ann")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string refusal;
        EXPECT_EQ(CheckOperatorName(c.text, &refusal), !c.refusal);
        EXPECT_EQ(refusal, c.refusal.value_or(""));
    }
    // Other texts of a row are held to UTF-8 without control characters only.
    std::string refusal;
    // The same leading "-" that refuses the name "-Ann" is accepted here. The first argument is
    // the wording that opens the refusal.
    EXPECT_TRUE(CheckRowText("the station name", "-line 3", &refusal));
    // Has to come before the next call, which fills the same string.
    EXPECT_EQ(refusal, "");
    // The byte E9 opens a sequence of three bytes, but the text ends there, so the fault is at
    // byte 3, after "s" and "t".
    EXPECT_FALSE(CheckRowText("the station name", "st\xe9", &refusal));
    EXPECT_EQ(refusal, "the station name is not valid UTF-8 text (at byte 3)");
}

// The texts leave a bracket, a group and an escape unfinished. An empty pattern has a message of
// its own, without the "cannot be read" opening.
TEST(ParseBoardIdPatternTest, APatternThatCannotBeReadSaysWhy) {
    for (const std::string text : {"[A-Z", "(KX7", "KX7\\"}) {
        IdPattern pattern;
        std::string error;

        EXPECT_FALSE(ParseBoardIdPattern(text, &pattern, &error)) << text;

        const std::string start = "the board ID pattern \"" + text + "\" cannot be read: ";
        EXPECT_TRUE(error.starts_with(start)) << error;
        // The wording of the reason is left open; it just has to be there after the fixed opening.
        EXPECT_GT(error.size(), start.size()) << "no reason: " << error;
    }
    IdPattern pattern;
    std::string error;
    EXPECT_FALSE(ParseBoardIdPattern("", &pattern, &error));
    EXPECT_EQ(error, "the board ID pattern is empty: no board ID would match it");
}

// Relies on the default values of OperatorLine standing for "confirm all", so changing those
// defaults changes what these rows expect.
OperatorLine ConfirmAll() { return {}; }
// Indexes count from 0 while the operator's slots count from 1: the line "3:" is expected as
// ConfirmSlot(2).
OperatorLine ConfirmSlot(std::size_t index) {
    return {OperatorLineKind::ConfirmSlot, index, {}, {}};
}
OperatorLine IdForSlot(std::size_t index, std::string id) {
    return {OperatorLineKind::IdForSlot, index, std::move(id), {}};
}
// The 0 is a filler, not the first slot. ParseOperatorLine is given the number of slots but not
// which are taken, so finding the free one is left to its caller.
OperatorLine IdForNextFreeSlot(std::string id) {
    return {OperatorLineKind::IdForNextFreeSlot, 0, std::move(id), {}};
}
// For refusals that belong to no usable slot: a slot number out of range, or a bad ID given
// without a slot.
OperatorLine Refused(std::string reason) {
    return {OperatorLineKind::Refused, 0, {}, std::move(reason)};
}
// An ID given for slot `slot` (0 for slot 1) that is refused, told on that slot's line.
OperatorLine RefusedForSlot(std::size_t slot, std::string reason) {
    // Index 0 is also the filler in Refused, so the final true is what marks the slot as one the
    // operator named.
    return {OperatorLineKind::Refused, slot, {}, std::move(reason), true};
}

// Whitespace around the line and around the ID is dropped before the line is judged, so " 3: \r\n"
// confirms slot 3. Digits before a colon are taken as a slot even when there is no such slot:
// "12:34" is refused instead of becoming an ID. The 23-digit number is too large for 64 bits and
// must be refused with its digits as typed, not wrapped round to a slot that exists.
TEST(ParseOperatorLineTest, ALineConfirmsOrNamesABoardOrIsRefused) {
    const std::string noSlot12 = "there is no slot 12: the slots are 1 to 3";
    const struct {
        std::string line;
        OperatorLine parsed;
        // Rows are filled by position, so one that sets a pattern must also give the number of
        // slots.
        std::size_t slots = 3;
        const char* pattern = nullptr;
    } cases[] = {
        {"", ConfirmAll()},
        {"\r\n", ConfirmAll()},
        {" \t \r", ConfirmAll()},
        {"1:", ConfirmSlot(0)},
        {" 3: \r\n", ConfirmSlot(2)},
        {"02:", ConfirmSlot(1)},
        {"1:", ConfirmSlot(0), 1},
        {"2:  ABC  ", IdForSlot(1, "ABC")},
        {"1:KX7-000412\r\n", IdForSlot(0, "KX7-000412")},
        {"2:AB:CD", IdForSlot(1, "AB:CD")},
        // An ID that begins like a slot, given with its own.
        {"1:12:34", IdForSlot(0, "12:34")},
        {"3:" + Repeated(kKanji, 64), IdForSlot(2, Repeated(kKanji, 64))},
        {"KX7-000412\r\n", IdForNextFreeSlot("KX7-000412")},
        {"  Müller " + kKanji + " 7 \r", IdForNextFreeSlot("Müller " + kKanji + " 7")},
        // Only digits before the colon make a slot.
        {"ABC:123", IdForNextFreeSlot("ABC:123")},
        {":5", IdForNextFreeSlot(":5")},
        {"2 :X", IdForNextFreeSlot("2 :X")},
        {"12345", IdForNextFreeSlot("12345")},
        {"12:", Refused(noSlot12)},
        {"12:34", Refused(noSlot12)},
        {"0:", Refused("there is no slot 0: the slots are 1 to 3")},
        {"4:ABC", Refused("there is no slot 4: the slots are 1 to 3")},
        {"99999999999999999999999:", Refused("there is no slot 99999999999999999999999: the "
                                             "slots are 1 to 3")},
        {"2:", Refused("there is no slot 2: the only slot is 1"), 1},
        {"2:" + kTooLong, RefusedForSlot(1, TooLong(kTooLong, 65))},
        {kTooLong + "\r\n", Refused(TooLong(kTooLong, 65))},
        {"AB\aC", Refused("the board ID holds the control character U+0007 (character 3)")},
        {"1:\xFF\xFE", RefusedForSlot(0, "the board ID is not valid UTF-8 text (at byte 1)")},
        // The pattern is for IDs only.
        {"KX7-000412", IdForNextFreeSlot("KX7-000412"), 3, kSerialPattern},
        {"3:KX7-000412", IdForSlot(2, "KX7-000412"), 3, kSerialPattern},
        {"KX7-12", Refused(Unmatched("KX7-12")), 3, kSerialPattern},
        {"2:", ConfirmSlot(1), 3, kSerialPattern},
        {"", ConfirmAll(), 3, kSerialPattern},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        // The pattern is parsed anew for each row, and a row without one passes an empty optional.
        EXPECT_EQ(ParseOperatorLine(c.line, c.slots, Pattern(c.pattern)), c.parsed);
    }
}

}  // namespace
