// A folder named in Japanese, as a technician's folders often are. The
// program takes paths as UTF-8 text; the tests make and look at the files
// through the standard library's own conversion of UTF-8 paths, so that they
// see what the system holds, whatever the program did.
#pragma once

#include <filesystem>
#include <string>

inline const std::string kJapaneseFolder = "書き込み";

// The path the UTF-8 text `utf8` names, as the system sees it.
inline std::filesystem::path SystemPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Makes kJapaneseFolder in the current folder; its UTF-8 text.
inline std::string MakeJapaneseFolder() {
    std::filesystem::create_directory(SystemPath(kJapaneseFolder));
    return kJapaneseFolder;
}
