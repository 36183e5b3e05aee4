#include "moment.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

using namespace std::chrono;

LocalTime LocalTimeNow() { return LocalTimeAt(sys_seconds(seconds(std::time(nullptr)))); }

LocalTime LocalTimeAt(sys_seconds utc) {
    std::tm local{};
    if (!LocalCalendar(static_cast<std::time_t>(utc.time_since_epoch().count()), &local)) {
        return {utc, minutes(0)};
    }
    // The offset is how far the local calendar runs ahead of UTC.
    const sys_seconds localAsIfUtc =
        sys_days(year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday) +
        hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
    return {utc, duration_cast<minutes>(localAsIfUtc - utc)};
}

bool LocalCalendar(std::time_t time, std::tm* local) {
#ifdef _WIN32
    return localtime_s(local, &time) == 0;
#else
    return localtime_r(&time, local) != nullptr;
#endif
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

namespace {

// Reads a number of exactly `digits` digits at `at`, moving past it.
std::optional<int> Digits(std::string_view text, std::size_t& at, std::size_t digits) {
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    const char* first = text.data() + at;
    // Digits alone, as a moment mostly is, are read without from_chars(),
    // which a report calls millions of times.
    if (std::all_of(first, first + digits, [](char c) { return c >= '0' && c <= '9'; })) {
        for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (first[i] - '0');
        at += digits;
        return value;
    }
    const auto [end, error] = std::from_chars(first, first + digits, value);
    if (error != std::errc() || end != first + digits) return std::nullopt;
    at += digits;
    return value;
}

bool Take(std::string_view text, std::size_t& at, char expected) {
    if (at >= text.size() || text[at] != expected) return false;
    ++at;
    return true;
}

}  // namespace

sys_seconds FromLocal(sys_seconds localAsIfUtc) {
    sys_seconds guess = localAsIfUtc - LocalTimeAt(localAsIfUtc).utcOffset;
    return localAsIfUtc - LocalTimeAt(guess).utcOffset;
}

std::optional<sys_seconds> ParseMoment(std::string_view text, bool utc) {
    std::size_t at = 0;
    const std::optional<int> y = Digits(text, at, 4);
    if (!y || !Take(text, at, '-')) return std::nullopt;
    const std::optional<int> m = Digits(text, at, 2);
    if (!m || !Take(text, at, '-')) return std::nullopt;
    const std::optional<int> d = Digits(text, at, 2);
    if (!d) return std::nullopt;
    const year_month_day date{year(*y), month(static_cast<unsigned>(*m)),
                              day(static_cast<unsigned>(*d))};
    if (!date.ok()) return std::nullopt;
    seconds clock{0};
    if (Take(text, at, 'T') || Take(text, at, ' ')) {
        const std::optional<int> h = Digits(text, at, 2);
        if (!h || *h > 23 || !Take(text, at, ':')) return std::nullopt;
        const std::optional<int> min = Digits(text, at, 2);
        if (!min || *min > 59) return std::nullopt;
        int sec = 0;
        if (Take(text, at, ':')) {
            const std::optional<int> s = Digits(text, at, 2);
            if (!s || *s > 60) return std::nullopt;
            sec = *s;
        }
        clock = hours(*h) + minutes(*min) + seconds(sec);
    }
    const sys_seconds calendar = sys_days(date) + clock;
    if (at == text.size()) return utc ? calendar : FromLocal(calendar);
    if (Take(text, at, 'Z')) return at == text.size() ? std::optional(calendar) : std::nullopt;
    const char sign = text[at];
    if (sign != '+' && sign != '-') return std::nullopt;
    ++at;
    const std::optional<int> oh = Digits(text, at, 2);
    if (!oh || !Take(text, at, ':')) return std::nullopt;
    const std::optional<int> om = Digits(text, at, 2);
    if (!om || at != text.size()) return std::nullopt;
    const minutes offset = hours(*oh) + minutes(*om);
    return calendar - (sign == '+' ? offset : -offset);
}

std::string MomentText(sys_seconds moment, bool utc) {
    const sys_seconds shown = utc ? moment : moment + LocalTimeAt(moment).utcOffset;
    const sys_days day = floor<days>(shown);
    const year_month_day date(day);
    const hh_mm_ss clock(shown - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02lld", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), long(clock.hours().count()),
                  long(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
    return text;
}

std::string JsonTime(std::chrono::system_clock::time_point time) {
    const sys_time<milliseconds> moment = floor<milliseconds>(time);
    const sys_days day = floor<days>(moment);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> clock(moment - day);
    char text[64];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string AsctimeText(const std::tm& time) {
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s %s %02d %02d:%02d:%02d %d\n",
                  kWeekdays[std::clamp(time.tm_wday, 0, 6)],
                  kMonths[std::clamp(time.tm_mon, 0, 11)], time.tm_mday, time.tm_hour, time.tm_min,
                  time.tm_sec, time.tm_year + 1900);
    return text.data();
}
