// Attempt IDs: every device attempt gets a UUID of its own, so that its row
// in the record, a log and a board's label can be matched across hosts and
// runs without a counter that they would have to share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// A new ID, such as "3f2b6c1e-9a4d-4e57-b1c8-0d5f7a2e9b64": a UUID version 4
// (RFC 9562) whose 122 random bits come from the system's random source
// (getrandom(2) on Linux, BCryptGenRandom on Windows), in lowercase 8-4-4-4-12
// form. When that source fails it throws std::runtime_error with the system's
// reason: an attempt is never recorded under an ID that might repeat.
std::string NewAttemptId();

// The ID that 16 random bytes make: their version bits set to 4 and their
// variant bits to 10, the rest of them as they are.
std::string AttemptIdFromBytes(const std::array<std::uint8_t, 16>& random);

#ifndef _WIN32
// One call of getrandom(2) into `into`: how many bytes it gave, or -1 with
// errno set.
using RandomRead = std::function<std::ptrdiff_t(std::span<std::uint8_t> into)>;

// Fills `bytes` by calls of `read`, each for what is still missing: a call
// that a signal interrupted (EINTR) or that gave fewer bytes than asked is
// followed by another. Any other failure throws std::system_error (a
// std::runtime_error) that names getrandom and the system's reason.
void FillFromRandomReads(std::span<std::uint8_t> bytes, const RandomRead& read);
#endif
