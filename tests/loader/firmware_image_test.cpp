#include "firmware_image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "japanese_folder.h"
#include "scratch_directory.h"
#include "scratch_file.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Reads `text` as an image file; the findings go to `findings` when given.
FirmwareImage ReadText(const std::string& text, ImageFileFindings* findings = nullptr) {
    std::FILE* file = OpenScratchFile();
    EXPECT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    FirmwareImage image = {0xEE};  // the reader must start from an empty image
    const ImageFileFindings found = ReadImageFile(file, image);
    EXPECT_TRUE(found.complete);
    if (findings != nullptr) *findings = found;
    return image;
}

std::string Lines(std::size_t count, const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += line;
    }
    return text;
}

struct ReadCase {
    const char* name;
    std::string text;
    FirmwareImage bytes;  // before padding
};

TEST(FirmwareImageTest, EveryLinePieceBecomesOneByte) {
    const ReadCase cases[] = {
        {"three lines", "12\n34\n56\n", {0x12, 0x34, 0x56}},
        {"256 lines", Lines(256, "5a\n"), FirmwareImage(256, 0x5A)},
        {"empty file", "", {}},
        {"blank line inside", "12\n\n56\n", {0x12, 0x00, 0x56}},
        {"no final newline", "12\n34", {0x12, 0x34}},
        {"prefix, sign, case, spaces",
         "0x3f\n0X3F\n  c5\n+7\n-1\n1FF\n",
         {0x3F, 0x3F, 0xC5, 0x07, 0xFF, 0xFF}},
        {"text and trailing junk", "zz\n0x\n4G\n12 34\n", {0x00, 0x00, 0x04, 0x12}},
        // Beyond the 32-bit range the value saturates before its low byte is
        // taken: 0x7FFFFFFF gives FF, the negative bound gives 00.
        {"saturation",
         "80000000\n1234567890\n-80000001\n-FFFFFFFFFFFFFFFFFFFF\n",
         {0xFF, 0xFF, 0x00, 0x00}},
        // 2047 characters fill one piece, the rest of the line is the next.
        {"3000-character line",
         std::string(2047, ' ') + "AB" + std::string(951, ' ') + "\n",
         {0x00, 0xAB}},
        {"CR LF line ends", "12\r\n34\r\n\r\n", {0x12, 0x34, 0x00}},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(ReadText(c.text), c.bytes) << c.name;
    }
}

struct NotedCase {
    const char* name;
    std::string text;
    std::vector<std::size_t> notHex;      // line numbers
    std::vector<std::size_t> outOfRange;  // line numbers; the bytes are checked below
    std::vector<std::size_t> zeroByte;    // line numbers
};

std::vector<std::size_t> Numbers(const NotedLines& lines) {
    std::vector<std::size_t> numbers;
    for (const NotedLines::Line& line : lines.first) numbers.push_back(line.number);
    return numbers;
}

TEST(FirmwareImageTest, FindingsNameTheLinesThatAreNoPlainByte) {
    const NotedCase cases[] = {
        {"clean", "12\n0x34\n  c5\n+7\n56", {}, {}, {}},
        {"blank and text lines", "12\n\nzz\n4G\n", {2, 3}, {}, {}},
        {"above FF and negative", "1FF\n-1\n80000000\n-80000001\nFF\n", {}, {1, 2, 3, 4}, {}},
        {"zero byte starts a line", std::string("12\n\0\n", 5), {2}, {}, {2}},
        {"zero byte inside a line",
         std::string("1\0"
                     "2\n",
                     4),
         {},
         {},
         {1}},
        {"zero byte in a last line without newline", std::string("12\n34\0", 6), {}, {}, {2}},
        {"zero byte alone", std::string("\0", 1), {1}, {}, {1}},
        // The zero byte ends a piece that the buffer fills; the rest is the next piece.
        {"zero byte in a full piece",
         std::string(2046, ' ') + std::string("\0", 1) + "AB\n",
         {1},
         {},
         {1}},
    };
    for (const NotedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFileFindings findings;
        const FirmwareImage image = ReadText(c.text, &findings);
        EXPECT_EQ(Numbers(findings.notHex), c.notHex);
        EXPECT_EQ(Numbers(findings.outOfRange), c.outOfRange);
        EXPECT_EQ(Numbers(findings.zeroByte), c.zeroByte);
        // A finding records the byte the line became, as it stands in the image.
        for (const NotedLines* lines : {&findings.notHex, &findings.outOfRange}) {
            for (const NotedLines::Line& line : lines->first) {
                EXPECT_EQ(line.byte, image.at(line.number - 1)) << line.number;
            }
        }
    }
}

TEST(FirmwareImageTest, FindingsCountEveryLineButKeepTheFirstFew) {
    ImageFileFindings findings;
    ReadText(Lines(7, "\n") + Lines(3, "100\n"), &findings);
    EXPECT_EQ(findings.notHex.count, 7u);
    EXPECT_EQ(Numbers(findings.notHex), (std::vector<std::size_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(findings.outOfRange.count, 3u);
    EXPECT_EQ(Numbers(findings.outOfRange), (std::vector<std::size_t>{8, 9, 10}));
}

#ifndef _WIN32
// Reads a stream that never ends; the reader must stop by itself.
FirmwareImage ReadEndless(std::FILE* stream) {
    EXPECT_NE(stream, nullptr);
    FirmwareImage image;
    EXPECT_TRUE(ReadImageFile(stream, image).complete);
    return image;
}

TEST(FirmwareImageTest, EndlessStreamsStopOneBytePastTheFlash) {
    const FirmwareImage zeros = ReadEndless(std::fopen("/dev/zero", "r"));
    EXPECT_EQ(zeros.size(), kFlashLimit + 1);

    // A pipe whose writer goes on until the reader closes its end.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([fd = ends[1]] {
        const std::string lines = Lines(1000, "A5\n");
        while (write(fd, lines.data(), lines.size()) > 0) {
        }
        close(fd);
    });
    const FirmwareImage piped = ReadEndless(fdopen(ends[0], "r"));
    writer.join();
    EXPECT_EQ(piped.size(), kFlashLimit + 1);
    EXPECT_EQ(piped.back(), 0xA5);
}

TEST(FirmwareImageTest, ReadErrorIsReported) {
    // A folder opens as a stream on POSIX and then fails every read.
    std::FILE* folder = std::fopen(".", "r");
    ASSERT_NE(folder, nullptr);
    FirmwareImage image;
    EXPECT_FALSE(ReadImageFile(folder, image).complete);
    EXPECT_TRUE(image.empty());
}
#endif

TEST(FirmwareImageTest, AnImageInAFolderNamedInJapaneseOpensByItsUtf8Path) {
    const ScratchDirectory scratch;
    const std::string path = MakeJapaneseFolder() + "/画像.k7d";
    std::ofstream(SystemPath(path), std::ios::binary) << "12\n34\n";

    std::FILE* const file = OpenImageFile(path);

    ASSERT_NE(file, nullptr);
    FirmwareImage image;
    EXPECT_TRUE(ReadImageFile(file, image).complete);
    EXPECT_EQ(image, (FirmwareImage{0x12, 0x34}));
    EXPECT_EQ(OpenImageFile(kJapaneseFolder), nullptr);  // the folder itself is no image
}

TEST(FirmwareImageTest, PaddingAddsOneToAWholeBlockOfZeros) {
    const struct {
        std::size_t size;
        std::size_t padded;
    } cases[] = {{0, 256},
                 {3, 256},
                 {255, 256},
                 {256, 512},
                 {300, 512},
                 {512, 768},
                 {kFlashLimit, kFlashLimit + 256}};
    for (const auto& c : cases) {
        FirmwareImage image(c.size, 0x77);
        const std::optional<int> blocks = PadImage(image);
        ASSERT_TRUE(blocks.has_value()) << c.size;
        EXPECT_EQ(*blocks, static_cast<int>(c.padded / kBlockSize)) << c.size;
        ASSERT_EQ(image.size(), c.padded) << c.size;
        EXPECT_EQ(image[c.size], 0) << c.size;
        EXPECT_EQ(image.back(), 0) << c.size;
        if (c.size > 0) {
            EXPECT_EQ(image[c.size - 1], 0x77) << c.size;
        }
    }
}

TEST(FirmwareImageTest, FlashLimitIsExactly262144Lines) {
    FirmwareImage full = ReadText(Lines(262144, "A5\n"));
    EXPECT_EQ(PadImage(full), 1025);

    FirmwareImage over = ReadText(Lines(262145, "A5\n"));
    EXPECT_EQ(PadImage(over), std::nullopt);
    EXPECT_EQ(over.size(), 262145u);
}

}  // namespace
