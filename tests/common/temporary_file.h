// A scratch file of its own for a test, opened for reading and writing in
// binary and removed once closed: std::tmpfile(), except under the Microsoft
// C runtime, whose std::tmpfile() now and then fails while other test
// programs make theirs at the same moment.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#endif

inline std::FILE* TemporaryFile() {
#ifdef _WIN32
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                           ("kxb-" + std::to_string(random()) + ".tmp");
        // Made by this call alone, and deleted when its last handle closes.
        const int descriptor =
            _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                   _S_IREAD | _S_IWRITE);
        if (descriptor >= 0) return _fdopen(descriptor, "w+b");
    }
    return nullptr;
#else
    return std::tmpfile();
#endif
}
