// A padded image whose bytes differ from block to block, so that a block sent
// twice, out of order or cut short shows.
#pragma once

#include "firmware_image.h"

inline FirmwareImage PatternImage(int blocks) {
    FirmwareImage image(blocks * kBlockSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + i / kBlockSize);
    }
    return image;
}
