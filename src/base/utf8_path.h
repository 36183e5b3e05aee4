// Every path inside the program is UTF-8 text, on Windows as well. These are
// the edges where such a text becomes a path the system opens, and where a
// path the system gives becomes text again: on Windows through the one
// conversion of win32_text.h, elsewhere byte for byte.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// The path a UTF-8 text names. On Windows, bytes that are not UTF-8 become
// U+FFFD, so such a path names no file rather than another one.
std::filesystem::path PathOf(const std::string& utf8);

// The UTF-8 text of a path.
std::string Utf8Of(const std::filesystem::path& path);

// The same with "/" between its names, for a file read on other systems too.
std::string GenericUtf8Of(const std::filesystem::path& path);

// std::fopen() of the file a UTF-8 path names; nullptr, with errno set, when
// it cannot be opened.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);
