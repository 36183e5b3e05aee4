// Moments as the program writes and reads them: the record's local time with
// its offset, the report's plain one, the JSON lines' UTC and the error log's
// asctime(). The local calendar is the system's time zone's, read in a way
// that threads may share.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// A moment as the local clock shows it.
struct LocalTime {
    std::chrono::sys_seconds utc;
    std::chrono::minutes utcOffset;  // positive east of Greenwich
};

// Now, in the system's time zone.
LocalTime LocalTimeNow();
// The moment `utc`, in the system's time zone.
LocalTime LocalTimeAt(std::chrono::sys_seconds utc);
// The local calendar time of `time` in the system's time zone (localtime_r,
// localtime_s); false when the system cannot tell.
bool LocalCalendar(std::time_t time, std::tm* local);

// "2026-12-14T10:15:30+01:00": ISO 8601 with the offset, never "Z".
std::string Iso8601(const LocalTime& time);
// The moment a calendar time of the system's time zone stands for, given as
// if it were UTC: the offset is the zone's at that moment.
std::chrono::sys_seconds FromLocal(std::chrono::sys_seconds localAsIfUtc);
// The moment a text in ISO 8601 names, as Iso8601 writes it and as a person
// types it: "2026-12-14", "2026-12-14T10:15", "2026-12-14T10:15:30", each
// with an offset ("+01:00", "Z") or without one. Without one it is local
// time, or UTC when `utc`. Nullopt when it is none of these.
std::optional<std::chrono::sys_seconds> ParseMoment(std::string_view text, bool utc);

// "2026-12-14 10:15:30", in local time or UTC.
std::string MomentText(std::chrono::sys_seconds moment, bool utc);
// "2026-12-14T21:53:55.123Z": UTC to the millisecond, a fraction of one cut
// off.
std::string JsonTime(std::chrono::system_clock::time_point time);
// The asctime() text of `time` as the Windows C runtime writes it: the day of
// the month with a leading zero ("Tue Mar 04 10:15:30 2014\n").
std::string AsctimeText(const std::tm& time);
