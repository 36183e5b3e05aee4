#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record_system.h"
#include "write_record.h"

namespace {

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

}  // namespace

std::optional<std::string> AppendUnderLock(
    const std::string& path,
    const std::function<std::string(const std::optional<std::string>& fileStart)>& compose) {
    const auto failure = [&path] { return path + ": " + std::strerror(errno); };
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return failure();
    // Each call opens the file anew, so the lock also keeps apart the threads
    // of one process, not only processes.
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    std::optional<std::string> error;
    std::string start(kFileStartBytes, '\0');
    ssize_t startSize = -1;
    if (locked == 0) {
        do {
            startSize = pread(fd, start.data(), start.size(), 0);
        } while (startSize < 0 && errno == EINTR);
    }
    if (startSize < 0) {
        error = failure();
    } else {
        start.resize(static_cast<std::size_t>(startSize));
        if (!WriteAll(fd, compose(start.empty() ? std::nullopt : std::optional(start)))) {
            error = failure();
        }
    }
    close(fd);  // releases the lock
    return error;
}

bool SystemLocalTime(std::time_t time, std::tm* local) {
    return localtime_r(&time, local) != nullptr;
}

std::string ThisHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}
