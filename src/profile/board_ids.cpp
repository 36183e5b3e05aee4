#include "board_ids.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

namespace {

// The code point that starts at `*at`, with `*at` moved past it; nullopt when
// the bytes there are not well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing beyond U+10FFFF), `*at` then left where it was.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t* at) {
    // The lead byte of each length of sequence: its marker bits, and the
    // smallest code point that needs that many bytes.
    struct Form {
        unsigned char markerMask;
        unsigned char marker;
        std::size_t length;
        char32_t least;
    };
    constexpr Form kForms[] = {{0x80, 0x00, 1, 0},
                               {0xE0, 0xC0, 2, 0x80},
                               {0xF0, 0xE0, 3, 0x800},
                               {0xF8, 0xF0, 4, 0x10000}};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[*at + i]); };
    const Form* form = std::find_if(std::begin(kForms), std::end(kForms), [&](const Form& f) {
        return (byte(0) & f.markerMask) == f.marker;
    });
    // A continuation byte where a character should start, or no lead byte
    // at all, or a character cut short.
    if (form == std::end(kForms) || text.size() - *at < form->length) return std::nullopt;
    char32_t code = byte(0) & ~form->markerMask & 0xFF;
    for (std::size_t i = 1; i < form->length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < form->least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    *at += form->length;
    return code;
}

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

std::string CodePointName(char32_t code) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
    return name;
}

OperatorLine Refused(std::string reason) {
    return {OperatorLineKind::Refused, 0, {}, std::move(reason)};
}

// `kind` with `id`, or the ID's refusal.
OperatorLine WithId(OperatorLineKind kind, std::size_t slot, std::string_view id,
                    const std::optional<IdPattern>& pattern) {
    std::string text(id);
    if (std::string refusal; !CheckBoardId(text, pattern, &refusal)) {
        OperatorLine refused = Refused(std::move(refusal));
        refused.slot = slot;
        refused.slotNamed = kind == OperatorLineKind::IdForSlot;
        return refused;
    }
    return {kind, slot, std::move(text), {}};
}

}  // namespace

bool CheckRowText(std::string_view what, std::string_view text, std::string* failure) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<char32_t> code = NextCodePoint(text, &at);
        ++characters;
        if (!code) {
            *failure = std::string(what) + " is not valid UTF-8 text (at byte " +
                       std::to_string(at + 1) + ")";
            return false;
        }
        if (IsControl(*code)) {
            *failure = std::string(what) + " holds the control character " + CodePointName(*code) +
                       " (character " + std::to_string(characters) + ")";
            return false;
        }
    }
    return true;
}

bool CheckNoFormula(std::string_view what, std::string_view text, std::string* failure) {
    if (text.empty() || std::string_view("=+-@").find(text.front()) == std::string_view::npos) {
        return true;
    }
    *failure = std::string(what) + " \"" + std::string(text) + "\" begins with \"" + text.front() +
               "\", which a spreadsheet opening the record takes for a formula";
    return false;
}

bool CheckOperatorName(std::string_view text, std::string* failure) {
    constexpr std::string_view kWhat = "the operator name";
    return CheckRowText(kWhat, text, failure) && CheckNoFormula(kWhat, text, failure);
}

bool CheckBoardId(const std::string& text, const std::optional<IdPattern>& pattern,
                  std::string* failure) {
    constexpr std::string_view kWhat = "the board ID";
    if (!CheckRowText(kWhat, text, failure)) return false;
    // Only now is the ID known to be printable, and fit to be shown.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) NextCodePoint(text, &at);
    if (characters == 0) {
        *failure = "the board ID is empty";
        return false;
    }
    if (!CheckNoFormula(kWhat, text, failure)) return false;
    if (characters > kMaxBoardIdCharacters) {
        *failure = "the board ID \"" + text + "\" is longer than " +
                   std::to_string(kMaxBoardIdCharacters) + " characters: it has " +
                   std::to_string(characters);
        return false;
    }
    if (pattern && !std::regex_match(text, pattern->expression)) {
        *failure = "the board ID \"" + text + "\" does not match the pattern " + pattern->text +
                   " for board IDs";
        return false;
    }
    return true;
}

bool ParseBoardIdPattern(const std::string& text, IdPattern* pattern, std::string* failure) {
    if (text.empty()) {
        *failure = "the board ID pattern is empty: no board ID would match it";
        return false;
    }
    try {
        *pattern = IdPattern{text, std::regex(text, std::regex::ECMAScript)};
        return true;
    } catch (const std::regex_error& unread) {
        *failure = "the board ID pattern \"" + text + "\" cannot be read: " + unread.what();
        return false;
    }
}

std::string_view TrimmedLine(std::string_view line) {
    const auto dropped = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && dropped(line.front())) line.remove_prefix(1);
    while (!line.empty() && dropped(line.back())) line.remove_suffix(1);
    return line;
}

OperatorLine ParseOperatorLine(std::string line, std::size_t slotCount,
                               const std::optional<IdPattern>& pattern) {
    const std::string_view text = TrimmedLine(line);
    if (text.empty()) return {};
    const std::size_t colon = text.find(':');
    const std::string_view number = text.substr(0, colon);
    const bool slotGiven =
        colon != std::string_view::npos && !number.empty() &&
        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!slotGiven) return WithId(OperatorLineKind::IdForNextFreeSlot, 0, text, pattern);

    std::size_t slot = 0;
    const std::errc unread = std::from_chars(number.data(), number.data() + number.size(), slot).ec;
    if (unread != std::errc() || slot == 0 || slot > slotCount) {
        return Refused("there is no slot " + std::string(number) + ": " +
                       (slotCount == 1 ? std::string("the only slot is 1")
                                       : "the slots are 1 to " + std::to_string(slotCount)));
    }
    const std::string_view id = TrimmedLine(text.substr(colon + 1));
    if (id.empty()) return {OperatorLineKind::ConfirmSlot, slot - 1, {}, {}};
    return WithId(OperatorLineKind::IdForSlot, slot - 1, id, pattern);
}
