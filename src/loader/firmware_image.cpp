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

// An image file read in binary, handed out as a text-mode stream hands it out,
// so that the bytes as they are on disk are seen too (RawBytesSink).
class TextStream {
  public:
    TextStream(std::FILE* file, const RawBytesSink& rawBytes) : file_(file), rawBytes_(rawBytes) {}

    // The next character of the text, or EOF at its end.
    int Next() {
        if (textEnded_ || (next_ == end_ && !Refill())) return EOF;
        const char c = *next_++;
#ifdef _WIN32
        constexpr char kCtrlZ = '\x1A';
        if (c == kCtrlZ) {
            textEnded_ = true;
            return EOF;
        }
        if (c == '\r' && (next_ != end_ || Refill()) && *next_ == '\n') {
            ++next_;
            return '\n';
        }
#endif
        return static_cast<unsigned char>(c);
    }

    // After the text ended early: the rest of the file, for the raw bytes.
    void ReadPastTheText() {
        if (!textEnded_) return;
        while (Refill()) {
        }
    }

  private:
    bool Refill() {
        const std::size_t size = std::fread(buffer_, 1, sizeof buffer_, file_);
        if (rawBytes_ && size > 0) rawBytes_(std::string_view(buffer_, size));
        next_ = buffer_;
        end_ = buffer_ + size;
        return size > 0;
    }

    std::FILE* file_;
    const RawBytesSink& rawBytes_;
    char buffer_[16 * 1024];
    const char* next_ = buffer_;
    const char* end_ = buffer_;
    bool textEnded_ = false;
};

struct Piece {
    std::size_t length;
    bool holdsZeroByte;
};

// Reads the next piece as fgets would into `buffer` (up to and with a
// newline, at most kImageLineBufferSize - 1 characters, then a terminating
// zero), or nullopt at the end.
std::optional<Piece> ReadPiece(TextStream& text, char (&buffer)[kImageLineBufferSize]) {
    std::size_t length = 0;
    while (length < kImageLineBufferSize - 1) {
        const int c = text.Next();
        if (c == EOF) break;
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    if (length == 0) return std::nullopt;
    return Piece{length, std::memchr(buffer, '\0', length) != nullptr};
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
    return std::fopen(path.c_str(), "rb");
}

ImageFileFindings ReadImageFile(std::FILE* file, FirmwareImage& image,
                                const RawBytesSink& rawBytes) {
    ImageFileFindings findings;
    image.clear();
    TextStream text(file, rawBytes);
    char buffer[kImageLineBufferSize];
    while (image.size() <= kFlashLimit) {
        const std::optional<Piece> piece = ReadPiece(text, buffer);
        if (!piece) break;
        const PieceValue value = ConvertPiece(buffer);
        image.push_back(value.byte);
        const std::size_t number = image.size();
        if (value.kind == PieceKind::NotHex) findings.notHex.Note(number, value.byte);
        if (value.kind == PieceKind::OutOfRange) findings.outOfRange.Note(number, value.byte);
        if (piece->holdsZeroByte) findings.zeroByte.Note(number, value.byte);
    }
    text.ReadPastTheText();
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
