// `kxb710 info`: what a write of an image file would send, and what in the
// file looks wrong, without touching a port.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "firmware_image.h"

// Lines (as the reader cuts them) that do not hold a plain byte value.
struct LineWarnings {
    int notHexCount = 0;                // read as 00: blank lines, other text
    int outOfRangeCount = 0;            // negative or above FF: only the low 8 bits count
    std::vector<long> notHexLines;      // the first few line numbers (from 1)
    std::vector<long> outOfRangeLines;  // likewise
};

// Reads an open image file to its end (and leaves it open).
LineWarnings InspectImageLines(std::FILE* file);

// CRC-32 (IEEE 802.3, as zlib and PNG use it).
std::uint32_t Crc32(const FirmwareImage& bytes);

// Prints the report on `out`; a missing file is a message on `err`.
ExitCode ReportImageFile(const std::string& path, std::FILE* out, std::FILE* err);
