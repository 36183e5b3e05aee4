#include "firmware_image.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// The byte a piece stands for, with the conversion of a 32-bit strtol: values
// beyond the 32-bit signed range saturate before the low 8 bits are taken.
std::uint8_t PieceByte(const char* piece) {
    long value = std::strtol(piece, nullptr, 16);
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFF);
}

}  // namespace

// On POSIX a folder opens like a file and then reads as empty, which would
// send a blank image; it is no image file.
std::FILE* OpenImageFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return nullptr;
    return std::fopen(path.c_str(), "r");
}

bool ReadImageFile(std::FILE* file, FirmwareImage& image) {
    image.clear();
    char piece[kImageLineBufferSize];
    while (std::fgets(piece, sizeof piece, file) != nullptr) {
        image.push_back(PieceByte(piece));
    }
    const bool complete = std::ferror(file) == 0;
    std::fclose(file);
    return complete;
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
