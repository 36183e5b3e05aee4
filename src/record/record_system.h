// What the record asks of the operating system; one implementation per
// platform, which also defines ThisHostName() of write_record.h.
#pragma once

#include <ctime>
#include <optional>
#include <string>

// Takes an exclusive lock on the file at `path` (created when missing), then
// appends `header` and `line` when the file is empty, or `line` alone, and
// releases the lock. nullopt once written; otherwise the path and the
// system's reason.
std::optional<std::string> AppendUnderLock(const std::string& path, const std::string& header,
                                           const std::string& line);

// The local calendar time of `time`; false when the system cannot tell.
bool SystemLocalTime(std::time_t time, std::tm* local);
