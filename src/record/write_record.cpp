#include "write_record.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "decimal_text.h"
#include "record_system.h"

namespace {

using namespace std::chrono;

template <typename Number>
std::string OptionalNumber(const std::optional<Number>& number) {
    return number ? std::to_string(*number) : std::string();
}

std::string Crc32Text(const std::optional<std::uint32_t>& crc) {
    if (!crc) return {};
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(*crc));
    return text;
}

// What a row's fields are made of.
struct RowSource {
    const WriteRecordRow& row;
    const std::string& time;
    const std::string& host;
};

struct Column {
    std::string_view name;
    std::string (*field)(const RowSource&);
};

// New columns only ever go last, so that a file begun with fewer columns
// keeps its layout: its rows take the columns its header names.
constexpr Column kColumns[] = {
    {"time", [](const RowSource& s) { return s.time; }},
    {"host", [](const RowSource& s) { return s.host; }},
    {"port", [](const RowSource& s) { return s.row.portPath; }},
    {"usb_vid_pid", [](const RowSource& s) { return s.row.usbId; }},
    {"usb_serial", [](const RowSource& s) { return s.row.serialNumber; }},
    {"image", [](const RowSource& s) { return s.row.imagePath; }},
    {"image_bytes", [](const RowSource& s) { return OptionalNumber(s.row.imageBytes); }},
    {"blocks", [](const RowSource& s) { return OptionalNumber(s.row.blocks); }},
    {"crc32", [](const RowSource& s) { return Crc32Text(s.row.paddedCrc32); }},
    {"outcome", [](const RowSource& s) { return s.row.outcome; }},
    {"exit_code", [](const RowSource& s) { return std::to_string(s.row.exitCode); }},
    {"seconds", [](const RowSource& s) { return DecimalText(s.row.seconds, 1); }},
    {"message", [](const RowSource& s) { return s.row.message; }},
    {"image_sha256", [](const RowSource& s) { return s.row.imageSha256; }},
    {"attempt_id", [](const RowSource& s) { return s.row.attemptId; }},
    {"board_id", [](const RowSource& s) { return s.row.boardId; }},
    {"operator", [](const RowSource& s) { return s.row.operatorName; }},
};
constexpr std::size_t kColumnCount = std::size(kColumns);

// "time,host,..." for the first `columnCount` columns, without a line end.
std::string ColumnNames(std::size_t columnCount) {
    std::string names;
    for (std::size_t i = 0; i < columnCount; ++i) {
        if (i > 0) names += ',';
        names += kColumns[i].name;
    }
    return names;
}

// A row's line in a file whose rows take its first `columnCount` columns.
std::string RowLine(const RecordColumns& row, std::size_t columnCount) {
    std::string line;
    for (std::size_t i = 0; i < columnCount && i < row.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(row[i].second);
    }
    return line + "\r\n";
}

std::string RowLines(std::span<const RecordColumns> rows, std::size_t columnCount) {
    std::string lines;
    for (const RecordColumns& row : rows) lines += RowLine(row, columnCount);
    return lines;
}

// How many columns a file's rows take: those of its header when that is an
// earlier layout of the record (its first columns), else all of them (a
// record of today, or a file with someone else's text at its start).
std::size_t ColumnsOfFile(const std::string& fileStart) {
    std::string firstLine = fileStart.substr(0, fileStart.find('\n'));
    if (firstLine.ends_with('\r')) firstLine.pop_back();
    for (std::size_t count = 1; count < kColumnCount; ++count) {
        if (firstLine == ColumnNames(count)) return count;
    }
    return kColumnCount;
}

}  // namespace

LocalTime LocalTimeNow() { return LocalTimeAt(sys_seconds(seconds(std::time(nullptr)))); }

LocalTime LocalTimeAt(sys_seconds utc) {
    std::tm local{};
    if (!SystemLocalTime(static_cast<std::time_t>(utc.time_since_epoch().count()), &local)) {
        return {utc, minutes(0)};
    }
    // The offset is how far the local calendar runs ahead of UTC.
    const sys_seconds localAsIfUtc =
        sys_days(year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday) +
        hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
    return {utc, duration_cast<minutes>(localAsIfUtc - utc)};
}

std::string Iso8601(const LocalTime& time) {
    const sys_seconds local = time.utc + time.utcOffset;
    const sys_days day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss clock(local - day);
    const minutes offset = time.utcOffset < minutes(0) ? -time.utcOffset : time.utcOffset;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  time.utcOffset < minutes(0) ? '-' : '+', static_cast<int>(offset.count() / 60),
                  static_cast<int>(offset.count() % 60));
    return text;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

WriteRecord::WriteRecord(std::string path, std::function<LocalTime()> clock, std::string hostName,
                         std::chrono::milliseconds lockWait)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      hostName_(std::move(hostName)),
      lockWait_(lockWait) {}

StampedRow WriteRecord::Stamp(WriteRecordRow row) const { return {clock_(), std::move(row)}; }

RecordColumns RowColumns(const StampedRow& stamped, const std::string& host) {
    const std::string time = Iso8601(stamped.time);
    const RowSource source{stamped.row, time, host};
    RecordColumns columns;
    for (const Column& column : kColumns) {
        columns.emplace_back(column.name, column.field(source));
    }
    return columns;
}

std::vector<RecordColumns> WriteRecord::Columns(std::span<const StampedRow> rows) const {
    std::vector<RecordColumns> columns;
    for (const StampedRow& row : rows) columns.push_back(RowColumns(row, hostName_));
    return columns;
}

std::string WriteRecord::CsvText(std::span<const StampedRow> rows) const {
    return CsvText(Columns(rows));
}

std::string WriteRecord::CsvText(std::span<const RecordColumns> rows) const {
    return ColumnNames(kColumnCount) + "\r\n" + RowLines(rows, kColumnCount);
}

RecordAppend WriteRecord::Append(std::span<const StampedRow> rows) const {
    return Append(std::span<const RecordColumns>(Columns(rows)));
}

RecordAppend WriteRecord::Append(std::span<const RecordColumns> rows) const {
    std::size_t columnCount = kColumnCount;
    RecordAppend append;
    append.failure = AppendUnderLock(path_, lockWait_, [&](const FileBeforeAppend& file) {
        if (!file.start) return CsvText(rows);
        columnCount = ColumnsOfFile(*file.start);
        return (file.endsWithLineEnd ? "" : "\r\n") + RowLines(rows, columnCount);
    });
    if (!append.failure) {
        for (std::size_t i = columnCount; i < kColumnCount; ++i) {
            append.columnsLeftOut.emplace_back(kColumns[i].name);
        }
    }
    return append;
}

RecordAppend WriteRecord::Append(const WriteRecordRow& row) const {
    const StampedRow stamped = Stamp(row);
    return Append(std::span(&stamped, 1));
}
