// A fresh folder per test, made the current directory while the test runs:
// "log.txt" and the serial error log land in the current directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class ScratchDirectory {
  public:
    ScratchDirectory() : previous_(std::filesystem::current_path()), path_(MakeFreshFolder()) {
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
    // Under the temporary folder, with a name no other test holds.
    static std::filesystem::path MakeFreshFolder() {
        std::random_device random;
        for (;;) {
            const std::filesystem::path folder =
                std::filesystem::temp_directory_path() / ("kxb-" + std::to_string(random()));
            if (std::filesystem::create_directory(folder)) return folder;
        }
    }

    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}
