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

namespace {

// The record's text as it comes, piece by piece: its header, then each row
// given to `take` as it is read.
class RecordRowReader {
  public:
    RecordRowReader(const AttemptSink& take, std::vector<std::string>* skipped)
        : take_(take),
          skipped_(skipped),
          reader_([this](std::span<const std::string> fields) { Take(fields, false); },
                  [this](std::span<const std::string> fields) { Take(fields, true); }) {}

    void Feed(std::string_view piece) { reader_.Feed(piece); }

    // After the last piece: false, with *failure set, when the text is not a
    // record's.
    bool Finish(std::string* failure) {
        reader_.Finish();
        if (!columns_) {
            *failure = "not a record of writes: its first line is not the header \"time,host,...\"";
            return false;
        }
        if (!missing_.empty()) {
            *failure = "not a record of writes: its header has no \"" + missing_ + "\"";
            return false;
        }
        return true;
    }

  private:
    void Take(std::span<const std::string> fields, bool broken) {
        if (refused_) return;
        if (!columns_) {
            TakeHeader(fields, broken);
            return;
        }
        const std::string row = "row " + std::to_string(++line_) + ": ";
        if (broken) {
            skipped_->push_back(row + "a quoted field that is not closed");
            return;
        }
        const auto field = [&](const std::string& name) -> std::string {
            const auto found = columns_->find(name);
            return found != columns_->end() && found->second < fields.size() ? fields[found->second]
                                                                             : std::string();
        };
        std::string why;
        if (const std::optional<RecordedAttempt> attempt = AttemptOfRow(field, &why)) {
            take_(*attempt);
        } else {
            skipped_->push_back(row + why);
        }
    }

    void TakeHeader(std::span<const std::string> fields, bool broken) {
        if (broken || fields.empty() || fields[0] != "time") {
            refused_ = true;
            return;
        }
        columns_.emplace();
        for (std::size_t i = 0; i < fields.size(); ++i) columns_->emplace(fields[i], i);
        for (const char* needed : {"host", "port", "image", "outcome", "seconds"}) {
            if (columns_->contains(needed)) continue;
            missing_ = needed;
            refused_ = true;  // no row of it is read
            return;
        }
    }

    const AttemptSink& take_;
    std::vector<std::string>* skipped_;
    std::optional<std::map<std::string, std::size_t>> columns_;  // of the header, once read
    std::string missing_;                                        // a column the header lacks
    bool refused_ = false;
    std::size_t line_ = 0;  // of the rows after the header
    CsvReader reader_;
};

}  // namespace

std::optional<RecordRead> ReadRecordText(std::string_view text, std::string* failure) {
    RecordRead read;
    const AttemptSink take = [&](const RecordedAttempt& attempt) {
        read.attempts.push_back(attempt);
    };
    RecordRowReader reader(take, &read.skipped);
    reader.Feed(text);
    if (!reader.Finish(failure)) return std::nullopt;
    return read;
}

bool StreamRecordFile(const std::string& path, const AttemptSink& take,
                      std::vector<std::string>* skipped, std::string* failure) {
    std::ifstream file(PathOf(path), std::ios::binary);
    if (!file) {
        *failure = path + ": " + std::strerror(errno);
        return false;
    }
    RecordRowReader reader(take, skipped);
    std::vector<char> piece(1 << 20);
    while (file.read(piece.data(), std::streamsize(piece.size())) || file.gcount() > 0) {
        reader.Feed(std::string_view(piece.data(), std::size_t(file.gcount())));
    }
    if (file.bad()) {
        *failure = path + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    if (!reader.Finish(&why)) {
        *failure = path + ": " + why;
        return false;
    }
    return true;
}

std::optional<RecordRead> ReadRecordFile(const std::string& path, std::string* failure) {
    RecordRead read;
    const AttemptSink take = [&](const RecordedAttempt& attempt) {
        read.attempts.push_back(attempt);
    };
    if (!StreamRecordFile(path, take, &read.skipped, failure)) return std::nullopt;
    return read;
}

void TakeRow(const AttemptRow& row, std::size_t number, const AttemptSink& take,
             std::vector<std::string>* skipped) {
    const auto field = [&](const std::string& name) { return ColumnOf(row, name); };
    std::string why;
    if (const std::optional<RecordedAttempt> attempt = AttemptOfRow(field, &why)) {
        take(*attempt);
    } else {
        skipped->push_back("row " + std::to_string(number) + ": " + why);
    }
}

bool StreamJournalFile(const std::string& path, const AttemptSink& take,
                       std::vector<std::string>* skipped, std::string* failure) {
    const std::unique_ptr<Journal> journal = Journal::OpenToRead(path, failure);
    if (!journal) return false;
    return journal->ReadResults(
        [&](const JournalResult& result) {
            const auto field = [&](const std::string& name) { return ColumnOf(result.row, name); };
            std::string why;
            if (const std::optional<RecordedAttempt> attempt = AttemptOfRow(field, &why)) {
                take(*attempt);
            } else {
                skipped->push_back("attempt " + result.attemptId + ": " + why);
            }
        },
        failure);
}

std::optional<RecordRead> ReadJournalFile(const std::string& path, std::string* failure) {
    RecordRead read;
    const AttemptSink take = [&](const RecordedAttempt& attempt) {
        read.attempts.push_back(attempt);
    };
    if (!StreamJournalFile(path, take, &read.skipped, failure)) return std::nullopt;
    return read;
}
