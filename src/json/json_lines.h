// Machine-readable output (--json): JSON Lines, one JSON object a line, for
// scripts and production software that follow a write as it happens. The
// format is version 1 of docs/json-lines.md; docs/json-lines.schema.json
// describes every line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// `text` as a JSON string, quotes included (RFC 8259). Text that is not valid
// UTF-8 (a file name in Latin-1) still gives valid JSON in valid UTF-8: each
// byte that does not belong to a well-formed sequence becomes U+FFFD.
std::string JsonString(std::string_view text);

// `number` as JSON writes it: a '.' whatever the locale, as few digits as
// read back to the same double, never an exponent. JSON has no infinity or
// NaN: they are written as null.
std::string JsonNumber(double number);

// A JSON object whose members stay in the order they were added. Each adder
// returns the object, so that a line reads as one expression. A name is
// added once: the object does not look for repeats.
class JsonObject {
  public:
    // Unset is null, for fields that have no value.
    JsonObject& String(std::string_view name, std::optional<std::string_view> text);
    JsonObject& Integer(std::string_view name, std::optional<std::int64_t> number);
    JsonObject& Number(std::string_view name, double number);
    JsonObject& Bool(std::string_view name, bool value);
    JsonObject& Null(std::string_view name);
    JsonObject& Object(std::string_view name, const JsonObject& object);
    JsonObject& Objects(std::string_view name, std::span<const JsonObject> objects);
    JsonObject& Strings(std::string_view name, std::span<const std::string> texts);

    // The object on one line: "{"v":1,"type":"phase",...}".
    std::string Text() const;

  private:
    // Starts a member: the comma after the one before, and the name.
    JsonObject& Member(std::string_view name);

    std::string members_;
};

// The version of the format that every line names in "v".
inline constexpr int kJsonLinesVersion = 1;

// A line of the event `type` ("begin", "progress", ...) that happened at
// `time`: "v", "type" and "time" come first, then the caller's fields.
JsonObject JsonEvent(std::string_view type,
                     std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

// Which attempt an event is about; what is unset is written as null.
struct JsonAttempt {
    std::optional<std::string> attemptId{};  // lowercase UUID version 4; unset before one exists
    std::optional<std::string> slot{};       // the station's slot as typed; unset outside it
    std::optional<std::string> port{};       // the device, as the record names it
    std::optional<std::string> boardId{};
};

// JsonEvent() followed by "attempt_id", "slot", "port" and "board_id".
JsonObject JsonAttemptEvent(
    std::string_view type, const JsonAttempt& attempt,
    std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

// Writes objects to a stream (standard output), each on a line of its own
// ended by '\n' and flushed at once, so that a reader sees each event as it
// happens. Several threads (the station's slots) may write at once: a line
// is written whole, never interleaved with another.
//
// The reader may go away (a pipe into a program that ended): writing then
// fails with EPIPE, and the caller must have SIGPIPE ignored on POSIX systems
// for that to be an error rather than the end of the program. A failure is
// reported once and never thrown; from then on nothing more is written, as a
// line cut short would run into the next one.
//
// On Windows, the stream should be in binary mode: in text mode every line
// ends in "\r\n".
class JsonLinesOutput {
  public:
    // `writeFailed` is told, once, why writing failed ("Broken pipe").
    explicit JsonLinesOutput(std::FILE* stream,
                             std::function<void(const std::string&)> writeFailed = {});

    // False when the line was not written, now or because writing failed before.
    bool Write(const JsonObject& object);
    bool Failed() const;

  private:
    mutable std::mutex mutex_;
    std::FILE* stream_;
    std::function<void(const std::string&)> writeFailed_;
    bool failed_ = false;
};
