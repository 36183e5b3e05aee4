#include "firmware_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

enum class PieceKind { Byte, NotHex, OutOfRange };

struct PieceValue {
    std::uint8_t byte;
    PieceKind kind;
};

// The byte a piece stands for, with the conversion of a 32-bit strtol: values
// beyond the 32-bit signed range saturate before the low 8 bits are taken.
PieceValue ConvertPiece(const char* piece) {
    char* end = nullptr;
    long value = std::strtol(piece, &end, 16);
    value = std::clamp<long>(value, INT32_MIN, INT32_MAX);
    const auto byte = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFF);
    if (end == piece) return {byte, PieceKind::NotHex};
    return {byte, value < 0 || value > 0xFF ? PieceKind::OutOfRange : PieceKind::Byte};
}

// Any byte but zero: the piece buffer holds it wherever fgets has not written.
constexpr char kUnwritten = '\x01';

struct Piece {
    std::size_t length;
    bool holdsZeroByte;
};

// Reads the next piece as fgets does, or nullopt at the end. fgets cannot tell
// how much it read when the piece holds a zero byte, so the buffer is kept
// filled with kUnwritten: its terminating zero is then the last zero in it.
std::optional<Piece> ReadPiece(std::FILE* file, char (&buffer)[kImageLineBufferSize]) {
    if (std::fgets(buffer, kImageLineBufferSize, file) == nullptr) return std::nullopt;
    const std::size_t length = std::strlen(buffer);
    // A piece ends after a newline, when the buffer is full, at the end of the
    // file, or, as strlen sees it, at a zero byte.
    const bool full = length == static_cast<std::size_t>(kImageLineBufferSize - 1);
    if (length > 0 && (buffer[length - 1] == '\n' || full)) return Piece{length, false};
    const char* terminator = buffer + kImageLineBufferSize - 1;
    while (*terminator != '\0') --terminator;
    const auto readLength = static_cast<std::size_t>(terminator - buffer);
    return Piece{readLength, readLength != length};
}

}  // namespace

void NotedLines::Note(std::size_t number, std::uint8_t byte) {
    ++count;
    if (first.size() < kNotedLinesKept) first.push_back({number, byte});
}

// On POSIX a folder opens like a file and then reads as empty, which would
// send a blank image; it is no image file.
std::FILE* OpenImageFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return nullptr;
    return std::fopen(path.c_str(), "r");
}

ImageFileFindings ReadImageFile(std::FILE* file, FirmwareImage& image) {
    ImageFileFindings findings;
    image.clear();
    char buffer[kImageLineBufferSize];
    std::fill(std::begin(buffer), std::end(buffer), kUnwritten);
    while (image.size() <= kFlashLimit) {
        const std::optional<Piece> piece = ReadPiece(file, buffer);
        if (!piece) break;
        const PieceValue value = ConvertPiece(buffer);
        image.push_back(value.byte);
        const std::size_t number = image.size();
        if (value.kind == PieceKind::NotHex) findings.notHex.Note(number, value.byte);
        if (value.kind == PieceKind::OutOfRange) findings.outOfRange.Note(number, value.byte);
        if (piece->holdsZeroByte) findings.zeroByte.Note(number, value.byte);
        std::fill(buffer, buffer + piece->length + 1, kUnwritten);
    }
    findings.complete = std::ferror(file) == 0;
    std::fclose(file);
    return findings;
}

std::optional<int> PadImage(FirmwareImage& image) {
    if (image.size() > kFlashLimit) {
        return std::nullopt;
    }
    // Always at least one zero byte: a whole extra block when the size is
    // already a multiple of the block size.
    image.resize((image.size() / kBlockSize + 1) * kBlockSize, 0);
    return static_cast<int>(image.size() / kBlockSize);
}

std::uint32_t Crc32(const FirmwareImage& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
