// What the record asks of the operating system; one implementation per
// platform.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

// How much of the file's start AppendUnderLock reads: enough for a header.
inline constexpr std::size_t kFileStartBytes = 4096;

// The file as AppendUnderLock found it, under its lock, before appending.
struct FileBeforeAppend {
    std::optional<std::string> start;  // its first kFileStartBytes; nullopt when empty
    bool endsWithLineEnd = true;       // it is empty, or its last byte is '\n'
    std::uint64_t size = 0;
    // Reads up to `count` bytes at `offset` into `*bytes` (fewer at the end),
    // under the lock; false, with `*failure` the path and the system's
    // reason, when it cannot.
    std::function<bool(std::uint64_t offset, std::size_t count, std::string* bytes,
                       std::string* failure)>
        read;

    // Fills `start` and `endsWithLineEnd` of a file of `size` bytes through
    // `read`; false, with `*failure` set, when it cannot.
    bool ReadEnds(std::string* failure) {
        if (size == 0) return true;
        std::string first;
        std::string last;
        if (!read(0, kFileStartBytes, &first, failure) || !read(size - 1, 1, &last, failure)) {
            return false;
        }
        start = std::move(first);
        endsWithLineEnd = last == "\n";
        return true;
    }
};

// Takes an exclusive lock on the file at the UTF-8 `path` (created when missing),
// waiting at most `lockWait` for another program to let it go, and appends
// what `compose` makes of the file found (an empty text appends nothing).
// The text is on the disk before it returns; a write or flush that fails
// takes the file back to its size before, so that no half of a text is left
// in it. True once written; false, with `*failure` the path and the system's
// reason or LockedElsewhereFailure(), when not.
bool AppendUnderLock(const std::string& path, std::chrono::milliseconds lockWait,
                     const std::function<std::string(const FileBeforeAppend& file)>& compose,
                     std::string* failure);

// Why AppendUnderLock gave up: its wait for the lock ran out.
inline std::string LockedElsewhereFailure(const std::string& path) {
    return path + ": locked by another program";
}

// How one try for the file's lock went.
enum class LockTry { Taken, HeldElsewhere, Failed };

// Tries for the lock until it is taken or fails, or until `wait` has passed
// while another holds it. The system's blocking wait has no limit, so the
// platforms poll: often enough that a lock let go is taken at once.
inline LockTry TakeLockWithin(std::chrono::milliseconds wait,
                              const std::function<LockTry()>& tryLock) {
    using Clock = std::chrono::steady_clock;
    constexpr Clock::duration kBetweenTries = std::chrono::milliseconds(5);
    const Clock::time_point giveUpAt = Clock::now() + wait;
    for (;;) {
        const LockTry attempt = tryLock();
        const Clock::time_point now = Clock::now();
        if (attempt != LockTry::HeldElsewhere || now >= giveUpAt) return attempt;
        std::this_thread::sleep_for(std::min(kBetweenTries, giveUpAt - now));
    }
}
