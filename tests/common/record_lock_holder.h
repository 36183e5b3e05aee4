// Another program holding the record's lock, as a second kxb710 does while it
// adds its row. Its own open of the file, so that the lock keeps out even a
// writer in the same process.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <string>

class LockHolder {
  public:
    explicit LockHolder(const char* path) {
#ifdef _WIN32
        file_ =
            CreateFileA(path, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED wholeFile{};
        locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &wholeFile);
#else
        fd_ = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
        locked_ = flock(fd_, LOCK_EX) == 0;
#endif
    }
    ~LockHolder() {
#ifdef _WIN32
        OVERLAPPED wholeFile{};
        UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &wholeFile);
        CloseHandle(file_);
#else
        close(fd_);
#endif
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Locked() const { return locked_; }

    void Append(const std::string& text) {
#ifdef _WIN32
        DWORD written = 0;
        WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
        ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
#endif
    }

  private:
#ifdef _WIN32
    HANDLE file_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool locked_ = false;
};
