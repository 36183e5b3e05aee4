// CSV text read a piece at a time, so that a record of any size is read
// without holding it whole.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utf8_text.h"

// Reads CSV as RFC 4180 writes it: fields in double quotes may hold commas,
// doubled quotes and line breaks; lines end in CR LF or LF; blank lines are
// skipped; a byte-order mark before the text is no part of it. The pieces
// may be cut anywhere, inside a field or between CR and LF too.
//
// Each row begins in a shape of its own (the record's with its time), and no
// field goes on to a line that begins so: a quote left open before such a
// line, or before the end of the text, breaks its own line only. That line
// ends where it does, and the next begins a row of its own, so that one
// damaged row costs no other.
class CsvReader {
  public:
    using Line = std::function<void(std::span<const std::string_view> fields)>;

    // `line` gets the fields of each line, valid until it returns (views into
    // the piece fed, or into the reader's own copy of a line that was cut
    // between pieces or held quotes); `broken`,
    // when given, instead those of each line whose quote was left open, its
    // last field cut at the line's end. Without `broken` such a line is left
    // out. `rowStart`, not empty, is the shape of a row's start: '0' stands
    // for a digit, '+' for either sign, any other character for itself.
    CsvReader(Line line, Line broken, std::string_view rowStart);

    void Feed(std::string_view piece);
    // The end of the text: its last line, when no line end followed it.
    void Finish();

  private:
    void FeedText(std::string_view text);
    // Whether nothing of a line has been read yet.
    bool AtLineStart() const;
    // A whole line without quotes, its LF left off, split at its commas.
    void TakePlainLine(std::string_view line);
    void Take(char c);
    void LookAhead(char c);
    void EndBrokenLine();
    void EndField();
    void EndLine(bool broken = false);

    Line line_;
    Line broken_;
    std::string_view rowStart_;
    // The text's first bytes, held until it is clear whether they are a
    // byte-order mark.
    std::string start_;
    bool started_ = false;
    // The line's fields so far: the first `fieldCount_` of `fields_`, whose
    // strings are kept from line to line for their room.
    std::vector<std::string> fields_;
    std::size_t fieldCount_ = 0;
    // The views given for a line, kept from line to line for their room.
    std::vector<std::string_view> views_;
    std::string field_;
    bool quoted_ = false;
    bool quoteInQuoted_ = false;   // a quote inside quotes: its end, or the first of two
    bool carriageReturn_ = false;  // outside quotes, waiting to see whether LF follows
    bool lineHasContent_ = false;
    // After a line break inside quotes: the next line's start, held until it
    // shows whether it begins a row or goes on with the quoted field.
    bool lookingAhead_ = false;
    std::string ahead_;
};
