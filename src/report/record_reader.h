// The attempts of a record file (--record) read back, for reports.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fields of CSV text as RFC 4180 writes them: fields in double quotes may
// hold commas, doubled quotes and line breaks; lines end in CR LF or LF. A
// quote left open runs to the end of the text.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

// A moment written in ISO 8601: "2026-12-14", "2026-12-14T10:15",
// "2026-12-14T10:15:30", each with an offset ("+01:00", "Z") or without one.
// Without one it is local time, or UTC when `utc`. Nullopt when it is none of
// these.
std::optional<std::chrono::sys_seconds> ParseMoment(std::string_view text, bool utc);

// One attempt as its row tells it.
struct RecordedAttempt {
    std::chrono::sys_seconds time;
    std::string host;
    // The station that wrote it: its `station` column, or its host where the
    // row has none (a record begun before the column, whose stations were
    // named by their hosts).
    std::string station;
    std::string port;
    std::string image;
    std::string outcome;
    double seconds = 0;
    std::string boardId;       // empty: none given, or a record begun without the column
    std::string operatorName;  // empty: nobody said
};

struct RecordRead {
    std::vector<RecordedAttempt> attempts;
    // Rows that could not be read, "line 7: no time": left out of the report.
    std::vector<std::string> skipped;
};

// The attempts of the record file at `path`, in the file's order. Nullopt,
// with `*failure` set, when it cannot be read or its first line is not a
// record's header.
std::optional<RecordRead> ReadRecordFile(const std::string& path, std::string* failure);
// The same for the record's text.
std::optional<RecordRead> ReadRecordText(std::string_view text, std::string* failure);
