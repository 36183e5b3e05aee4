#include "record_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "csv_reader.h"
#include "journal.h"
#include "utf8_path.h"
#include "write_record.h"

using namespace std::chrono;

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    CsvReader reader([&rows](std::span<const std::string> fields) {
        rows.emplace_back(fields.begin(), fields.end());
    });
    reader.Feed(text);
    reader.Finish();
    return rows;
}

namespace {

// Reads a number of exactly `digits` digits at `at`, moving past it.
std::optional<int> Digits(std::string_view text, std::size_t& at, std::size_t digits) {
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    const char* first = text.data() + at;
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

// The moment that a local calendar time stands for: the offset is that of the
// system's time zone at that moment.
sys_seconds FromLocal(sys_seconds localAsIfUtc) {
    sys_seconds guess = localAsIfUtc - LocalTimeAt(localAsIfUtc).utcOffset;
    return localAsIfUtc - LocalTimeAt(guess).utcOffset;
}

}  // namespace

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

namespace {

// The value a row holds under a column's name; empty when it holds none.
using FieldOf = std::function<std::string(const std::string& name)>;

// The attempt a row tells, whether it came from a record file or from the
// journal; nullopt, with *why set, when it tells none the report can count.
std::optional<RecordedAttempt> AttemptOfRow(const FieldOf& field, std::string* why) {
    const std::optional<sys_seconds> time = ParseMoment(field("time"), false);
    if (!time) {
        *why = "no time it can read";
        return std::nullopt;
    }
    const std::string station = field("station");
    RecordedAttempt attempt{*time,
                            field("host"),
                            station.empty() ? field("host") : station,
                            field("port"),
                            field("image"),
                            field("outcome"),
                            0,
                            field("board_id"),
                            field("operator")};
    std::istringstream number(field("seconds"));
    number.imbue(std::locale::classic());
    if (!(number >> attempt.seconds) || attempt.seconds < 0) {
        *why = "no seconds it can read";
        return std::nullopt;
    }
    return attempt;
}

}  // namespace

std::optional<RecordRead> ReadRecordText(std::string_view text, std::string* failure) {
    const std::vector<std::vector<std::string>> rows = ParseCsv(text);
    if (rows.empty() || rows[0].empty() || rows[0][0] != "time") {
        *failure = "not a record of writes: its first line is not the header \"time,host,...\"";
        return std::nullopt;
    }
    std::map<std::string, std::size_t> columns;
    for (std::size_t i = 0; i < rows[0].size(); ++i) columns.emplace(rows[0][i], i);
    for (const char* needed : {"host", "port", "image", "outcome", "seconds"}) {
        if (!columns.contains(needed)) {
            *failure = std::string("not a record of writes: its header has no \"") + needed + "\"";
            return std::nullopt;
        }
    }
    RecordRead read;
    for (std::size_t line = 1; line < rows.size(); ++line) {
        const std::vector<std::string>& row = rows[line];
        const auto field = [&](const std::string& name) -> std::string {
            const auto found = columns.find(name);
            return found != columns.end() && found->second < row.size() ? row[found->second]
                                                                        : std::string();
        };
        std::string why;
        if (std::optional<RecordedAttempt> attempt = AttemptOfRow(field, &why)) {
            read.attempts.push_back(std::move(*attempt));
        } else {
            read.skipped.push_back("row " + std::to_string(line) + ": " + why);
        }
    }
    return read;
}

std::optional<RecordRead> ReadRecordFile(const std::string& path, std::string* failure) {
    std::ifstream file(PathOf(path), std::ios::binary);
    if (!file) {
        *failure = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    std::optional<RecordRead> read = ReadRecordText(text.str(), &why);
    if (!read) *failure = path + ": " + why;
    return read;
}

RecordRead ReadRows(const std::vector<JournalRow>& rows) {
    RecordRead read;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto field = [&](const std::string& name) { return ColumnOf(rows[i], name); };
        std::string why;
        if (std::optional<RecordedAttempt> attempt = AttemptOfRow(field, &why)) {
            read.attempts.push_back(std::move(*attempt));
        } else {
            read.skipped.push_back("row " + std::to_string(i + 1) + ": " + why);
        }
    }
    return read;
}

std::optional<RecordRead> ReadJournalFile(const std::string& path, std::string* failure) {
    const std::unique_ptr<Journal> journal = Journal::OpenToRead(path, failure);
    if (!journal) return std::nullopt;
    RecordRead read;
    const bool whole = journal->ReadResults(
        [&](const JournalResult& result) {
            const auto field = [&](const std::string& name) { return ColumnOf(result.row, name); };
            std::string why;
            if (std::optional<RecordedAttempt> attempt = AttemptOfRow(field, &why)) {
                read.attempts.push_back(std::move(*attempt));
            } else {
                read.skipped.push_back("attempt " + result.attemptId + ": " + why);
            }
        },
        failure);
    if (!whole) return std::nullopt;
    return read;
}
