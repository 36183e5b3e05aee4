#include "record_reader.h"

#include <algorithm>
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

// Reads rows into attempts, finding each column's place in a row once and
// again only where a row's columns differ from the last one's (a record's
// rows share its header; the journal's may not), and keeping the attempt's
// room from row to row.
class RowReading {
  public:
    // The row's attempt, valid until the next row; nullptr, with *why set,
    // when it tells none the report can count.
    const RecordedAttempt* AttemptOf(const AttemptRow& row, std::string* why) {
        const std::optional<sys_seconds> time = ParseMoment(Field(row, kTime), false);
        if (!time) {
            *why = "no time it can read";
            return nullptr;
        }
        const std::optional<double> seconds = SecondsOf(Field(row, kSeconds));
        if (!seconds || *seconds < 0) {
            *why = "no seconds it can read";
            return nullptr;
        }
        attempt_.time = *time;
        attempt_.host.assign(Field(row, kHost));
        const std::string_view station = Field(row, kStation);
        attempt_.station.assign(station.empty() ? attempt_.host : station);
        attempt_.port.assign(Field(row, kPort));
        attempt_.image.assign(Field(row, kImage));
        attempt_.outcome.assign(Field(row, kOutcome));
        attempt_.seconds = *seconds;
        attempt_.boardId.assign(Field(row, kBoardId));
        attempt_.operatorName.assign(Field(row, kOperator));
        attempt_.step.assign(Field(row, kStep));
        attempt_.sequenceId.assign(Field(row, kSequenceId));
        return &attempt_;
    }

  private:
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
    static constexpr std::string_view kNames[kColumns] = {
        "time",    "host",     "station",  "port", "image",      "outcome",
        "seconds", "board_id", "operator", "step", "sequence_id"};

    // The value of the row's column, empty where it has none.
    std::string_view Field(const AttemptRow& row, Column column) {
        std::size_t& place = places_[column];
        if (place >= row.size() || row[place].first != kNames[column]) {
            place = row.size();
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (row[i].first == kNames[column]) {
                    place = i;
                    break;
                }
            }
            if (place == row.size()) return {};
        }
        return row[place].second;
    }

    std::size_t places_[kColumns] = {};
    RecordedAttempt attempt_;
};

// The row's attempt to `take`, or a note of why it has none to *skipped.
void TakeRowAt(RowReading& reading, const AttemptRow& row, const RowPlace& place,
               const AttemptSink& take, std::vector<std::string>* skipped) {
    std::string why = "a quoted field that is not closed";
    if (!place.broken) {
        if (const RecordedAttempt* attempt = reading.AttemptOf(row, &why)) {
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
    RowReading reading;
    const bool read = rows.EachRow(
        [&](const AttemptRow& row, const RowPlace& place) {
            if (place.number == 1 && !(fault = HeaderFault(rows.Header())).empty()) return false;
            TakeRowAt(reading, row, place, take, skipped);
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
    RowReading reading;
    return rows.EachRow(
        [&](const AttemptRow& row, const RowPlace& place) {
            TakeRowAt(reading, row, place, take, skipped);
            return true;
        },
        failure);
}

void TakeRow(const AttemptRow& row, std::size_t number, const AttemptSink& take,
             std::vector<std::string>* skipped) {
    RowReading reading;
    TakeRowAt(reading, row, RowPlace{number}, take, skipped);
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
