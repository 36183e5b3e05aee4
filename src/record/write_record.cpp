#include "write_record.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "decimal_text.h"
#include "record_system.h"

namespace {

using namespace std::chrono;

constexpr char kHeader[] =
    "time,host,port,usb_vid_pid,usb_serial,image,image_bytes,blocks,crc32,outcome,exit_code,"
    "seconds,message\r\n";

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

std::string RowLine(const WriteRecordRow& row, const LocalTime& time, const std::string& hostName) {
    const std::string fields[] = {
        Iso8601(time),
        hostName,
        row.portPath,
        row.usbId,
        row.serialNumber,
        row.imagePath,
        OptionalNumber(row.imageBytes),
        OptionalNumber(row.blocks),
        Crc32Text(row.paddedCrc32),
        row.outcome,
        std::to_string(row.exitCode),
        DecimalText(row.seconds, 1),
        row.message,
    };
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty()) line += ',';
        line += CsvField(field);
    }
    return line + "\r\n";
}

}  // namespace

LocalTime LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    const sys_seconds utc{seconds(now)};
    std::tm local{};
    if (!SystemLocalTime(now, &local)) return {utc, minutes(0)};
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

WriteRecord::WriteRecord(std::string path, std::function<LocalTime()> clock, std::string hostName)
    : path_(std::move(path)), clock_(std::move(clock)), hostName_(std::move(hostName)) {}

std::optional<std::string> WriteRecord::Append(const WriteRecordRow& row) const {
    return AppendUnderLock(path_, kHeader, RowLine(row, clock_(), hostName_));
}
