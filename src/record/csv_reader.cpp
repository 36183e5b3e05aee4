/*
 * Splits CSV text into fields with a state machine kept in members, which is why a piece may end
 * anywhere. Feed appends runs of plain text in bulk and hands the other characters to Take, which
 * ends fields and lines; lines that are not blank go to the callback. Finish must follow the last
 * Feed, or a last line without a line end is not delivered.
 */
#include "csv_reader.h"

#include <utility>

CsvReader::CsvReader(std::function<void(std::span<const std::string> fields)> line)
    : line_(std::move(line)) {}

void CsvReader::Feed(std::string_view piece) {
    std::size_t at = 0;
    while (at < piece.size()) {
        // A run of plain text is taken whole: a record is mostly that.
        if (!quoteInQuoted_ && !carriageReturn_) {
            // Runs are taken only with no quote or CR pending, since the next character decides
            // what that one meant.
            std::size_t end = at;
            if (quoted_) {
                while (end < piece.size() && piece[end] != '"') ++end;
            } else {
                while (end < piece.size() && piece[end] != '"' && piece[end] != ',' &&
                       piece[end] != '\r' && piece[end] != '\n') {
                    ++end;
                }
            }
            if (end > at) {
                field_.append(piece.substr(at, end - at));
                lineHasContent_ = true;
                at = end;
                continue;
            }
        }
        Take(piece[at++]);
    }
}

void CsvReader::Finish() {
    if (quoteInQuoted_) {
        quoteInQuoted_ = false;
        quoted_ = false;
    }
    if (carriageReturn_) {
        carriageReturn_ = false;
        field_ += '\r';
        lineHasContent_ = true;
    }
    EndLine();
    quoted_ = false;
}

void CsvReader::Take(char c) {
    if (quoteInQuoted_) {
        quoteInQuoted_ = false;
        // The second quote of a pair: "a""b" gives a"b, and the field stays quoted.
        if (c == '"') {
            field_ += '"';
            return;
        }
        quoted_ = false;  // and `c` is read outside the quotes
    } else if (quoted_) {
        if (c == '"') {
            quoteInQuoted_ = true;
        } else {
            field_ += c;
        }
        return;
    }
    if (carriageReturn_) {
        carriageReturn_ = false;
        // A CR alone is text.
        if (c != '\n') {
            field_ += '\r';
            lineHasContent_ = true;
        }
    }
    switch (c) {
        case '"':
            quoted_ = true;
            lineHasContent_ = true;
            break;
        case ',':
            EndField();
            lineHasContent_ = true;
            break;
        case '\r':
            carriageReturn_ = true;
            break;
        case '\n':
            EndLine();
            break;
        default:
            field_ += c;
            lineHasContent_ = true;
            break;
    }
}

void CsvReader::EndField() {
    if (fieldCount_ == fields_.size()) fields_.emplace_back();
    // The swap leaves the slot's old string in field_, whose room then serves the next field.
    fields_[fieldCount_].swap(field_);
    field_.clear();
    ++fieldCount_;
}

void CsvReader::EndLine() {
    // The line "a," has one field ended and gives two, the second empty; a blank line has neither
    // content nor fields.
    if (lineHasContent_ || fieldCount_ > 0) {
        EndField();
        line_(std::span<const std::string>(fields_.data(), fieldCount_));
    }
    fieldCount_ = 0;
    field_.clear();
    lineHasContent_ = false;
}
