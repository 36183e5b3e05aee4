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
    std::size_t number = 0;
    bool stopped = false;
    bool refused = false;  // a first line left broken: no record's header
    const auto take = [&](std::span<const std::string> fields, bool broken) {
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
        const std::size_t count = std::min(header_.size(), fields.size());
        if (row.size() > count) row.resize(count);
        for (std::size_t i = row.size(); i < count; ++i) row.emplace_back(header_[i], "");
        for (std::size_t i = 0; i < count; ++i) row[i].second.assign(fields[i]);
        stopped = !visit(row, RowPlace{++number, {}, broken});
    };
    CsvReader reader([&](std::span<const std::string> fields) { take(fields, false); },
                     [&](std::span<const std::string> fields) { take(fields, true); },
                     kRecordRowStart);
    std::string piece;
    while (!stopped && !refused) {
        if (!nextPiece_(&piece, failure)) return false;
        if (piece.empty()) break;
        bytesRead_ += piece.size();
        reader.Feed(piece);
    }
    if (!stopped) reader.Finish();
    return true;
}

RecordFileRows::RecordFileRows(std::string path) : path_(std::move(path)) {}

const std::vector<std::string>& RecordFileRows::Header() const {
    static const std::vector<std::string> kNone;
    return rows_ ? rows_->Header() : kNone;
}

bool RecordFileRows::EachRow(const RowVisitor& visit, std::string* failure) {
    rows_.emplace([this](std::string* piece, std::string* why) { return NextPiece(piece, why); });
    file_.open(PathOf(path_), std::ios::binary);
    if (!file_) {
        *failure = path_ + ": " + std::strerror(errno);
        return false;
    }
    buffer_.resize(1 << 20);
    const bool read = rows_->EachRow(visit, failure);
    file_.close();
    return read;
}

bool RecordFileRows::NextPiece(std::string* piece, std::string* failure) {
    piece->clear();
    if (file_.read(buffer_.data(), std::streamsize(buffer_.size())) || file_.gcount() > 0) {
        piece->assign(buffer_.data(), std::size_t(file_.gcount()));
    }
    if (file_.bad()) {
        *failure = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

RecordTextRows RecordTextOf(std::string_view text) {
    return RecordTextRows([text, given = false](std::string* piece, std::string*) mutable {
        piece->assign(given ? std::string_view() : text);
        given = true;
        return true;
    });
}
