// SHA-256 of the platform's cryptography, and the image file's bytes as they
// are on disk, which is what it is taken of.
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "firmware_image.h"
#include "scratch_file.h"

namespace {

std::string HexDigestOf(std::string_view message, std::size_t pieceSize) {
    Sha256 hash;
    for (std::size_t start = 0; start < message.size(); start += pieceSize) {
        hash.Add(message.substr(start, pieceSize));
    }
    return hash.HexDigest();
}

// A temporary file holding `text`, at its start; closed by the reader.
std::FILE* FileHolding(const std::string& text) {
    std::FILE* file = OpenScratchFile();
    if (file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
    }
    return file;
}

TEST(Sha256Test, KnownDigestsWhateverPiecesTheMessageComesIn) {
    const std::string millionA(1000000, 'a');
    const struct {
        const char* name;
        std::string_view message;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", millionA,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{63}, std::size_t{4096}}) {
            EXPECT_EQ(HexDigestOf(c.message, pieceSize), c.digest)
                << c.name << " in pieces of " << pieceSize;
        }
    }
}

TEST(Sha256Test, HexDigitsOfEitherCaseAndNothingElse) {
    const std::string lower(64, 'a');
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", true},
        {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", true},
        {"", false},
        {lower.substr(1), false},
        {lower + "0", false},
        {lower.substr(1) + "g", false},
        {lower.substr(1) + " ", false},
        {" " + lower.substr(1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSha256Hex(c.text), c.valid) << "\"" << c.text << "\"";
}

// The reader hands on the file exactly as it is on disk: line ends, zero
// bytes and, on Windows, what follows a Ctrl-Z, which ends only the text.
TEST(FirmwareImageTest, TheReaderHandsOnEveryByteOnceAndInOrder) {
    std::string large;
    for (int i = 0; large.size() < 100000; ++i) large += std::to_string(i % 256) + "\r\n";
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"CR LF, a zero byte, no final newline", std::string("12\r\n\0"
                                                             "3\r\n\r\n45",
                                                             13)},
        {"Ctrl-Z inside",
         "12\n\x1A"
         "34\n56\n"},
        {"larger than a read", large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* file = FileHolding(c.file);
        ASSERT_NE(file, nullptr);
        std::string raw;
        FirmwareImage image;
        EXPECT_TRUE(
            ReadImageFile(file, image, [&raw](std::string_view bytes) { raw += bytes; }).complete);
        EXPECT_EQ(raw, c.file);
    }
}

#ifdef _WIN32
TEST(FirmwareImageTest, OnWindowsTheTextEndsAtCtrlZAndCrLfEndsALine) {
    // After a blank line, lines that with CR LF fill a piece exactly put a CR
    // at the end of a read of any power-of-two size from 2 KiB: the LF of
    // that CR LF comes in the next read.
    std::string acrossReads = "\n";
    for (int i = 0; i < 64; ++i) acrossReads += std::string(2045, ' ') + "7\r\n";
    FirmwareImage acrossReadsBytes(65, 0x07);
    acrossReadsBytes[0] = 0x00;
    const struct {
        const char* name;
        std::string file;
        FirmwareImage bytes;
    } cases[] = {
        // 2046 spaces and a CR LF are one piece, as a text-mode fgets reads them.
        {"long line, then Ctrl-Z",
         std::string(2046, ' ') + "\r\n7\r\n\x1A"
                                  "34\n",
         {0x00, 0x07}},
        {"CR alone, CR CR LF, CR last", "5\r6\r\r\n8\r", {0x05, 0x08}},
        {"CR LF across the reads", acrossReads, acrossReadsBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* file = FileHolding(c.file);
        ASSERT_NE(file, nullptr);
        FirmwareImage image;
        ASSERT_TRUE(ReadImageFile(file, image).complete);
        EXPECT_EQ(image, c.bytes);
    }
}
#endif

}  // namespace
