#include "utf8_path.h"
#include "win32_text.h"

// The system's paths are UTF-16; its narrow calls would read UTF-8 in the
// ANSI code page, where a folder named in Japanese is no folder at all.
std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(Utf16(utf8)); }

std::string Utf8Of(const std::filesystem::path& path) { return Utf8(path.native()); }

std::string GenericUtf8Of(const std::filesystem::path& path) {
    return Utf8(path.generic_wstring());
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
    return _wfopen(Utf16(utf8Path).c_str(), Utf16(mode).c_str());
}
