#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "record_system.h"
#include "write_record.h"

namespace {

std::string Failure(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// Every byte of `text`, however many calls the system needs.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Up to `size` bytes from `offset`; nullopt when the read fails.
std::optional<std::string> ReadAt(int fd, off_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    ssize_t got;
    do {
        got = pread(fd, bytes.data(), bytes.size(), offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

// Under the lock: reads what `compose` needs, appends its text and flushes
// it to the disk, or leaves the file at its size before.
std::optional<std::string> AppendLocked(
    int fd, const std::string& path,
    const std::function<std::string(const FileBeforeAppend& file)>& compose) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return Failure(path, errno);
    const off_t sizeBefore = status.st_size;
    FileBeforeAppend file;
    file.size = static_cast<std::uint64_t>(sizeBefore);
    file.read = [fd, &path](std::uint64_t offset, std::size_t count, std::string* bytes) {
        std::optional<std::string> got = ReadAt(fd, static_cast<off_t>(offset), count);
        if (!got) return std::optional(Failure(path, errno));
        *bytes = std::move(*got);
        return std::optional<std::string>();
    };
    if (sizeBefore > 0) {
        file.start = ReadAt(fd, 0, kFileStartBytes);
        if (!file.start) return Failure(path, errno);
        const std::optional<std::string> lastByte = ReadAt(fd, sizeBefore - 1, 1);
        if (!lastByte) return Failure(path, errno);
        file.endsWithLineEnd = *lastByte == "\n";
    }
    if (WriteAll(fd, compose(file)) && fsync(fd) == 0) return std::nullopt;
    const int error = errno;
    // The lock keeps every other writer of the record out, so whatever lies
    // past the old size is this text's.
    int truncated;
    do {
        truncated = ftruncate(fd, sizeBefore);
    } while (truncated != 0 && errno == EINTR);
    return Failure(path, error);
}

}  // namespace

std::optional<std::string> AppendUnderLock(
    const std::string& path, std::chrono::milliseconds lockWait,
    const std::function<std::string(const FileBeforeAppend& file)>& compose) {
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Failure(path, errno);
    // Each call opens the file anew, so the lock also keeps apart the threads
    // of one process, not only processes.
    int lockError = 0;
    const LockTry lock = TakeLockWithin(lockWait, [fd, &lockError] {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::Taken;
        lockError = errno;
        return lockError == EWOULDBLOCK || lockError == EINTR ? LockTry::HeldElsewhere
                                                              : LockTry::Failed;
    });
    std::optional<std::string> error;
    switch (lock) {
        case LockTry::Taken:
            error = AppendLocked(fd, path, compose);
            break;
        case LockTry::HeldElsewhere:
            error = LockedElsewhereFailure(path);
            break;
        case LockTry::Failed:
            error = Failure(path, lockError);
            break;
    }
    close(fd);  // releases the lock
    return error;
}
