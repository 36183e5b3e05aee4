// What the record asks of the operating system; one implementation per
// platform, which also defines ThisHostName() of write_record.h.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

// How much of the file's start AppendUnderLock reads: enough for a header.
inline constexpr std::size_t kFileStartBytes = 4096;

// Takes an exclusive lock on the file at `path` (created when missing), reads
// its first kFileStartBytes (nullopt when the file is empty), appends what
// `compose` makes of them, and releases the lock. nullopt once written;
// otherwise the path and the system's reason.
std::optional<std::string> AppendUnderLock(
    const std::string& path,
    const std::function<std::string(const std::optional<std::string>& fileStart)>& compose);

// The local calendar time of `time`; false when the system cannot tell.
bool SystemLocalTime(std::time_t time, std::tm* local);
