// The rows of a CSV record of writes, read a piece at a time, so that a
// record of any size is read without holding it whole.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "row_source.h"

// How a row of the record begins, its time as the record writes it
// ("2026-12-14T10:15:30+01:00" and a comma), in CsvReader's shape: a quote
// left open before a line that begins so breaks its own line only.
inline constexpr std::string_view kRecordRowStart = "0000-00-00T00:00:00+00:00,";

// Takes a row's fields, the first of them under the header's first name and
// so on (as many as the header names, or fewer), and its place, valid until
// it returns; false to read no more rows (not a failure).
using FieldsVisitor =
    std::function<bool(std::span<const std::string_view> fields, const RowPlace& place)>;

// The rows of a record's text: its first line is the header, each line after
// it a row of the columns the header names (a row with fewer fields has
// fewer columns; fields beyond the header's are no columns). A row whose
// quote was left open is given as broken (RowPlace); a text whose first line
// is broken has no header and no rows. The text is read once: a later
// EachRow() goes on from where the last one stopped.
class RecordTextRows final : public RowSource {
  public:
    // Puts the text's next piece into *piece, empty at the text's end; false,
    // with *failure set, when it cannot be read.
    using PieceReader = std::function<bool(std::string* piece, std::string* failure)>;

    // `header`: the names of a header read before, when the text goes on
    // after it; empty: the text begins with its header.
    explicit RecordTextRows(PieceReader nextPiece, std::vector<std::string> header = {});

    bool EachRow(const RowVisitor& visit, std::string* failure) override;
    // The same, each row as its fields alone, never copied: for a reader
    // that finds its columns once, in Header().
    bool EachRowFields(const FieldsVisitor& visit, std::string* failure);

    // The header's names once it is read; empty when the text has no first
    // line, or a broken one.
    const std::vector<std::string>& Header() const { return header_; }
    // How many bytes of the text have been read.
    std::uint64_t BytesRead() const { return bytesRead_; }

  private:
    PieceReader nextPiece_;
    std::vector<std::string> header_;
    bool headerRead_;
    std::uint64_t bytesRead_ = 0;
};

// The rows of the record file at the UTF-8 `path`, as RecordTextRows reads
// them, from the file's start at each EachRow(); the failure names the path
// ("record.csv: No such file or directory").
class RecordFileRows final : public RowSource {
  public:
    explicit RecordFileRows(std::string path);
    RecordFileRows(const RecordFileRows&) = delete;
    RecordFileRows& operator=(const RecordFileRows&) = delete;

    bool EachRow(const RowVisitor& visit, std::string* failure) override;
    // As RecordTextRows::EachRowFields(), from the file's start.
    bool EachRowFields(const FieldsVisitor& visit, std::string* failure);

    // The header's names as far as the file has been read (RecordTextRows).
    const std::vector<std::string>& Header() const;

  private:
    // Opens the file and gives `readRows` the rows of a reading from its start.
    bool ReadFromStart(const std::function<bool(RecordTextRows& rows)>& readRows,
                       std::string* failure);
    bool NextPiece(std::string* piece, std::string* failure);

    std::string path_;
    std::ifstream file_;
    std::optional<RecordTextRows> rows_;  // of the reading under way, or the last one
};

// The rows of a record's text held whole.
RecordTextRows RecordTextOf(std::string_view text);
