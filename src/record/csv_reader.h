// CSV text read a piece at a time, so that a record of any size is read
// without holding it whole.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reads CSV as RFC 4180 writes it: fields in double quotes may hold commas,
// doubled quotes and line breaks; lines end in CR LF or LF; blank lines are
// skipped. A quote left open runs to the end of the text. The pieces may be
// cut anywhere, inside a field or between CR and LF too.
class CsvReader {
  public:
    // `line` gets the fields of each line, valid until it returns.
    explicit CsvReader(std::function<void(std::span<const std::string> fields)> line);

    void Feed(std::string_view piece);
    // The end of the text: its last line, when no line end followed it.
    void Finish();

  private:
    void Take(char c);
    void EndField();
    void EndLine();

    std::function<void(std::span<const std::string>)> line_;
    // The line's fields so far: the first `fieldCount_` of `fields_`, whose
    // strings are kept from line to line for their room.
    std::vector<std::string> fields_;
    std::size_t fieldCount_ = 0;
    std::string field_;
    bool quoted_ = false;
    bool quoteInQuoted_ = false;   // a quote inside quotes: its end, or the first of two
    bool carriageReturn_ = false;  // outside quotes, waiting to see whether LF follows
    bool lineHasContent_ = false;
};
