#include <windows.h>

#include "journal_system.h"
#include "win32_text.h"

namespace {

// Shared in every way, so that others may test the lock and remove the file
// of a program that ended.
HANDLE OpenLockFile(const std::string& path, DWORD disposition) {
    return CreateFileW(Utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The whole possible range, without waiting.
bool LockWhole(HANDLE file) {
    OVERLAPPED whole{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole) != 0;
}

void UnlockWhole(HANDLE file) {
    OVERLAPPED whole{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
}

}  // namespace

std::unique_ptr<ProgramLock> ProgramLock::Take(const std::string& path, std::string* failure) {
    // Not inheritable (no security attributes that say so): the lock ends
    // with the program, not with the last command it left running.
    const HANDLE file = OpenLockFile(path, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        *failure = SystemFailure(path, GetLastError());
        return nullptr;
    }
    if (!LockWhole(file)) {
        *failure = SystemFailure(path, GetLastError());
        CloseHandle(file);
        return nullptr;
    }
    return std::unique_ptr<ProgramLock>(
        new ProgramLock(path, reinterpret_cast<std::intptr_t>(file)));
}

ProgramLock::~ProgramLock() {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    UnlockWhole(file);
    CloseHandle(file);
    DeleteFileW(Utf16(path_).c_str());
}

bool ProgramRunning(const std::string& path) {
    const HANDLE file = OpenLockFile(path, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    const bool running = !LockWhole(file);
    if (!running) UnlockWhole(file);
    CloseHandle(file);
    if (!running) DeleteFileW(Utf16(path).c_str());
    return running;
}

std::int64_t ThisProcessId() { return GetCurrentProcessId(); }
