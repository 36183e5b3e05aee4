// Moments as the program writes and reads them.
#include "moment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "this_computer.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 10:15:30 in a zone one hour east of UTC.
const LocalTime kQuarterPastTen{sys_days(2026y / 12 / 14) + 9h + 15min + 30s, 60min};

TEST(Iso8601Test, LocalDateTimeAndOffset) {
    const struct {
        sys_seconds utc;
        minutes offset;
        const char* text;
    } cases[] = {
        {kQuarterPastTen.utc, 60min, "2026-12-14T10:15:30+01:00"},
        {kQuarterPastTen.utc, 0min, "2026-12-14T09:15:30+00:00"},
        // Back over midnight and the year's end.
        {sys_days(2027y / 1 / 1) + 2h, -210min, "2026-12-31T22:30:00-03:30"},
        // Forward into a leap day.
        {sys_days(2028y / 2 / 28) + 12h + 5s, 14h, "2028-02-29T02:00:05+14:00"},
        {sys_days(2026y / 6 / 1) + 59min + 59s, 345min, "2026-06-01T06:44:59+05:45"},
    };
    for (const auto& c : cases) EXPECT_EQ(Iso8601({c.utc, c.offset}), c.text);
}

// The system's time zone as a POSIX TZ value says it, for one test.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* previous = getenv("TZ")) previous_ = previous;
        Set(zone);
    }
    ~TimeZone() { Set(previous_ ? previous_->c_str() : nullptr); }

  private:
    static void Set(const char* zone) {
#ifdef _WIN32
        _putenv_s("TZ", zone ? zone : "");
        _tzset();
#else
        zone ? setenv("TZ", zone, 1) : unsetenv("TZ");
        tzset();
#endif
    }

    std::optional<std::string> previous_;
};

TEST(LocalTimeNowTest, TakesTheOffsetOfTheSystemsTimeZone) {
    const struct {
        const char* zone;  // POSIX: the offset west of Greenwich
        minutes offset;
    } cases[] = {{"KXB-05:30", 330min}, {"KXB+03", -180min}, {"UTC0", 0min}};
    for (const auto& c : cases) {
        const TimeZone zone(c.zone);
        EXPECT_EQ(LocalTimeNow().utcOffset, c.offset) << c.zone;
    }
    EXPECT_FALSE(ThisHostName().empty());
}

TEST(ParseMomentTest, MomentsInIso8601WithAndWithoutAnOffset) {
    const sys_seconds day = sys_days(2026y / 12 / 14);
    const struct {
        const char* text;
        std::optional<sys_seconds> utc;
    } cases[] = {
        {"2026-12-14", day},
        {"2026-12-14T08:00", day + 8h},
        {"2026-12-14 08:00:30", day + 8h + 30s},
        {"2026-12-14T08:00:00Z", day + 8h},
        {"2026-12-14T09:00:00+01:00", day + 8h},
        {"2026-12-14T03:00-05:00", day + 8h},
        {"2026-02-30", std::nullopt},
        {"2026-12-14T24:00", std::nullopt},
        {"14.12.2026", std::nullopt},
        {"2026-12-14T08:00+0100", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseMoment(c.text, true), c.utc) << c.text;
    }
}

system_clock::time_point At(year_month_day date, milliseconds sinceMidnight) {
    return sys_days(date) + sinceMidnight;
}

TEST(JsonTimeTest, WritesUtcWithMillisecondsAndZ) {
    const struct {
        system_clock::time_point time;
        const char* json;
    } cases[] = {
        {At(2026y / 12 / 14, 21h + 53min + 55s + 123ms), "2026-12-14T21:53:55.123Z"},
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        // Each side of a second, of a year; a fraction of a millisecond is cut off,
        // never rounded up into the next second.
        {At(2026y / 12 / 31, 23h + 59min + 59s + 999ms), "2026-12-31T23:59:59.999Z"},
        {At(2026y / 12 / 31, 23h + 59min + 59s + 999ms) + 999us, "2026-12-31T23:59:59.999Z"},
        {At(2027y / 1 / 1, 0ms), "2027-01-01T00:00:00.000Z"},
        // Leap years, and 2100 that is none.
        {At(2024y / 2 / 28, 24h), "2024-02-29T00:00:00.000Z"},
        {At(2000y / 2 / 29, 12h + 7ms), "2000-02-29T12:00:00.007Z"},
        {At(2100y / 2 / 28, 24h), "2100-03-01T00:00:00.000Z"},
        // Before 1970 the count is negative: it is still cut towards the earlier millisecond.
        {system_clock::time_point{} - 999us, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonTime(c.time), c.json);
}

}  // namespace
