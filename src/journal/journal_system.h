// What the journal asks of the operating system; one implementation per
// platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The lock by which a program shows that it runs: an exclusive lock on a
// file of its own, which the system lets go when the program ends, however
// it ends (flock on Linux, LockFileEx on Windows). Locks of the same file
// through two opens keep each other out even within one process, so that two
// journals of one process see each other as two programs.
class ProgramLock {
  public:
    // Makes the file at `path` when missing and locks it; nullptr, with
    // *failure naming the path and the reason, when it cannot.
    static std::unique_ptr<ProgramLock> Take(const std::string& path, std::string* failure);
    // Lets the lock go and removes the file.
    ~ProgramLock();
    ProgramLock(const ProgramLock&) = delete;
    ProgramLock& operator=(const ProgramLock&) = delete;

  private:
    ProgramLock(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

    std::string path_;
    std::intptr_t handle_;  // a file descriptor or a HANDLE
};

// Whether the program whose lock file is at `path` still runs: not when the
// file is gone, nor when it can be locked (its program ended without
// removing it; it is removed now). A lock that the system cannot test
// counts as held: nothing of a program that may still run is taken.
bool ProgramRunning(const std::string& path);

// The system's number for this process.
std::int64_t ThisProcessId();
