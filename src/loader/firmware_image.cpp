#include "firmware_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "utf8_path.h"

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

// An image file read in binary and handed out as the text a text-mode stream
// gives, so that the bytes as they are on disk are seen too (RawBytesSink).
class TextStream {
  public:
    TextStream(std::FILE* file, const RawBytesSink& rawBytes) : file_(file), rawBytes_(rawBytes) {}

    // The text not taken yet, read on when all is taken; empty at its end.
    std::string_view Rest() {
        if (next_ == text_.size()) Refill();
        return std::string_view(text_).substr(next_);
    }

    void Take(std::size_t count) { next_ += count; }

    // After a Ctrl-Z ended the text early: the rest of the file, for the raw
    // bytes alone.
    void ReadPastTheText() {
        if (!ctrlZ_) return;
        while (ReadRaw() > 0) {
        }
    }

  private:
    std::size_t ReadRaw() {
        const std::size_t size = std::fread(raw_, 1, sizeof raw_, file_);
        if (rawBytes_ && size > 0) rawBytes_(std::string_view(raw_, size));
        return size;
    }

    void Refill() {
        text_.clear();
        next_ = 0;
        while (text_.empty() && !textEnded_) {
            const std::size_t size = ReadRaw();
            // The end of the file, or a read error.
            if (size == 0) textEnded_ = true;
            AppendText(std::string_view(raw_, size));
        }
    }

#ifdef _WIN32
    // As Windows reads a file in text mode: CR LF is LF, and a Ctrl-Z ends the
    // text. A CR that ends a read waits for the next one's first byte.
    void AppendText(std::string_view raw) {
        constexpr char kCtrlZ = '\x1A';
        for (const char c : raw) {
            if (heldCr_ && c != '\n') text_ += '\r';
            heldCr_ = false;
            if (c == kCtrlZ) {
                ctrlZ_ = textEnded_ = true;
                return;
            }
            if (c == '\r') {
                heldCr_ = true;
            } else {
                text_ += c;
            }
        }
        if (raw.empty() && heldCr_) {  // the file's last byte
            text_ += '\r';
            heldCr_ = false;
        }
    }
    bool heldCr_ = false;
#else
    void AppendText(std::string_view raw) { text_.append(raw); }
#endif

    std::FILE* file_;
    const RawBytesSink& rawBytes_;
    char raw_[16 * 1024];
    std::string text_;
    std::size_t next_ = 0;
    bool textEnded_ = false;
    bool ctrlZ_ = false;
};

struct Piece {
    std::size_t length;
    bool holdsZeroByte;
};

// Reads the next piece as fgets would into `buffer` (up to and with a
// newline, at most kImageLineBufferSize - 1 characters, then a terminating
// zero), or nullopt at the end.
std::optional<Piece> ReadPiece(TextStream& text, char (&buffer)[kImageLineBufferSize]) {
    constexpr std::size_t kMostCharacters = kImageLineBufferSize - 1;
    std::size_t length = 0;
    bool lineEnded = false;
    while (!lineEnded && length < kMostCharacters) {
        const std::string_view rest = text.Rest().substr(0, kMostCharacters - length);
        if (rest.empty()) break;
        const std::size_t newline = rest.find('\n');
        lineEnded = newline != std::string_view::npos;
        const std::size_t count = lineEnded ? newline + 1 : rest.size();
        std::memcpy(buffer + length, rest.data(), count);
        length += count;
        text.Take(count);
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
    if (std::filesystem::is_directory(PathOf(path), error)) return nullptr;
    return OpenFile(path, "rb");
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

std::uint32_t Crc32(const FirmwareImage& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
