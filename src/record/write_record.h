// The record of writes: one CSV row per device attempt, appended to a file
// that several kxb710 processes may share, so that a production line can show
// which board got which image.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attempt_row.h"
#include "moment.h"
#include "this_computer.h"

// One device attempt. The time and the host name come from the record.
struct WriteRecordRow {
    std::string portPath;      // the device written to, "/dev/ttyUSB0", "\\.\COM7"
    std::string usbId;         // the adapter's "0403:6001"; empty when not USB
    std::string serialNumber;  // the adapter's USB serial number
    std::string imagePath;
    // Bytes read, before padding; empty when the image was not read (the
    // port failed first).
    std::optional<std::size_t> imageBytes;
    // Of the padded image; empty when the image was not read or was refused.
    std::optional<int> blocks;
    // Crc32() of firmware_image.h, as `kxb710 info` shows it.
    std::optional<std::uint32_t> paddedCrc32;
    std::string outcome;
    int exitCode = 0;
    double seconds = 0;
    std::string message;       // EnglishLine() of the message shown (messages.h)
    std::string imageSha256;   // of the image file; empty when it was not read to its end
    std::string attemptId;     // NewAttemptId() of attempt_id.h; empty when none was made
    std::string boardId;       // as the operator typed or scanned it; empty when none was given
    std::string operatorName;  // who wrote the board; empty when nobody said
    std::string stationName;   // the station that wrote it
    // The image's place in the board's pass, "1/2"; a write of one image is
    // "1/1". Empty only in rows of a record begun before it was kept.
    std::string step;
    std::string sequenceId;  // shared by every attempt of one board's pass
};

// A row and the moment of its attempt: a row written later keeps that time.
struct StampedRow {
    LocalTime time;
    WriteRecordRow row;
};

// One column of the record, as every store of rows has it: the record's
// header and the journal name it so, the line's table keeps it in its SQL
// type. A new column is added to RecordColumnTable() alone, last, so that a
// file begun with fewer columns keeps its layout: its rows take the columns
// its header names.
struct RecordColumn {
    std::string_view name;
    std::string_view sqlType;  // in the line's table: "text", "integer", ...
    // The column's text of the row, which is stamped with `time`
    // (Iso8601()) and written on `host`.
    std::string (*field)(const WriteRecordRow& row, const std::string& time,
                         const std::string& host);
};

// The record's columns of today's layout, in order.
std::span<const RecordColumn> RecordColumnTable();

// The columns of a row written on `host`: for those who keep or read the row
// otherwise than from the file.
AttemptRow RowColumns(const StampedRow& stamped, const std::string& host);

// What an append found in the file, besides whether it wrote the rows.
struct RecordAppend {
    // The columns the rows went without: a file begun with fewer columns
    // keeps its own header's layout, so that what reads it does not break.
    // Empty when the append failed.
    std::vector<std::string> columnsLeftOut;
    // AppendNotYetIn(): the attempt IDs of the rows not appended because the
    // file holds them already; found under the lock, so also when the append
    // then failed.
    std::vector<std::string> alreadyInFile;
};

struct FileBeforeAppend;  // record_system.h

// How far one program has read a record file for the attempt IDs it holds,
// kept from one append to the next: the file is read whole at the first
// append that looks, and after that only what others added since.
class RecordReadSoFar {
  private:
    friend class WriteRecord;

    // Reads the file from where the last look ended (from its start when it
    // is new to this program, or shorter than that now) and collects in
    // `*found` those of `wanted` that its rows hold; false, with `*failure`
    // set, when the file cannot be read to its end.
    bool ReadOn(const FileBeforeAppend& file, const std::set<std::string>& wanted,
                std::set<std::string>* found, std::string* failure);

    // Whether the file's header, once read, names no attempt IDs.
    bool HoldsNoAttemptIds() const;

    std::uint64_t bytesRead_ = 0;
    std::vector<std::string> header_;  // the file's columns; empty: its header not read yet
};

// One field as RFC 4180 writes it: in quotes, inner quotes doubled, when it
// holds a comma, a quote, CR or LF; as it is otherwise.
std::string CsvField(std::string_view text);

// How long an append waits, by default, for another program's lock on the
// file before it gives up.
inline constexpr std::chrono::milliseconds kRecordLockWait{3000};

class WriteRecord {
  public:
    explicit WriteRecord(std::string path, std::function<LocalTime()> clock = LocalTimeNow,
                         std::string hostName = ThisHostName(),
                         std::chrono::milliseconds lockWait = kRecordLockWait);

    // `row` with the time now.
    [[nodiscard]] StampedRow Stamp(WriteRecordRow row) const;

    // Appends the rows in order, in one piece under an exclusive lock on the
    // file, and the header before them when the file is empty. A file that
    // has a header gets the rows in that header's columns; a file whose last
    // line has no line end gets one first, so that every row starts a line.
    // Nothing already in the file is changed: the rows are all written and on
    // the disk, or none is. True when they are; false, with `*failure` why
    // ("record.csv: Permission denied"), when not: a lock that another
    // program holds longer than the lock wait is a failure too. `*append`
    // tells what the append found, on either outcome. A failure is the
    // caller's to show as a warning: the write itself is not affected.
    [[nodiscard]] bool Append(std::span<const StampedRow> rows, RecordAppend* append,
                              std::string* failure) const;
    // Appends the row, stamped with the time now.
    [[nodiscard]] bool Append(const WriteRecordRow& row, RecordAppend* append,
                              std::string* failure) const;
    // The same for rows kept as their columns (RowColumns()), in today's
    // layout.
    [[nodiscard]] bool Append(std::span<const AttemptRow> rows, RecordAppend* append,
                              std::string* failure) const;
    // The same, but a row is left out when its attempt ID shows in what
    // `read` had not read of the file yet: the whole file at the first look,
    // after that what others added since (each looked at under the lock). So
    // a row that another program, or an earlier one, wrote is not written
    // twice; rows this program wrote or found before are its own to know. A
    // file whose header has no attempt_id column takes every row.
    [[nodiscard]] bool AppendNotYetIn(std::span<const AttemptRow> rows, RecordReadSoFar& read,
                                      RecordAppend* append, std::string* failure) const;

    // The header of today's layout and the rows, CRLF lines: the text a file
    // begun with these rows holds.
    std::string CsvText(std::span<const StampedRow> rows) const;
    std::string CsvText(std::span<const AttemptRow> rows) const;

  private:
    std::vector<AttemptRow> Columns(std::span<const StampedRow> rows) const;
    // Append() and AppendNotYetIn(): `read` set for the latter.
    bool AppendRows(std::span<const AttemptRow> rows, RecordReadSoFar* read, RecordAppend* append,
                    std::string* failure) const;

    std::string path_;
    std::function<LocalTime()> clock_;
    std::string hostName_;
    std::chrono::milliseconds lockWait_;
};
