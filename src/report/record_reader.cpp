#include "record_reader.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <sstream>

#include "csv_reader.h"
#include "journal.h"
#include "record_rows.h"

using namespace std::chrono;

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    CsvReader reader(
        [&rows](std::span<const std::string> fields) {
            rows.emplace_back(fields.begin(), fields.end());
        },
        nullptr, kRecordRowStart);
    reader.Feed(text);
    reader.Finish();
    return rows;
}

std::optional<sys_seconds> ParseRangeMoment(std::string_view text, bool utc, sys_seconds now) {
    if (text == "today" || text == "yesterday") {
        const seconds offset = utc ? seconds(0) : LocalTimeAt(now).utcOffset;
        const sys_days today = floor<days>(now + offset);
        const sys_seconds start = text == "today" ? today : today - days(1);
        return utc ? start : FromLocal(start);
    }
    if (!text.starts_with('-')) return ParseMoment(text, utc);
    // "-24h", "-7d": a count of whole hours or days, nothing else.
    const char unit = text.back();
    if (text.size() < 3 || (unit != 'h' && unit != 'd') || text[1] < '0' || text[1] > '9') {
        return std::nullopt;
    }
    int count = 0;
    const char* last = text.data() + text.size() - 1;
    const auto [end, error] = std::from_chars(text.data() + 1, last, count);
    if (error != std::errc() || end != last) return std::nullopt;
    return now - (unit == 'h' ? hours(count) : days(count));
}

namespace {

// The attempt a row tells, whichever store it came from; nullopt, with *why
// set, when it tells none the report can count.
std::optional<RecordedAttempt> AttemptOfRow(const AttemptRow& row, std::string* why) {
    const auto field = [&](std::string_view name) { return ColumnOf(row, name); };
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

// The row's attempt to `take`, or a note of why it has none to *skipped.
void TakeRowAt(const AttemptRow& row, const RowPlace& place, const AttemptSink& take,
               std::vector<std::string>* skipped) {
    std::string why = "a quoted field that is not closed";
    if (!place.broken) {
        if (const std::optional<RecordedAttempt> attempt = AttemptOfRow(row, &why)) {
            take(*attempt);
            return;
        }
    }
    skipped->push_back(NameOf(place) + ": " + why);
}

// Why `header` is no record's header; empty when it is one.
std::string HeaderFault(const std::vector<std::string>& header) {
    if (header.empty() || header[0] != "time") {
        return "not a record of writes: its first line is not the header \"time,host,...\"";
    }
    for (const char* needed : {"host", "port", "image", "outcome", "seconds"}) {
        if (std::ranges::find(header, needed) == header.end()) {
            return "not a record of writes: its header has no \"" + std::string(needed) + "\"";
        }
    }
    return {};
}

// StreamAttempts() of a record's rows (RecordFileRows, RecordTextRows), whose
// header must be a record's: none of its rows is taken otherwise. The
// failure of a header begins with `name` (the file's path) when given.
template <typename RecordRows>
bool StreamRecordRows(RecordRows& rows, const std::string& name, const AttemptSink& take,
                      std::vector<std::string>* skipped, std::string* failure) {
    std::string fault;
    const bool read = rows.EachRow(
        [&](const AttemptRow& row, const RowPlace& place) {
            if (place.number == 1 && !(fault = HeaderFault(rows.Header())).empty()) return false;
            TakeRowAt(row, place, take, skipped);
            return true;
        },
        failure);
    if (!read) return false;
    if (fault.empty()) fault = HeaderFault(rows.Header());
    if (fault.empty()) return true;
    *failure = name.empty() ? fault : name + ": " + fault;
    return false;
}

// The attempts that `stream` gives, all at once.
std::optional<RecordRead> Collected(
    const std::function<bool(const AttemptSink&, std::vector<std::string>*)>& stream) {
    RecordRead read;
    const AttemptSink take = [&](const RecordedAttempt& attempt) {
        read.attempts.push_back(attempt);
    };
    if (!stream(take, &read.skipped)) return std::nullopt;
    return read;
}

}  // namespace

bool StreamAttempts(RowSource& rows, const AttemptSink& take, std::vector<std::string>* skipped,
                    std::string* failure) {
    return rows.EachRow(
        [&](const AttemptRow& row, const RowPlace& place) {
            TakeRowAt(row, place, take, skipped);
            return true;
        },
        failure);
}

void TakeRow(const AttemptRow& row, std::size_t number, const AttemptSink& take,
             std::vector<std::string>* skipped) {
    TakeRowAt(row, RowPlace{number}, take, skipped);
}

bool StreamRecordFile(const std::string& path, const AttemptSink& take,
                      std::vector<std::string>* skipped, std::string* failure) {
    RecordFileRows rows(path);
    return StreamRecordRows(rows, path, take, skipped, failure);
}

bool StreamJournalFile(const std::string& path, const AttemptSink& take,
                       std::vector<std::string>* skipped, std::string* failure) {
    const std::unique_ptr<Journal> journal = Journal::OpenToRead(path, failure);
    if (!journal) return false;
    JournalRows rows(*journal);
    return StreamAttempts(rows, take, skipped, failure);
}

std::optional<RecordRead> ReadRecordText(std::string_view text, std::string* failure) {
    RecordTextRows rows = RecordTextOf(text);
    return Collected([&](const AttemptSink& take, std::vector<std::string>* skipped) {
        return StreamRecordRows(rows, "", take, skipped, failure);
    });
}

std::optional<RecordRead> ReadRecordFile(const std::string& path, std::string* failure) {
    return Collected([&](const AttemptSink& take, std::vector<std::string>* skipped) {
        return StreamRecordFile(path, take, skipped, failure);
    });
}

std::optional<RecordRead> ReadJournalFile(const std::string& path, std::string* failure) {
    return Collected([&](const AttemptSink& take, std::vector<std::string>* skipped) {
        return StreamJournalFile(path, take, skipped, failure);
    });
}
