// Firmware image files ("k7d" for the DSP, "k7f" for the FPGA): text, one
// hexadecimal byte value per line, padded to whole 256-byte blocks for sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using FirmwareImage = std::vector<std::uint8_t>;

inline constexpr std::size_t kBlockSize = 256;
inline constexpr std::size_t kFlashLimit = 0x40000;
// Lines are read in pieces of at most this many bytes (the terminating zero
// included); a longer line yields a byte for every piece.
inline constexpr int kImageLineBufferSize = 2048;
// How many line numbers of one kind the findings keep.
inline constexpr std::size_t kNotedLinesKept = 5;

// Line pieces of one kind: how many there were, and the first few.
struct NotedLines {
    struct Line {
        std::size_t number;  // from 1: line n is byte n-1 of the image
        std::uint8_t byte;   // what the line became
    };
    std::size_t count = 0;
    std::vector<Line> first;  // at most kNotedLinesKept

    void Note(std::size_t number, std::uint8_t byte);
};

// What the reader saw besides the bytes. None of it changes them.
struct ImageFileFindings {
    bool complete = true;   // false: a read error cut the file short
    NotedLines notHex;      // no hexadecimal number at the start: read as 00
    NotedLines outOfRange;  // a number outside 00..FF: one byte of it is taken
    NotedLines zeroByte;    // a zero byte, which no text file holds
};

// Opens the image file at the UTF-8 `path` for reading in binary (the reader
// itself reads it as a text-mode stream would); nullptr when it is missing,
// unreadable or a folder.
std::FILE* OpenImageFile(const std::string& path);

// Is given every byte of the file as it is on disk, once and in order, as the
// reader reads it.
using RawBytesSink = std::function<void(std::string_view bytes)>;

// Reads an already opened file into the emptied image, one byte per line
// piece (strtol base 16, low 8 bits), then closes the file. The text is what
// a text-mode stream gives (on Windows CR LF ends a line too, and a Ctrl-Z
// byte ends the text). Reading stops at the end of the file, or as soon as the
// image is one byte past the flash limit, so that an endless stream ends too.
// A Ctrl-Z ends only the text: the rest of the file is still read for
// `rawBytes`. An incomplete file (see `complete`) holds only the bytes before
// its read error and must not be sent.
[[nodiscard]] ImageFileFindings ReadImageFile(std::FILE* file, FirmwareImage& image,
                                              const RawBytesSink& rawBytes = {});

// Pads the image with 1..256 zero bytes to whole blocks and returns the block
// count (1..1025), or nullopt when the image is larger than the flash.
std::optional<int> PadImage(FirmwareImage& image);

// CRC-32 (IEEE 802.3, as zlib and PNG use it).
std::uint32_t Crc32(const FirmwareImage& bytes);
