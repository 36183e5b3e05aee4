#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "attempt_id.h"

void FillFromRandomReads(std::span<std::uint8_t> bytes, const RandomRead& read) {
    while (!bytes.empty()) {
        const std::ptrdiff_t got = read(bytes);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(),
                                    "cannot make an attempt ID: getrandom");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
}

std::string NewAttemptId() {
    std::array<std::uint8_t, 16> random;
    // Without flags getrandom(2) waits, once after boot, until the system's
    // pool is seeded, and then never runs short of bytes.
    FillFromRandomReads(random, [](std::span<std::uint8_t> into) {
        return static_cast<std::ptrdiff_t>(getrandom(into.data(), into.size(), 0));
    });
    return AttemptIdFromBytes(random);
}
