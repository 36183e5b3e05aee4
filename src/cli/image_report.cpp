/*
 * Reports on an image file either as aligned text or as a single JSON object, and derives the exit
 * code from whether a write would refuse the file. Both forms start from PrepareImageFile, so they
 * show the same sizes, checksums and findings. What needs the padded image is left out or null for
 * a refused file, and the reason for a refusal goes to the second stream after the report.
 */
#include "image_report.h"

#include <cstdio>
#include <optional>

#include "console_front.h"
#include "image_findings.h"
#include "json_lines.h"
#include "messages.h"
#include "write_attempt.h"

namespace {

// "%02X %02X 04": the header the loader sends before the blocks.
std::string HeaderText(int blockCount) {
    // For 300 blocks, which is 0x012C, the text is "01 2C 04". The masks hold each byte to two
    // digits, so the text needs nine characters with its terminator and fits the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X 04", (blockCount >> 8) & 0xFF, blockCount & 0xFF);
    return text;
}

}  // namespace

ExitCode ReportImageFile(const std::string& path, std::FILE* out, std::FILE* err) {
    const PreparedImage image = PrepareImageFile(path);
    // Reads the refusal without testing it, so it may be called just where image.refusal is set.
    const auto printRefusal = [&] {
        std::fprintf(err, "%s\n", ConsoleText(image.message).c_str());
        return ExitCodeFor(*image.refusal);
    };
    // Missing, a folder, or cut short by a read error: nothing to report on.
    if (image.refusal == WriteOutcome::FileMissing) return printRefusal();

    std::fprintf(out, "Image file:   %s\n", path.c_str());
    if (image.bytesRead > kFlashLimit) {
        std::fprintf(out, "Bytes read:   more than %zu (reading stopped there)\n", kFlashLimit);
    } else {
        std::fprintf(out, "Bytes read:   %zu\n", image.bytesRead);
    }
    if (image.refusal) {
        std::fprintf(out, "Padded size:  - (not written)\n");
    } else {
        std::fprintf(out, "Padded size:  %zu\n", image.bytes.size());
        std::fprintf(out, "Blocks:       %d\n", image.blockCount);
        std::fprintf(out, "Header:       %s\n", HeaderText(image.blockCount).c_str());
        std::fprintf(out, "CRC-32:       %08X (padded image)\n", Crc32(image.bytes));
    }
    // This checksum is of the file as it lies on disk, while the CRC-32 above is of the padded
    // image. It is empty when reading stopped before the end of the file.
    if (image.sha256.empty()) {
        std::fprintf(out, "SHA-256:      - (the file was not read to its end)\n");
    } else {
        std::fprintf(out, "SHA-256:      %s (image file, as sha256sum shows it)\n",
                     image.sha256.c_str());
    }
    const std::vector<std::string> warnings = FindingWarnings(image.findings);
    if (warnings.empty()) std::fprintf(out, "Warnings:     none\n");
    for (const std::string& warning : warnings) std::fprintf(out, "%s\n", warning.c_str());
    return image.refusal ? printRefusal() : kExitCompleted;
}

ExitCode ReportImageFileAsJson(const std::string& path, std::FILE* out, std::FILE* err) {
    const PreparedImage image = PrepareImageFile(path);
    // A file that was not read, or is refused, has no padded image to tell.
    const bool read = image.refusal != WriteOutcome::FileMissing;
    const bool padded = !image.refusal;
    // Eight digits and a terminator. The buffer stays unset for a refused file, so the crc32 field
    // below reads it under the same padded test.
    char crc[9];
    if (padded) std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(Crc32(image.bytes)));
    JsonObject object = JsonEvent("image");
    object.String("path", path)
        .Integer("bytes", read ? std::optional<std::int64_t>(image.bytesRead) : std::nullopt)
        .Integer("padded_bytes",
                 padded ? std::optional<std::int64_t>(image.bytes.size()) : std::nullopt)
        .Integer("blocks", padded ? std::optional<std::int64_t>(image.blockCount) : std::nullopt)
        .String("header", padded ? std::optional<std::string>(HeaderText(image.blockCount))
                                 : std::nullopt)
        .String("crc32", padded ? std::optional<std::string_view>(crc) : std::nullopt)
        .String("sha256", image.sha256.empty() ? std::nullopt
                                               : std::optional<std::string_view>(image.sha256))
        .Strings("warnings", FindingWarnings(image.findings))
        .String("refusal", image.refusal ? std::optional<std::string>(ConsoleText(image.message))
                                         : std::nullopt);
    // The object goes out for a missing file too, with null where a value cannot be told, so a
    // reader of the JSON gets one object per call whatever the exit code.
    JsonLinesOutput(out).Write(object);
    if (!image.refusal) return kExitCompleted;
    std::fprintf(err, "%s\n", ConsoleText(image.message).c_str());
    return ExitCodeFor(*image.refusal);
}
