// The record's fields come partly from outside (the image path, the USB
// adapter's serial number, the port path, the host name, the board's ID and
// the operator's name as typed or scanned): whatever they hold, the record
// must read back as its header and one row of the same fields, as a
// spreadsheet reads it and as `kxb710 report` reads it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_check.h"
#include "record_reader.h"
#include "write_record.h"

namespace fs = std::filesystem;

namespace {

using Row = std::vector<std::string>;

// The input's fields are separated by this byte.
constexpr char kInputFieldSeparator = '\x1f';

std::vector<std::string> SplitInput(std::string_view input) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find(kInputFieldSeparator, start);
        fields.emplace_back(input.substr(start, end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

// CSV as a spreadsheet reads it (RFC 4180, every row ending in CR LF), or
// nullopt when the text is not well formed.
std::optional<std::vector<Row>> ReadCsv(std::string_view text) {
    std::vector<Row> rows;
    Row row;
    std::size_t at = 0;
    while (at < text.size()) {
        std::string field;
        if (text[at] == '"') {
            for (++at;; ++at) {
                if (at == text.size()) return std::nullopt;  // no closing quote
                if (text[at] != '"') {
                    field += text[at];
                } else if (at + 1 < text.size() && text[at + 1] == '"') {
                    field += '"';
                    ++at;
                } else {
                    ++at;
                    break;
                }
            }
        } else {
            const std::size_t end = std::min(text.find_first_of(",\r", at), text.size());
            field = text.substr(at, end - at);
            if (field.find_first_of("\"\n") != std::string::npos) return std::nullopt;
            at = end;
        }
        row.push_back(std::move(field));
        if (text.substr(at, 1) == ",") {
            ++at;
        } else if (text.substr(at, 2) == "\r\n") {
            rows.push_back(std::move(row));
            row.clear();
            at += 2;
        } else {
            return std::nullopt;  // text after a closing quote, or no line end
        }
    }
    return rows;
}

// A folder of this run's own for the record file, gone when the run ends.
class ScratchRecord {
  public:
    ScratchRecord()
        : folder_(fs::temp_directory_path() / ("kxb-record-fuzz-" + std::to_string(getpid()))) {
        fs::create_directories(folder_);
    }
    ~ScratchRecord() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path Path() const { return folder_ / "record.csv"; }

  private:
    fs::path folder_;
};

std::string ReadWhole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> given =
        SplitInput(std::string_view(reinterpret_cast<const char*>(data), size));
    given.resize(10);
    const std::string& host = given[0];
    WriteRecordRow row;
    row.portPath = given[1];
    row.usbId = given[2];
    row.serialNumber = given[3];
    row.imagePath = given[4];
    row.outcome = "completed";
    row.message = given[5];
    row.attemptId = given[6];
    row.boardId = given[7];
    row.operatorName = given[8];
    row.stationName = given[9];
    static const ScratchRecord scratch;
    fs::remove(scratch.Path());
    const WriteRecord record(
        scratch.Path(), [] { return LocalTime{}; }, host);
    RecordAppend append;
    std::string appendFailure;
    FuzzCheck(record.Append(row, &append, &appendFailure), "the record is written");
    const std::optional<std::vector<Row>> rows = ReadCsv(ReadWhole(scratch.Path()));
    FuzzCheck(rows && rows->size() == 2, "the record reads as a header and one row");
    const std::size_t columns = RecordColumnTable().size();
    FuzzCheck((*rows)[0].size() == columns && (*rows)[1].size() == columns,
              "the header and the row have every column");
    const Row& written = (*rows)[1];
    FuzzCheck(written[1] == host && written[2] == row.portPath && written[3] == row.usbId &&
                  written[4] == row.serialNumber && written[5] == row.imagePath &&
                  written[12] == row.message && written[14] == row.attemptId &&
                  written[15] == row.boardId && written[16] == row.operatorName &&
                  written[17] == row.stationName,
              "each field reads back in its own column");
    // And as the report reads it.
    std::string failure;
    RecordRead read;
    FuzzCheck(ReadRecordText(ReadWhole(scratch.Path()), &read, &failure) && read.skipped.empty() &&
                  read.attempts.size() == 1,
              "the report reads the row");
    const RecordedAttempt& attempt = read.attempts[0];
    // A row without a station is its host's.
    const std::string& station = row.stationName.empty() ? host : row.stationName;
    FuzzCheck(attempt.host == host && attempt.station == station && attempt.port == row.portPath &&
                  attempt.image == row.imagePath && attempt.boardId == row.boardId &&
                  attempt.operatorName == row.operatorName,
              "the report reads each field as written");
    return 0;
}
