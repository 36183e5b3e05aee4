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

// Up to `size` bytes from `offset` into `*bytes`; false, with `*failure`
// the path and the system's reason, when the read fails.
bool ReadAt(int fd, const std::string& path, off_t offset, std::size_t size, std::string* bytes,
            std::string* failure) {
    bytes->assign(size, '\0');
    ssize_t got;
    do {
        got = pread(fd, bytes->data(), bytes->size(), offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        *failure = Failure(path, errno);
        return false;
    }
    bytes->resize(static_cast<std::size_t>(got));
    return true;
}

// Under the lock: reads what `compose` needs, appends its text and flushes
// it to the disk, or leaves the file at its size before.
bool AppendLocked(int fd, const std::string& path,
                  const std::function<std::string(const FileBeforeAppend& file)>& compose,
                  std::string* failure) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        *failure = Failure(path, errno);
        return false;
    }
    const off_t sizeBefore = status.st_size;
    FileBeforeAppend file;
    file.size = static_cast<std::uint64_t>(sizeBefore);
    file.read = [fd, &path](std::uint64_t offset, std::size_t count, std::string* bytes,
                            std::string* readFailure) {
        return ReadAt(fd, path, static_cast<off_t>(offset), count, bytes, readFailure);
    };
    if (!file.ReadEnds(failure)) return false;
    if (WriteAll(fd, compose(file)) && fsync(fd) == 0) return true;
    const int error = errno;
    // The lock keeps every other writer of the record out, so whatever lies
    // past the old size is this text's.
    int truncated;
    do {
        truncated = ftruncate(fd, sizeBefore);
    } while (truncated != 0 && errno == EINTR);
    *failure = Failure(path, error);
    return false;
}

}  // namespace

bool AppendUnderLock(const std::string& path, std::chrono::milliseconds lockWait,
                     const std::function<std::string(const FileBeforeAppend& file)>& compose,
                     std::string* failure) {
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *failure = Failure(path, errno);
        return false;
    }
    // Each call opens the file anew, so the lock also keeps apart the threads
    // of one process, not only processes.
    int lockError = 0;
    const LockTry lock = TakeLockWithin(lockWait, [fd, &lockError] {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::Taken;
        lockError = errno;
        return lockError == EWOULDBLOCK || lockError == EINTR ? LockTry::HeldElsewhere
                                                              : LockTry::Failed;
    });
    bool appended = false;
    switch (lock) {
        case LockTry::Taken:
            appended = AppendLocked(fd, path, compose, failure);
            break;
        case LockTry::HeldElsewhere:
            *failure = LockedElsewhereFailure(path);
            break;
        case LockTry::Failed:
            *failure = Failure(path, lockError);
            break;
    }
    close(fd);  // releases the lock
    return appended;
}
