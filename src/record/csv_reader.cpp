#include "csv_reader.h"

#include <algorithm>
#include <utility>

namespace {

// Whether `c` is what a row's start of the shape `rowStart` holds at `at`.
bool FitsRowStart(std::string_view rowStart, char c, std::size_t at) {
    switch (rowStart[at]) {
        case '0':
            return c >= '0' && c <= '9';
        case '+':
            return c == '+' || c == '-';
        default:
            return c == rowStart[at];
    }
}

}  // namespace

CsvReader::CsvReader(Line line, Line broken, std::string_view rowStart)
    : line_(std::move(line)), broken_(std::move(broken)), rowStart_(rowStart) {}

void CsvReader::Feed(std::string_view piece) {
    if (!started_) {
        const std::size_t taken = std::min(piece.size(), kUtf8ByteOrderMark.size() - start_.size());
        start_.append(piece.substr(0, taken));
        piece.remove_prefix(taken);
        if (start_.size() < kUtf8ByteOrderMark.size()) return;
        started_ = true;
        if (start_ != kUtf8ByteOrderMark) FeedText(start_);
    }
    FeedText(piece);
}

void CsvReader::FeedText(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // A whole line within the text and without quotes is split where it
        // lies, its fields never copied: a record is mostly such lines. One
        // that goes on in the next piece, or holds quotes, is read as below.
        if (AtLineStart()) {
            const std::size_t end = text.find('\n', at);
            if (end != std::string_view::npos &&
                text.substr(at, end - at).find('"') == std::string_view::npos) {
                TakePlainLine(text.substr(at, end - at));
                at = end + 1;
                continue;
            }
        }
        // A run of plain text is taken whole: a record is mostly that.
        if (!quoteInQuoted_ && !carriageReturn_ && !lookingAhead_) {
            std::size_t end = at;
            if (quoted_) {
                while (end < text.size() && text[end] != '"' && text[end] != '\n') ++end;
            } else {
                while (end < text.size() && text[end] != '"' && text[end] != ',' &&
                       text[end] != '\r' && text[end] != '\n') {
                    ++end;
                }
            }
            if (end > at) {
                field_.append(text.substr(at, end - at));
                lineHasContent_ = true;
                at = end;
                continue;
            }
        }
        Take(text[at++]);
    }
}

bool CsvReader::AtLineStart() const {
    return !lineHasContent_ && fieldCount_ == 0 && !quoted_ && !quoteInQuoted_ &&
           !carriageReturn_ && !lookingAhead_;
}

void CsvReader::TakePlainLine(std::string_view line) {
    // As Take() reads it: a CR before the LF ends the line, any other is text.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return;  // a blank line
    views_.clear();
    for (std::size_t comma; (comma = line.find(',')) != std::string_view::npos;) {
        views_.push_back(line.substr(0, comma));
        line.remove_prefix(comma + 1);
    }
    views_.push_back(line);
    if (line_) line_(views_);
}

void CsvReader::Finish() {
    if (!started_) {
        started_ = true;
        FeedText(start_);  // shorter than a byte-order mark, so text
    }
    if (lookingAhead_) {
        // The text ended before the quote was closed: what began the last
        // line is a line of its own.
        lookingAhead_ = false;
        EndBrokenLine();
        FeedText(std::exchange(ahead_, {}));
    }
    if (quoteInQuoted_) {
        quoteInQuoted_ = false;
        quoted_ = false;
    }
    if (quoted_) {
        EndBrokenLine();
        return;
    }
    if (carriageReturn_) {
        carriageReturn_ = false;
        field_ += '\r';
        lineHasContent_ = true;
    }
    EndLine();
}

void CsvReader::Take(char c) {
    if (lookingAhead_) {
        LookAhead(c);
        return;
    }
    if (quoteInQuoted_) {
        quoteInQuoted_ = false;
        if (c == '"') {
            field_ += '"';
            return;
        }
        quoted_ = false;  // and `c` is read outside the quotes
    } else if (quoted_) {
        if (c == '"') {
            quoteInQuoted_ = true;
        } else if (c == '\n') {
            lookingAhead_ = true;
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

void CsvReader::LookAhead(char c) {
    ahead_ += c;
    if (FitsRowStart(rowStart_, c, ahead_.size() - 1)) {
        if (ahead_.size() < rowStart_.size()) return;
        EndBrokenLine();
    } else {
        field_ += '\n';  // the quoted field goes on
    }
    lookingAhead_ = false;
    // Read again, inside the quotes or at the start of a row.
    FeedText(std::exchange(ahead_, {}));
}

void CsvReader::EndBrokenLine() {
    // The line break the quoted field held is the line's end.
    if (field_.ends_with('\r')) field_.pop_back();
    quoted_ = false;
    EndLine(true);
}

void CsvReader::EndField() {
    if (fieldCount_ == fields_.size()) fields_.emplace_back();
    // The swap leaves the slot's old string in field_, whose room then serves the next field.
    fields_[fieldCount_].swap(field_);
    field_.clear();
    ++fieldCount_;
}

void CsvReader::EndLine(bool broken) {
    if (lineHasContent_ || fieldCount_ > 0) {
        EndField();
        const Line& to = broken ? broken_ : line_;
        if (to) {
            views_.assign(fields_.begin(), fields_.begin() + std::ptrdiff_t(fieldCount_));
            to(views_);
        }
    }
    fieldCount_ = 0;
    field_.clear();
    lineHasContent_ = false;
}
