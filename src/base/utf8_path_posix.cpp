#include "utf8_path.h"

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string Utf8Of(const std::filesystem::path& path) { return path.string(); }

std::string GenericUtf8Of(const std::filesystem::path& path) { return path.generic_string(); }

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
    return std::fopen(utf8Path.c_str(), mode);
}
