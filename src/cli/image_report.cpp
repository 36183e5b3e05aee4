#include "image_report.h"

#include <cstdlib>
#include <optional>

#include "messages.h"

namespace {

constexpr std::size_t kListedLines = 5;

void Note(std::vector<long>& lines, long line) {
    if (lines.size() < kListedLines) lines.push_back(line);
}

std::string CountedLines(int count) {
    return std::to_string(count) + (count == 1 ? " line is" : " lines are");
}

std::string LineList(int count, const std::vector<long>& lines) {
    std::string text = count == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(lines[i]);
    }
    if (count > static_cast<int>(lines.size())) text += ", ...";
    return text;
}

void PrintWarnings(std::FILE* out, const LineWarnings& warnings, std::size_t bytesRead,
                   bool tooLarge) {
    if (warnings.notHexCount == 0 && warnings.outOfRangeCount == 0 && !tooLarge) {
        std::fprintf(out, "Warnings:     none\n");
        return;
    }
    if (warnings.notHexCount > 0) {
        std::fprintf(out, "Warning: %s not a hex number and read as 00 (%s)\n",
                     CountedLines(warnings.notHexCount).c_str(),
                     LineList(warnings.notHexCount, warnings.notHexLines).c_str());
    }
    if (warnings.outOfRangeCount > 0) {
        std::fprintf(out, "Warning: %s outside 00..FF; only the low 8 bits are written (%s)\n",
                     CountedLines(warnings.outOfRangeCount).c_str(),
                     LineList(warnings.outOfRangeCount, warnings.outOfRangeLines).c_str());
    }
    if (tooLarge) {
        std::fprintf(out, "Warning: %zu bytes exceed the flash (%zu bytes): \"%s\"\n", bytesRead,
                     kFlashLimit, kMessageFlashOverflow);
    }
}

}  // namespace

LineWarnings InspectImageLines(std::FILE* file) {
    LineWarnings warnings;
    char piece[kImageLineBufferSize];
    for (long line = 1; std::fgets(piece, sizeof piece, file) != nullptr; ++line) {
        char* end = nullptr;
        const long value = std::strtol(piece, &end, 16);
        if (end == piece) {
            ++warnings.notHexCount;
            Note(warnings.notHexLines, line);
        } else if (value < 0 || value > 0xFF) {
            ++warnings.outOfRangeCount;
            Note(warnings.outOfRangeLines, line);
        }
    }
    return warnings;
}

std::uint32_t Crc32(const FirmwareImage& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

ExitCode ReportImageFile(const std::string& path, std::FILE* out, std::FILE* err) {
    std::FILE* file = OpenImageFile(path);
    if (file == nullptr) {
        std::fprintf(err, "%s\n", kMessageFileMissing);
        return kExitFileMissing;
    }
    const LineWarnings warnings = InspectImageLines(file);
    std::rewind(file);
    FirmwareImage image;
    if (!ReadImageFile(file, image)) {
        std::fprintf(err, "%s\n", kMessageFileUnreadable);
        return kExitFileMissing;
    }
    const std::size_t bytesRead = image.size();
    const std::optional<int> blockCount = PadImage(image);

    std::fprintf(out, "Image file:   %s\n", path.c_str());
    std::fprintf(out, "Bytes read:   %zu\n", bytesRead);
    if (blockCount) {
        std::fprintf(out, "Padded size:  %zu\n", image.size());
        std::fprintf(out, "Blocks:       %d\n", *blockCount);
        std::fprintf(out, "Header:       %02X %02X 04\n", (*blockCount >> 8) & 0xFF,
                     *blockCount & 0xFF);
        std::fprintf(out, "CRC-32:       %08X (padded image)\n", Crc32(image));
    } else {
        std::fprintf(out, "Padded size:  - (too large to write)\n");
    }
    PrintWarnings(out, warnings, bytesRead, !blockCount);
    return blockCount ? kExitCompleted : kExitFlashOverflow;
}
