#include "record_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <memory>

#include "csv_reader.h"
#include "journal.h"
#include "record_rows.h"

using namespace std::chrono;

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    CsvReader reader(
        [&rows](std::span<const std::string_view> fields) {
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

// The seconds of a row as a stream of the classic locale reads them: blanks
// before, a sign, a number, and anything after the number ignored; nullopt
// for no number, or one too large.
std::optional<double> SecondsOf(std::string_view text) {
    std::size_t at = std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size());
    if (at < text.size() && text[at] == '+') ++at;  // from_chars takes '-' alone
    const std::size_t first = at + (at < text.size() && text[at] == '-' ? 1 : 0);
    // Words ("inf", "nan") are no number a stream reads.
    if (first == text.size() ||
        !(std::isdigit(static_cast<unsigned char>(text[first])) || text[first] == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// The columns an attempt is read from, and their names in a row.
enum Column {
    kTime,
    kHost,
    kStation,
    kPort,
    kImage,
    kOutcome,
    kSeconds,
    kBoardId,
    kOperator,
    kStep,
    kSequenceId,
    kColumns
};
constexpr std::string_view kColumnNames[kColumns] = {
    "time",    "host",     "station",  "port", "image",      "outcome",
    "seconds", "board_id", "operator", "step", "sequence_id"};

// A row's value of each column, empty where it has none.
using ColumnValues = std::array<std::string_view, kColumns>;

// Reads rows into attempts, keeping the attempt's room from row to row.
class RowReading {
  public:
    // The attempt of a row's `values`, valid until the next row; nullptr,
    // with *failure set, when it tells none the report can count.
    const RecordedAttempt* AttemptOf(const ColumnValues& values, std::string* failure) {
        const std::optional<sys_seconds> time = ParseMoment(values[kTime], false);
        if (!time) {
            *failure = "no time it can read";
            return nullptr;
        }
        const std::optional<double> seconds = SecondsOf(values[kSeconds]);
        if (!seconds || *seconds < 0) {
            *failure = "no seconds it can read";
            return nullptr;
        }
        attempt_.time = *time;
        attempt_.host.assign(values[kHost]);
        const std::string_view station = values[kStation];
        attempt_.station.assign(station.empty() ? attempt_.host : station);
        attempt_.port.assign(values[kPort]);
        attempt_.image.assign(values[kImage]);
        attempt_.outcome.assign(values[kOutcome]);
        attempt_.seconds = *seconds;
        attempt_.boardId.assign(values[kBoardId]);
        attempt_.operatorName.assign(values[kOperator]);
        attempt_.step.assign(values[kStep]);
        attempt_.sequenceId.assign(values[kSequenceId]);
        return &attempt_;
    }

    // The values of a row of named columns, finding each column's place in
    // a row once and again only where a row's columns differ from the last
    // one's (the journal's rows may).
    const ColumnValues& ValuesOf(const AttemptRow& row) {
        for (std::size_t column = 0; column < kColumns; ++column) {
            std::size_t& place = places_[column];
            if (place >= row.size() || row[place].first != kColumnNames[column]) {
                const auto named =
                    std::ranges::find(row, kColumnNames[column], &AttemptRow::value_type::first);
                place = std::size_t(named - row.begin());
            }
            values_[column] = place < row.size() ? std::string_view(row[place].second) : "";
        }
        return values_;
    }

    // The same for a record's row of `fields` under `header`, whose columns'
    // places are found once, at its first row.
    const ColumnValues& ValuesOf(std::span<const std::string_view> fields,
                                 const std::vector<std::string>& header) {
        if (!placesOfHeader_) {
            placesOfHeader_ = true;
            for (std::size_t column = 0; column < kColumns; ++column) {
                places_[column] =
                    std::size_t(std::ranges::find(header, kColumnNames[column]) - header.begin());
            }
        }
        for (std::size_t column = 0; column < kColumns; ++column) {
            values_[column] = places_[column] < fields.size() ? fields[places_[column]] : "";
        }
        return values_;
    }

  private:
    std::size_t places_[kColumns] = {};
    bool placesOfHeader_ = false;
    ColumnValues values_;
    RecordedAttempt attempt_;
};

// The attempt of the row of `values` to `take`, or a note of why it has none
// to *skipped.
void TakeRowAt(RowReading& reading, const ColumnValues& values, const RowPlace& place,
               const AttemptSink& take, std::vector<std::string>* skipped) {
    std::string failure = "a quoted field that is not closed";
    if (!place.broken) {
        if (const RecordedAttempt* attempt = reading.AttemptOf(values, &failure)) {
            take(*attempt);
            return;
        }
    }
    skipped->push_back(NameOf(place) + ": " + failure);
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
    RowReading reading;
    const bool read = rows.EachRowFields(
        [&](std::span<const std::string_view> fields, const RowPlace& place) {
            if (place.number == 1 && !(fault = HeaderFault(rows.Header())).empty()) return false;
            TakeRowAt(reading, reading.ValuesOf(fields, rows.Header()), place, take, skipped);
            return true;
        },
        failure);
    if (!read) return false;
    if (fault.empty()) fault = HeaderFault(rows.Header());
    if (fault.empty()) return true;
    *failure = name.empty() ? fault : name + ": " + fault;
    return false;
}

// The attempts that `stream` gives, all at once, into *read.
bool Collected(const std::function<bool(const AttemptSink&, std::vector<std::string>*)>& stream,
               RecordRead* read) {
    *read = RecordRead();
    const AttemptSink take = [&](const RecordedAttempt& attempt) {
        read->attempts.push_back(attempt);
    };
    return stream(take, &read->skipped);
}

}  // namespace

bool StreamAttempts(RowSource& rows, const AttemptSink& take, std::vector<std::string>* skipped,
                    std::string* failure) {
    RowReading reading;
    return rows.EachRow(
        [&](const AttemptRow& row, const RowPlace& place) {
            TakeRowAt(reading, reading.ValuesOf(row), place, take, skipped);
            return true;
        },
        failure);
}

void TakeRow(const AttemptRow& row, std::size_t number, const AttemptSink& take,
             std::vector<std::string>* skipped) {
    RowReading reading;
    TakeRowAt(reading, reading.ValuesOf(row), RowPlace{.number = number, .key = {}}, take, skipped);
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

bool ReadRecordText(std::string_view text, RecordRead* read, std::string* failure) {
    RecordTextRows rows = RecordTextOf(text);
    return Collected(
        [&](const AttemptSink& take, std::vector<std::string>* skipped) {
            return StreamRecordRows(rows, "", take, skipped, failure);
        },
        read);
}

bool ReadRecordFile(const std::string& path, RecordRead* read, std::string* failure) {
    return Collected(
        [&](const AttemptSink& take, std::vector<std::string>* skipped) {
            return StreamRecordFile(path, take, skipped, failure);
        },
        read);
}

bool ReadJournalFile(const std::string& path, RecordRead* read, std::string* failure) {
    return Collected(
        [&](const AttemptSink& take, std::vector<std::string>* skipped) {
            return StreamJournalFile(path, take, skipped, failure);
        },
        read);
}
