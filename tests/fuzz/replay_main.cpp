// A fuzz target without libFuzzer: runs it once on every file of the folders
// given, so that the seeds and every input that once found a fault are
// replayed by every build's tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz_check.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : fs::recursive_directory_iterator(argv[i])) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
    }
    if (inputs.empty()) {
        std::cerr << "no inputs to replay\n";
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        std::cerr << "replaying " << input.filename().string() << '\n';
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
        // libFuzzer never hands over a null pointer, not even for no bytes.
        const char none = 0;
        const char* data = bytes.empty() ? &none : bytes.data();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data), bytes.size());
    }
    std::cerr << inputs.size() << " inputs replayed\n";
    return 0;
}
