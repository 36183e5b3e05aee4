#include <windows.h>
// After windows.h, which it builds on.
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>

#include "attempt_id.h"

std::string NewAttemptId() {
    std::array<std::uint8_t, 16> random;
    const NTSTATUS status = BCryptGenRandom(
        nullptr, random.data(), static_cast<ULONG>(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        // CNG reports an NTSTATUS, which the Win32 error texts do not cover.
        char reason[64];
        std::snprintf(reason, sizeof reason, "BCryptGenRandom failed with status 0x%08lX",
                      static_cast<unsigned long>(status));
        throw std::runtime_error(std::string("cannot make an attempt ID: ") + reason);
    }
    return AttemptIdFromBytes(random);
}
