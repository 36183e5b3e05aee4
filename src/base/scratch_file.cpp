#include "scratch_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#endif

std::FILE* OpenScratchFile() {
#ifdef _WIN32
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(failure);
    if (failure) return nullptr;
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        const std::filesystem::path path = folder / ("kxb710-" + std::to_string(random()) + ".tmp");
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
