/*
 * Builds JSON text by appending to strings and writes finished objects to a stream, one a line. A
 * JsonObject holds just the text of its members, without braces: its adders call Member() for the
 * comma and name, then append one value, and Text() adds the braces. Event objects are started
 * with their common fields and handed back for the caller to extend. JsonLinesOutput renders an
 * object with Text() and writes it under a mutex, which also guards the flag that stops writing
 * after the first failure.
 */
#include "json_lines.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "moment.h"

namespace {

// How many bytes the well-formed UTF-8 sequence at `text[at]` has; 0 when the
// byte there starts none. Overlong forms, UTF-16 surrogates and code points
// above U+10FFFF are not well-formed (RFC 3629).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    // Unsigned, so that the comparisons with 0x80 and above hold where char is signed. `at` must
    // be inside the text, as byte(0) is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The second byte's range is narrower after some leads.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // below: overlong
        if (lead == 0xED) high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // below: overlong
        if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
    } else {
        // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms,
        // and 0xF5 and up would pass U+10FFFF.
        return 0;
    }
    // The length is tested first, so that a sequence cut off by the end of the text is refused
    // before byte(1) is read past it.
    if (text.size() - at < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

void AppendAscii(std::string& json, char c) {
    switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char digits[] = "0123456789abcdef";
                json += "\\u00";
                json += digits[c >> 4];
                json += digits[c & 0xF];
            } else {
                json += c;
            }
    }
}

// "[...]" of each item as `itemText` writes it.
template <typename Item, typename ItemText>
std::string JsonArray(std::span<const Item> items, ItemText itemText) {
    std::string json = "[";
    for (const Item& item : items) {
        // More than the "[" means an item came before. This relies on itemText never returning an
        // empty string.
        if (json.size() > 1) json += ',';
        json += itemText(item);
    }
    return json + ']';
}

}  // namespace

std::string JsonString(std::string_view text) {
    static const char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            json += kReplacementCharacter;
            // Only one byte is skipped, so the next is tried as a start of its own: E2 82 41
            // becomes two U+FFFD and then "A".
            ++at;
        } else if (length == 1) {
            AppendAscii(json, text[at++]);
        } else {
            json.append(text.substr(at, length));
            at += length;
        }
    }
    return json + '"';
}

std::string JsonNumber(double number) {
    if (!std::isfinite(number)) return "null";
    // The smallest, 5e-324, takes 326 characters: "0.", 323 zeros and the 5.
    char digits[400];  // the largest and the smallest doubles written out in full
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof digits, number, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the end has to come from its result.
    return std::string(digits, end.ptr);
}

// Leaves the text ending in ':', so the caller must append exactly one value before the next
// member starts.
JsonObject& JsonObject::Member(std::string_view name) {
    if (!members_.empty()) members_ += ',';
    members_ += JsonString(name);
    members_ += ':';
    return *this;
}

JsonObject& JsonObject::String(std::string_view name, std::optional<std::string_view> text) {
    // An empty text is still a value and gives "", not null.
    Member(name).members_ += text ? JsonString(*text) : "null";
    return *this;
}

JsonObject& JsonObject::Integer(std::string_view name, std::optional<std::int64_t> number) {
    Member(name).members_ += number ? std::to_string(*number) : "null";
    return *this;
}

JsonObject& JsonObject::Number(std::string_view name, double number) {
    Member(name).members_ += JsonNumber(number);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
    Member(name).members_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(std::string_view name) {
    Member(name).members_ += "null";
    return *this;
}

JsonObject& JsonObject::Object(std::string_view name, const JsonObject& object) {
    // The text is copied in now: members added to `object` later do not show here.
    Member(name).members_ += object.Text();
    return *this;
}

JsonObject& JsonObject::Objects(std::string_view name, std::span<const JsonObject> objects) {
    Member(name).members_ +=
        JsonArray(objects, [](const JsonObject& object) { return object.Text(); });
    return *this;
}

JsonObject& JsonObject::Strings(std::string_view name, std::span<const std::string> texts) {
    Member(name).members_ +=
        JsonArray(texts, [](const std::string& text) { return JsonString(text); });
    return *this;
}

std::string JsonObject::Text() const { return '{' + members_ + '}'; }

JsonObject JsonEvent(std::string_view type, std::chrono::system_clock::time_point time) {
    JsonObject event;
    event.Integer("v", kJsonLinesVersion).String("type", type).String("time", JsonTime(time));
    return event;
}

JsonObject JsonAttemptEvent(std::string_view type, const JsonAttempt& attempt,
                            std::chrono::system_clock::time_point time) {
    JsonObject event = JsonEvent(type, time);
    event.String("attempt_id", attempt.attemptId)
        .String("slot", attempt.slot)
        .String("port", attempt.port)
        .String("board_id", attempt.boardId);
    return event;
}

JsonLinesOutput::JsonLinesOutput(std::FILE* stream,
                                 std::function<void(const std::string&)> writeFailed)
    : stream_(stream), writeFailed_(std::move(writeFailed)) {}

bool JsonLinesOutput::Write(const JsonObject& object) {
    const std::string line = object.Text() + '\n';
    std::string why;
    {
        const std::lock_guard lock(mutex_);
        if (failed_) return false;
        // Cleared so that an error left by an earlier call is not reported as the reason.
        errno = 0;
        // A buffered stream can accept the bytes and fail only when flushed, so both results
        // count.
        if (std::fwrite(line.data(), 1, line.size(), stream_) == line.size() &&
            std::fflush(stream_) == 0) {
            return true;
        }
        // Set under the lock, so that just one thread gets past the check above to report the
        // failure.
        failed_ = true;
        why = errno != 0 ? std::generic_category().message(errno) : "write error";
    }
    // Outside the lock: the one told may well write a line of its own.
    if (writeFailed_) writeFailed_(why);
    return false;
}

bool JsonLinesOutput::Failed() const {
    const std::lock_guard lock(mutex_);
    return failed_;
}
