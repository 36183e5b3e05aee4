// Image files for tests: one hexadecimal byte per line.
#pragma once

#include <filesystem>
#include <fstream>

// An image file of `lines` lines counting up from 00, wrapping at FF.
inline void WriteImageLines(const std::filesystem::path& path, int lines) {
    std::ofstream file(path);
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < lines; ++i) file << digits[(i >> 4) & 0xF] << digits[i & 0xF] << '\n';
}
