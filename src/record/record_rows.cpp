/*
 * Turns pieces of CSV text into numbered rows. A piece reader supplies the bytes, CsvReader cuts
 * them into lines, and the first line becomes the header unless one was given. Rows with column
 * names are built on the plain fields, so both ways of reading share one header, one numbering and
 * one way to stop. The file source opens its file and starts a new text reading for each pass.
 */
#include "record_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "csv_reader.h"
#include "utf8_path.h"

std::string NameOf(const RowPlace& place) {
    if (!place.key.empty()) return "attempt " + std::string(place.key);
    return "row " + std::to_string(place.number);
}

RecordTextRows::RecordTextRows(PieceReader nextPiece, std::vector<std::string> header)
    : nextPiece_(std::move(nextPiece)), header_(std::move(header)), headerRead_(!header_.empty()) {}

bool RecordTextRows::EachRow(const RowVisitor& visit, std::string* failure) {
    AttemptRow row;  // kept from line to line for its room
    return EachRowFields(
        [&](std::span<const std::string_view> fields, const RowPlace& place) {
            // The names already in `row` stay right, as the header does not change between rows.
            // After five fields, a row of three drops two entries, and the next row of five names
            // them again from `header_`.
            if (row.size() > fields.size()) row.resize(fields.size());
            for (std::size_t i = row.size(); i < fields.size(); ++i) {
                row.emplace_back(header_[i], "");
            }
            for (std::size_t i = 0; i < fields.size(); ++i) row[i].second.assign(fields[i]);
            return visit(row, place);
        },
        failure);
}

bool RecordTextRows::EachRowFields(const FieldsVisitor& visit, std::string* failure) {
    std::size_t number = 0;
    bool stopped = false;
    bool refused = false;  // a first line left broken: no record's header
    const auto take = [&](std::span<const std::string_view> fields, bool broken) {
        // A piece may hold many lines, and the reader still delivers those after a stop, so they
        // are dropped here.
        if (stopped || refused) return;
        if (!headerRead_) {
            headerRead_ = true;
            if (broken) {
                refused = true;
                return;
            }
            header_.assign(fields.begin(), fields.end());
            return;
        }
        // With three header names and five fields, the visitor gets three. Broken rows are counted
        // too, so the numbers after them stay in step.
        stopped = !visit(fields.first(std::min(header_.size(), fields.size())),
                         RowPlace{++number, {}, broken});
    };
    CsvReader reader([&](std::span<const std::string_view> fields) { take(fields, false); },
                     [&](std::span<const std::string_view> fields) { take(fields, true); },
                     kRecordRowStart);
    std::string piece;
    while (!stopped && !refused) {
        if (!nextPiece_(&piece, failure)) return false;
        if (piece.empty()) break;
        bytesRead_ += piece.size();
        reader.Feed(piece);
    }
    // A last line without a line end comes out only here.
    if (!stopped) reader.Finish();
    return true;
}

RecordFileRows::RecordFileRows(std::string path) : path_(std::move(path)) {}

const std::vector<std::string>& RecordFileRows::Header() const {
    static const std::vector<std::string> kNone;
    return rows_ ? rows_->Header() : kNone;
}

bool RecordFileRows::EachRow(const RowVisitor& visit, std::string* failure) {
    return ReadFromStart([&](RecordTextRows& rows) { return rows.EachRow(visit, failure); },
                         failure);
}

bool RecordFileRows::EachRowFields(const FieldsVisitor& visit, std::string* failure) {
    return ReadFromStart([&](RecordTextRows& rows) { return rows.EachRowFields(visit, failure); },
                         failure);
}

bool RecordFileRows::ReadFromStart(const std::function<bool(RecordTextRows& rows)>& readRows,
                                   std::string* failure) {
    // Made before the file is opened, so that after a failed open Header() is empty and not that
    // of the pass before.
    rows_.emplace(
        [this](std::string* piece, std::string* failure) { return NextPiece(piece, failure); });
    file_.open(PathOf(path_), std::ios::binary);
    if (!file_) {
        *failure = path_ + ": " + std::strerror(errno);
        return false;
    }
    const bool read = readRows(*rows_);
    file_.close();
    return read;
}

bool RecordFileRows::NextPiece(std::string* piece, std::string* failure) {
    // Read straight into the piece, whose room stays from piece to piece; a
    // piece small enough to stay in the cache from the system's copy to its
    // reading, so that the copy takes about half as long as into a megabyte.
    constexpr std::size_t kPieceBytes = 64 << 10;
    piece->resize(kPieceBytes);
    file_.read(piece->data(), std::streamsize(kPieceBytes));
    // A short read at the end is no failure: 100000 bytes come as 65536, then 34464, then an empty
    // piece, which ends the reading.
    piece->resize(std::size_t(file_.gcount()));
    if (file_.bad()) {
        *failure = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The rows keep only a view, so the characters of `text` must outlive them.
RecordTextRows RecordTextOf(std::string_view text) {
    return RecordTextRows([text, given = false](std::string* piece, std::string*) mutable {
        piece->assign(given ? std::string_view() : text);
        given = true;
        return true;
    });
}
