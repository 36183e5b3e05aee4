// Firmware image files ("k7d" for the DSP, "k7f" for the FPGA): text, one
// hexadecimal byte value per line, padded to whole 256-byte blocks for sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using FirmwareImage = std::vector<std::uint8_t>;

inline constexpr std::size_t kBlockSize = 256;
inline constexpr std::size_t kFlashLimit = 0x40000;
// Lines are read in pieces of at most this many bytes (the terminating zero
// included); a longer line yields a byte for every piece.
inline constexpr int kImageLineBufferSize = 2048;

// Opens an image file for reading in text mode; nullptr when it is missing,
// unreadable or a folder.
std::FILE* OpenImageFile(const std::string& path);

// Reads an already opened text file to its end into the emptied image, one
// byte per line piece (strtol base 16, low 8 bits), then closes the file.
// False when a read error cut the file short: the image then holds only the
// bytes before it and must not be sent.
[[nodiscard]] bool ReadImageFile(std::FILE* file, FirmwareImage& image);

// Pads the image with 1..256 zero bytes to whole blocks and returns the block
// count (1..1025), or nullopt when the image is larger than the flash.
std::optional<int> PadImage(FirmwareImage& image);
