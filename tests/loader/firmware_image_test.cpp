#include "firmware_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads `text` as an image file.
FirmwareImage ReadText(const std::string& text) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    FirmwareImage image = {0xEE};  // the reader must start from an empty image
    EXPECT_TRUE(ReadImageFile(file, image));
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

#ifndef _WIN32
TEST(FirmwareImageTest, ReadErrorIsReported) {
    // A folder opens as a stream on POSIX and then fails every read.
    std::FILE* folder = std::fopen(".", "r");
    ASSERT_NE(folder, nullptr);
    FirmwareImage image;
    EXPECT_FALSE(ReadImageFile(folder, image));
    EXPECT_TRUE(image.empty());
}
#endif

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
