// What the write attempt's and the command line's tests share: image files
// and devices that misbehave in one way.
#pragma once

#include <filesystem>
#include <fstream>

#include "device_simulator.h"
#include "scratch_directory.h"

// An image file of `lines` lines counting up from 00, wrapping at FF.
inline void WriteImageLines(const std::filesystem::path& path, int lines) {
    std::ofstream file(path);
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < lines; ++i) file << digits[(i >> 4) & 0xF] << digits[i & 0xF] << '\n';
}

// A well-behaved device except for one setting.
template <typename Value>
SimOptions DeviceWith(Value SimOptions::*setting, Value value) {
    SimOptions options;
    options.*setting = value;
    return options;
}
