/*
 * Writes a finished digest as lowercase hexadecimal text, and checks and lowercases digests that
 * come as text.
 */
#include "sha256.h"

#include <algorithm>
#include <cctype>

std::string Sha256::HexDigest() {
    const std::optional<std::array<std::uint8_t, 32>> digest = Finish();
    if (!digest) return {};
    constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : *digest) {
        // High half first: byte 0x3A gives '3', then 'a'.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

bool IsSha256Hex(std::string_view text) {
    return text.size() == kSha256HexDigits && std::all_of(text.begin(), text.end(), [](char c) {
               // isxdigit is undefined for a negative value, which a plain char above 0x7F can be.
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

std::string LowercaseSha256Hex(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}
