// The image reader and its refusals on any bytes a file may hold: no crash,
// and what a write would send keeps its shape.
#include <algorithm>
#include <cstdio>

#include "fuzz_check.h"
#include "write_attempt.h"

namespace {

// How many bytes the reader makes of `size` bytes, counted as fgets splits
// them: a piece ends after a newline, after kImageLineBufferSize - 1 bytes, or
// at the end; a zero byte is a byte like any other here.
std::size_t PieceCount(const std::uint8_t* data, std::size_t size) {
    std::size_t pieces = 0;
    std::size_t pieceLength = 0;
    for (std::size_t i = 0; i < size; ++i) {
        ++pieceLength;
        if (data[i] == '\n' || pieceLength == kImageLineBufferSize - 1) {
            ++pieces;
            pieceLength = 0;
        }
    }
    return pieces + (pieceLength > 0 ? 1 : 0);
}

void CheckPrepared(const PreparedImage& image, const std::uint8_t* data, std::size_t size) {
    FuzzCheck(image.bytesRead == std::min(PieceCount(data, size), kFlashLimit + 1),
              "one byte per line piece, up to one past the flash");
    const bool holdsZeroByte = std::find(data, data + size, 0) != data + size;
    if (image.bytesRead <= kFlashLimit) {
        FuzzCheck(holdsZeroByte == (image.findings.zeroByte.count > 0),
                  "a zero byte is found exactly when the file holds one");
    }
    if (image.refusal) {
        FuzzCheck(image.bytes.empty() && image.blockCount == 0 && !image.message.empty(),
                  "a refused image sends nothing and says why");
        return;
    }
    FuzzCheck(!holdsZeroByte && image.findings.notHex.count < image.bytesRead,
              "an image is not binary and holds a hexadecimal line");
    FuzzCheck(image.blockCount >= 1 && image.bytes.size() == image.blockCount * kBlockSize,
              "an image is sent in whole blocks");
    FuzzCheck(
        image.bytes.size() > image.bytesRead && image.bytes.size() <= kFlashLimit + kBlockSize,
        "padding adds at least one byte, up to the flash and one block at most");
    FuzzCheck(std::all_of(image.bytes.begin() + image.bytesRead, image.bytes.end(),
                          [](std::uint8_t byte) { return byte == 0; }),
              "padding is zeros");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Opened for reading only: the stream never writes into the input.
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    FuzzCheck(file != nullptr, "the input opens as a stream");
    CheckPrepared(PrepareOpenedImageFile(file), data, size);
    return 0;
}
