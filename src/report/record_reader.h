// The attempts of a record file (--record) or of the journal of attempts
// read back, for reports.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"
#include "moment.h"
#include "row_source.h"

// The fields of each line of CSV text, as CsvReader reads a record's; a
// line whose quote is left open is left out.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

// A bound of a report's range: a moment as ParseMoment (write_record.h) reads it, or one told
// from `now`, so that a daily job needs no date arithmetic: "today" and
// "yesterday" (the start of that day, local or UTC as above), "-24h" and
// "-7d" (so many hours or days before `now`). Nullopt when it is none of
// these.
std::optional<std::chrono::sys_seconds> ParseRangeMoment(std::string_view text, bool utc,
                                                         std::chrono::sys_seconds now);

// One attempt as its row tells it.
struct RecordedAttempt {
    std::chrono::sys_seconds time;
    std::string host;
    // The station that wrote it: its `station` column, or its host where the
    // row has none (a record begun before the column, whose stations were
    // named by their hosts).
    std::string station;
    std::string port;
    std::string image;
    std::string outcome;
    double seconds = 0;
    std::string boardId;       // empty: none given, or a record begun without the column
    std::string operatorName;  // empty: nobody said
    // The image's place in the board's sequence of images, "1/2"; empty:
    // a row written before sequences, a single image ("1/1").
    std::string step;
    // Shared by every row of one board's pass through one sequence; empty:
    // a row written before sequences, a sequence of its own.
    std::string sequenceId;
};

struct RecordRead {
    std::vector<RecordedAttempt> attempts;
    // Rows that could not be read, "row 7: no time it can read", "row 8: a
    // quoted field that is not closed": left out of the report.
    std::vector<std::string> skipped;
};

// Takes each attempt as it is read, so that a reader of a long record keeps
// only what it sums.
using AttemptSink = std::function<void(const RecordedAttempt& attempt)>;

// Gives each attempt of `rows` to `take` in their order, and a note of each
// row it cannot read to *skipped ("row 7: no time it can read", "attempt
// <ID>: no seconds it can read", "row 8: a quoted field that is not
// closed"). False, with *failure set, when the rows cannot be read.
bool StreamAttempts(RowSource& rows, const AttemptSink& take, std::vector<std::string>* skipped,
                    std::string* failure);
// The same for the record file at the UTF-8 `path`, read piece by piece, as
// ReadRecordFile tells them. False, with `*failure` set, as ReadRecordFile
// fails.
bool StreamRecordFile(const std::string& path, const AttemptSink& take,
                      std::vector<std::string>* skipped, std::string* failure);
// The same for the journal at `path`, as ReadJournalFile reads it.
bool StreamJournalFile(const std::string& path, const AttemptSink& take,
                       std::vector<std::string>* skipped, std::string* failure);

// The attempts of the record file at `path` into *read, in the file's order;
// a row that a quote left open breaks costs no other (CsvReader). False,
// with `*failure` set, when it cannot be read or its first line is not a
// record's header.
bool ReadRecordFile(const std::string& path, RecordRead* read, std::string* failure);
// The same for the record's text.
bool ReadRecordText(std::string_view text, RecordRead* read, std::string* failure);
// The attempts whose results the journal at `path` holds into *read, in the
// order the results came, read as the rows of a record are ("attempt <ID>:
// no time it can read" when skipped). It reads the journal beside the
// programs that write it and makes nothing. False, with `*failure` set, when
// there is no journal at `path` or it cannot be read.
bool ReadJournalFile(const std::string& path, RecordRead* read, std::string* failure);
// One row, the `number`th of its source: its attempt to `take`, or the note
// "row <number>: ..." to *skipped, as StreamAttempts() takes it.
void TakeRow(const AttemptRow& row, std::size_t number, const AttemptSink& take,
             std::vector<std::string>* skipped);
