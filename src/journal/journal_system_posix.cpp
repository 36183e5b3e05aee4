#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "journal_system.h"

std::unique_ptr<ProgramLock> ProgramLock::Take(const std::string& path, std::string* failure) {
    // Not inherited by the commands a program starts: the lock ends with the
    // program, not with the last command it left running.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *failure = path + ": " + std::strerror(errno);
        return nullptr;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        *failure = path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<ProgramLock>(new ProgramLock(path, fd));
}

ProgramLock::~ProgramLock() {
    // Removed while still locked, so that nothing can take the lock of a
    // file that is about to go.
    unlink(path_.c_str());
    close(static_cast<int>(handle_));
}

bool ProgramRunning(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    const bool running = locked != 0;
    if (!running) unlink(path.c_str());
    close(fd);
    return running;
}

std::int64_t ThisProcessId() { return getpid(); }
