// What the write attempt's and the command line's tests share: a scratch
// folder, image files, and devices that misbehave in one way.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "device_simulator.h"

// A fresh folder per test, made the current directory while the test runs,
// since "log.txt" lands in the current directory.
class ScratchDirectory {
  public:
    ScratchDirectory() : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kxb-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// An image file of `lines` lines counting up from 00, wrapping at FF.
inline void WriteImageLines(const std::filesystem::path& path, int lines) {
    std::ofstream file(path);
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < lines; ++i) file << digits[(i >> 4) & 0xF] << digits[i & 0xF] << '\n';
}

inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A well-behaved device except for one setting.
template <typename Value>
SimOptions DeviceWith(Value SimOptions::*setting, Value value) {
    SimOptions options;
    options.*setting = value;
    return options;
}
