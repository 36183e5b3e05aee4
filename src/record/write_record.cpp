/*
 * Lays out attempts as CSV lines from one table of columns and appends them to the record under
 * its lock. Stamped rows become named columns, which are then cut to the layout that the file's
 * header shows. When a reading so far is given, the part of the file added since is searched
 * first, and rows whose attempt ID is found there are left out. Searching, choosing and composing
 * all happen inside the callback of AppendUnderLock, so no other writer that takes the lock can
 * come between them.
 */
#include "write_record.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "csv_reader.h"
#include "decimal_text.h"
#include "record_rows.h"
#include "record_system.h"

namespace {

using namespace std::chrono;

// An unset number gives an empty field, which keeps it apart from a real 0.
template <typename Number>
std::string OptionalNumber(const std::optional<Number>& number) {
    return number ? std::to_string(*number) : std::string();
}

// Eight digits with leading zeros, so 0x1A2B gives "00001A2B"; the ninth char of the buffer is for
// the terminating null. An unset checksum is empty, while a checksum of zero is "00000000".
std::string Crc32Text(const std::optional<std::uint32_t>& crc) {
    if (!crc) return {};
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(*crc));
    return text;
}

using Row = WriteRecordRow;
using Text = const std::string&;

// The order here is the order in the file. ColumnsOfFile() knows an earlier layout as the first
// columns of this table, so a new column belongs at the end: one put in between, or a changed
// name, would keep older headers from being recognised.
constexpr RecordColumn kColumns[] = {
    {"time", "timestamptz", [](const Row&, Text time, Text) { return time; }},
    {"host", "text", [](const Row&, Text, Text host) { return host; }},
    {"port", "text", [](const Row& row, Text, Text) { return row.portPath; }},
    {"usb_vid_pid", "text", [](const Row& row, Text, Text) { return row.usbId; }},
    {"usb_serial", "text", [](const Row& row, Text, Text) { return row.serialNumber; }},
    {"image", "text", [](const Row& row, Text, Text) { return row.imagePath; }},
    {"image_bytes", "bigint",
     [](const Row& row, Text, Text) { return OptionalNumber(row.imageBytes); }},
    {"blocks", "integer", [](const Row& row, Text, Text) { return OptionalNumber(row.blocks); }},
    {"crc32", "text", [](const Row& row, Text, Text) { return Crc32Text(row.paddedCrc32); }},
    {"outcome", "text", [](const Row& row, Text, Text) { return row.outcome; }},
    {"exit_code", "integer", [](const Row& row, Text, Text) { return std::to_string(row.exitCode); }},
    {"seconds", "numeric", [](const Row& row, Text, Text) { return DecimalText(row.seconds, 1); }},
    {"message", "text", [](const Row& row, Text, Text) { return row.message; }},
    {"image_sha256", "text", [](const Row& row, Text, Text) { return row.imageSha256; }},
    {"attempt_id", "uuid", [](const Row& row, Text, Text) { return row.attemptId; }},
    {"board_id", "text", [](const Row& row, Text, Text) { return row.boardId; }},
    {"operator", "text", [](const Row& row, Text, Text) { return row.operatorName; }},
    {"station", "text", [](const Row& row, Text, Text) { return row.stationName; }},
    {"step", "text", [](const Row& row, Text, Text) { return row.step; }},
    {"sequence_id", "uuid", [](const Row& row, Text, Text) { return row.sequenceId; }},
};
constexpr std::size_t kColumnCount = std::size(kColumns);

// "time,host,..." for the first `columnCount` columns, without a line end.
std::string ColumnNames(std::size_t columnCount) {
    std::string names;
    for (std::size_t i = 0; i < columnCount; ++i) {
        if (i > 0) names += ',';
        names += kColumns[i].name;
    }
    return names;
}

// A row's line in a file whose rows take its first `columnCount` columns.
std::string RowLine(const AttemptRow& row, std::size_t columnCount) {
    std::string line;
    // Fields go by position, not by name, so the row must be in the order of `kColumns`, as
    // RowColumns() makes it.
    for (std::size_t i = 0; i < columnCount && i < row.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(row[i].second);
    }
    return line + "\r\n";
}

std::string RowLines(std::span<const AttemptRow> rows, std::size_t columnCount) {
    std::string lines;
    for (const AttemptRow& row : rows) lines += RowLine(row, columnCount);
    return lines;
}

// How many columns a file's rows take: those of its header when that is an
// earlier layout of the record (its first columns), else all of them (a
// record of today, or a file with someone else's text at its start).
std::size_t ColumnsOfFile(std::string_view fileStart) {
    // With the mark left on, the first name would not equal "time" and no earlier layout would
    // match.
    if (fileStart.starts_with(kUtf8ByteOrderMark))
        fileStart.remove_prefix(kUtf8ByteOrderMark.size());
    std::string_view firstLine = fileStart.substr(0, fileStart.find('\n'));
    if (firstLine.ends_with('\r')) firstLine.remove_suffix(1);
    // A first line of "time,host,port" gives 3. The full count is not tried, since a full match
    // and no match have the same result.
    for (std::size_t count = 1; count < kColumnCount; ++count) {
        if (firstLine == ColumnNames(count)) return count;
    }
    return kColumnCount;
}

constexpr std::string_view kAttemptIdColumn = "attempt_id";

// The attempt ID a row names; empty when it names none.
std::string AttemptIdOf(const AttemptRow& row) { return ColumnOf(row, kAttemptIdColumn); }

// How much of a record is read at a time for its attempt IDs.
constexpr std::size_t kReadPieceBytes = 1 << 20;

}  // namespace

bool RecordReadSoFar::HoldsNoAttemptIds() const {
    // An empty header means that none is known yet, so the answer is false and reading goes on.
    return !header_.empty() && std::ranges::find(header_, kAttemptIdColumn) == header_.end();
}

// Reads only from where the last call ended up to the size found under the lock. An ID in the
// bytes read before is not reported again, so the caller must keep what `found` held.
bool RecordReadSoFar::ReadOn(const FileBeforeAppend& file, const std::set<std::string>& wanted,
                             std::set<std::string>* found, std::string* failure) {
    // A file shorter than what was read of it is another file now.
    if (file.size < bytesRead_) *this = RecordReadSoFar();
    std::uint64_t at = bytesRead_;
    RecordTextRows rows(
        [&](std::string* piece, std::string* pieceFailure) {
            piece->clear();
            // Once the header names no attempt IDs, there is nothing more to look for.
            if (at >= file.size || HoldsNoAttemptIds()) return true;
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(kReadPieceBytes, file.size - at));
            if (!file.read(at, count, piece, pieceFailure)) return false;
            at += piece->size();  // none when cut short by someone who takes no lock
            return true;
        },
        header_);
    // A row that a quote left open is not taken as holding its attempt: its
    // result is appended again, whole, rather than lost to the report.
    const bool read = rows.EachRow(
        [&](const AttemptRow& row, const RowPlace& place) {
            // Taken over at the first row, so that the piece reader above can also stop once the
            // header turns out to have no attempt IDs.
            if (header_.empty()) header_ = rows.Header();
            if (HoldsNoAttemptIds()) return false;
            if (!place.broken) {
                if (std::string id = AttemptIdOf(row); wanted.contains(id)) {
                    found->insert(std::move(id));
                }
            }
            return true;
        },
        failure);
    if (!read) return false;
    // A file with a header and no rows never reaches the visitor, so its header is taken here.
    header_ = rows.Header();
    // Holds after an early stop too: without an attempt ID column, the rest has nothing to find.
    bytesRead_ = file.size;
    return true;
}

// Only a comma, a quote or a line break makes quotes necessary: a,"b" becomes "a,""b""", and plain
// text stays as it is.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

WriteRecord::WriteRecord(std::string path, std::function<LocalTime()> clock, std::string hostName,
                         std::chrono::milliseconds lockWait)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      hostName_(std::move(hostName)),
      lockWait_(lockWait) {}

// The time is that of this call, so a later wait for the file's lock does not change it.
StampedRow WriteRecord::Stamp(WriteRecordRow row) const { return {clock_(), std::move(row)}; }

std::span<const RecordColumn> RecordColumnTable() { return kColumns; }

AttemptRow RowColumns(const StampedRow& stamped, const std::string& host) {
    const std::string time = Iso8601(stamped.time);
    AttemptRow columns;
    for (const RecordColumn& column : kColumns) {
        columns.emplace_back(column.name, column.field(stamped.row, time, host));
    }
    return columns;
}

std::vector<AttemptRow> WriteRecord::Columns(std::span<const StampedRow> rows) const {
    std::vector<AttemptRow> columns;
    for (const StampedRow& row : rows) columns.push_back(RowColumns(row, hostName_));
    return columns;
}

std::string WriteRecord::CsvText(std::span<const StampedRow> rows) const {
    return CsvText(Columns(rows));
}

std::string WriteRecord::CsvText(std::span<const AttemptRow> rows) const {
    return ColumnNames(kColumnCount) + "\r\n" + RowLines(rows, kColumnCount);
}

bool WriteRecord::Append(std::span<const StampedRow> rows, RecordAppend* append,
                         std::string* failure) const {
    // The temporary vector lives until the inner call returns, which is as long as the span needs
    // it.
    return Append(std::span<const AttemptRow>(Columns(rows)), append, failure);
}

bool WriteRecord::Append(std::span<const AttemptRow> rows, RecordAppend* append,
                         std::string* failure) const {
    return AppendRows(rows, nullptr, append, failure);
}

bool WriteRecord::AppendNotYetIn(std::span<const AttemptRow> rows, RecordReadSoFar& read,
                                 RecordAppend* append, std::string* failure) const {
    return AppendRows(rows, &read, append, failure);
}

bool WriteRecord::AppendRows(std::span<const AttemptRow> rows, RecordReadSoFar* read,
                             RecordAppend* append, std::string* failure) const {
    std::size_t columnCount = kColumnCount;
    // The callback can return only a text, and an empty one counts as a successful append of
    // nothing. A failed read is therefore noted here and reported after the lock is released.
    bool readWhole = true;
    std::string readFailure;
    std::set<std::string> inFile;
    std::size_t appendedBytes = 0;
    *append = RecordAppend();
    const bool appended = AppendUnderLock(
        path_, lockWait_,
        [&](const FileBeforeAppend& file) {
            std::vector<AttemptRow> fresh(rows.begin(), rows.end());
            if (read) {
                std::set<std::string> wanted;
                for (const AttemptRow& row : rows) {
                    // Rows without an ID are not looked for, so they are never taken as already in
                    // the file.
                    if (std::string id = AttemptIdOf(row); !id.empty()) wanted.insert(std::move(id));
                }
                readWhole = read->ReadOn(file, wanted, &inFile, &readFailure);
                if (!readWhole) return std::string();
                // Of rows A, B and C with B in the file, A and C remain. Two rows of the same ID
                // within `rows` are not compared with each other.
                std::erase_if(fresh,
                              [&](const AttemptRow& row) { return inFile.contains(AttemptIdOf(row)); });
                if (fresh.empty()) return std::string();
            }
            std::string text;
            if (!file.start) {
                text = CsvText(fresh);
            } else {
                columnCount = ColumnsOfFile(*file.start);
                // A last line without its line end is closed first, or the first new row would run
                // on from it.
                text = (file.endsWithLineEnd ? "" : "\r\n") + RowLines(fresh, columnCount);
            }
            appendedBytes = text.size();
            return text;
        },
        failure);
    // Filled in even when the append fails, because ReadOn() may have moved past these rows and
    // would not report them again.
    append->alreadyInFile.assign(inFile.begin(), inFile.end());
    if (!appended) return false;
    if (!readWhole) {
        *failure = std::move(readFailure);
        return false;
    }
    if (read && appendedBytes > 0) {
        // What this append added is read as well: its rows are in the file.
        read->bytesRead_ += appendedBytes;
        // The file was empty and now has a header, which must be remembered, or the next reading
        // would take its first new row for one.
        if (read->header_.empty()) {
            for (std::size_t i = 0; i < columnCount; ++i) read->header_.emplace_back(kColumns[i].name);
        }
    }
    // For a file whose header ends at "message", 13 of the 20 columns are written and the seven
    // from "image_sha256" on are named here.
    for (std::size_t i = columnCount; i < kColumnCount; ++i) {
        append->columnsLeftOut.emplace_back(kColumns[i].name);
    }
    return true;
}

bool WriteRecord::Append(const WriteRecordRow& row, RecordAppend* append,
                         std::string* failure) const {
    const StampedRow stamped = Stamp(row);
    return Append(std::span(&stamped, 1), append, failure);
}
