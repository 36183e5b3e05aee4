// Board IDs, and the lines the station's operator types, or scans with a
// barcode reader that types the code and Enter. Texts only: which slot a
// bare ID goes to, and when a board is confirmed, the station decides.
//
// A line, its line end and the blanks around it dropped, is one of:
//   (empty)  confirm the next board in every slot that waits for the operator
//   N:       confirm the next board in slot N only (N from 1)
//   N:ID     ID, without the blanks after the colon, is the ID of slot N's
//            next board
//   ID       the ID of the next board in the lowest-numbered slot that has no
//            ID yet and is not writing
// Only digits before the first colon make a slot number: "ABC:123" is a bare
// ID, while "12:34" names slot 12. An ID that itself begins with digits and a
// colon is given with its slot: "1:12:34". A line with an ID never confirms
// a board: a scan names the board, the operator still says when it may go.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

// The most characters (Unicode code points) a board ID may have.
inline constexpr std::size_t kMaxBoardIdCharacters = 64;

// Whether `text`, which goes into every store of a row as it is, can: false,
// with `*failure` saying why, when it is not valid UTF-8 or holds a control
// character (C0, DEL or C1). `what` names it there ("the station name").
bool CheckRowText(std::string_view what, std::string_view text, std::string* failure);

// Whether `text`, a name or an ID that a quality engineer reads in a
// spreadsheet, can go into a row: false, with `*failure` saying why, when it
// begins with "=", "+", "-" or "@", which a spreadsheet takes for the start
// of a formula (a tab or a carriage return at its start CheckRowText() refuses
// already).
bool CheckNoFormula(std::string_view what, std::string_view text, std::string* failure);

// Whether `text` can be an operator's name (empty: none given); false with
// `*failure` as CheckRowText() and CheckNoFormula() say it.
bool CheckOperatorName(std::string_view text, std::string* failure);

// The pattern board IDs must match: its text as given, which a refusal
// shows, and the expression made of it.
struct IdPattern {
    std::string text;
    std::regex expression;
};

// Whether `text` can be a board ID; false with `*failure` saying why in
// plain words. An ID is text that CheckRowText() and CheckNoFormula() take, of 1 to
// kMaxBoardIdCharacters characters. With a pattern, it must also match the
// whole of the text; the pattern sees the text's bytes, so that "." stands
// for one byte of a character beyond ASCII.
bool CheckBoardId(const std::string& text, const std::optional<IdPattern>& pattern,
                  std::string* failure);

// Sets `*pattern` to the pattern board IDs must match, from its ECMAScript
// text ("KX7-\\d{6}"); false, with `*failure` saying why, when the text
// cannot be one: it is empty (it would refuse every ID) or not a regular
// expression. A front that takes the pattern from its user treats that as a
// usage error.
bool ParseBoardIdPattern(const std::string& text, IdPattern* pattern, std::string* failure);

enum class OperatorLineKind {
    ConfirmAll,         // an empty line
    ConfirmSlot,        // "N:"
    IdForSlot,          // "N:ID"
    IdForNextFreeSlot,  // "ID": the station picks the slot
    Refused,            // a slot that does not exist, or an ID CheckBoardId() refuses
};

// What one operator's line asks of the station.
struct OperatorLine {
    OperatorLineKind kind = OperatorLineKind::ConfirmAll;
    std::size_t slot = 0;  // ConfirmSlot, IdForSlot: 0 for slot 1
    std::string id;        // IdForSlot, IdForNextFreeSlot
    std::string reason;    // Refused: why, in plain words
    bool slotNamed = false;  // Refused: the ID was given for `slot`, whose line tells it

    bool operator==(const OperatorLine&) const = default;
};

// `line` without the blanks and line ends around it, as ParseOperatorLine()
// reads it.
std::string_view TrimmedLine(std::string_view line);

// What `line` asks of a station of `slotCount` slots, its ID checked by
// CheckBoardId() against `pattern`.
OperatorLine ParseOperatorLine(std::string line, std::size_t slotCount,
                               const std::optional<IdPattern>& pattern = std::nullopt);
