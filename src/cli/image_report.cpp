#include "image_report.h"

#include "console_front.h"
#include "image_findings.h"
#include "messages.h"
#include "write_attempt.h"

ExitCode ReportImageFile(const std::string& path, std::FILE* out, std::FILE* err) {
    const PreparedImage image = PrepareImageFile(path);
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
        std::fprintf(out, "Header:       %02X %02X 04\n", (image.blockCount >> 8) & 0xFF,
                     image.blockCount & 0xFF);
        std::fprintf(out, "CRC-32:       %08X (padded image)\n", Crc32(image.bytes));
    }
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
