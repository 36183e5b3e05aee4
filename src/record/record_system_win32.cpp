#include <windows.h>

#include <system_error>
#include <utility>

#include "record_system.h"
#include "win32_text.h"
#include "write_record.h"

namespace {

// An OVERLAPPED that places a read or write of a synchronous handle at `offset`.
OVERLAPPED At(ULONGLONG offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// Up to `size` bytes from `offset` into `*bytes`; false, with `*failure`
// the path and the system's reason, when the read fails.
bool ReadAt(HANDLE file, const std::string& path, ULONGLONG offset, DWORD size, std::string* bytes,
            std::string* failure) {
    bytes->assign(size, '\0');
    DWORD got = 0;
    OVERLAPPED position = At(offset);
    if (!ReadFile(file, bytes->data(), size, &got, &position)) {
        const DWORD error = GetLastError();
        // Reading at or past the end is an end-of-file "failure".
        if (error != ERROR_HANDLE_EOF) {
            *failure = SystemFailure(path, error);
            return false;
        }
    }
    bytes->resize(got);
    return true;
}

// Every byte of `text`, from `offset` on.
bool WriteAllAt(HANDLE file, ULONGLONG offset, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        OVERLAPPED position = At(offset + done);
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       &position) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Under the lock: reads what `compose` needs, appends its text at the end and
// flushes it to the disk, or leaves the file at its size before.
bool AppendLocked(HANDLE file, const std::string& path,
                  const std::function<std::string(const FileBeforeAppend& file)>& compose,
                  std::string* failure) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        *failure = SystemFailure(path, GetLastError());
        return false;
    }
    const ULONGLONG sizeBefore = static_cast<ULONGLONG>(size.QuadPart);
    FileBeforeAppend before;
    before.size = sizeBefore;
    before.read = [file, &path](std::uint64_t offset, std::size_t count, std::string* bytes,
                                std::string* readFailure) {
        return ReadAt(file, path, offset, static_cast<DWORD>(count), bytes, readFailure);
    };
    if (!before.ReadEnds(failure)) return false;
    if (WriteAllAt(file, sizeBefore, compose(before)) && FlushFileBuffers(file)) return true;
    const DWORD error = GetLastError();
    // The lock keeps every other writer of the record out, so whatever lies
    // past the old size is this text's.
    if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN)) SetEndOfFile(file);
    *failure = SystemFailure(path, error);
    return false;
}

}  // namespace

bool AppendUnderLock(const std::string& path, std::chrono::milliseconds lockWait,
                     const std::function<std::string(const FileBeforeAppend& file)>& compose,
                     std::string* failure) {
    // Write access, not only append access, so that a failed append can be
    // cut off again and the file flushed; every write names its offset.
    const HANDLE file = CreateFileW(Utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *failure = SystemFailure(path, GetLastError());
        return false;
    }
    // The whole possible range, so that every writer waits for every other.
    OVERLAPPED wholeFile{};
    DWORD lockError = 0;
    const LockTry lock = TakeLockWithin(lockWait, [&] {
        wholeFile = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &wholeFile)) {
            return LockTry::Taken;
        }
        lockError = GetLastError();
        return lockError == ERROR_LOCK_VIOLATION ? LockTry::HeldElsewhere : LockTry::Failed;
    });
    bool appended = false;
    switch (lock) {
        case LockTry::Taken:
            appended = AppendLocked(file, path, compose, failure);
            UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &wholeFile);
            break;
        case LockTry::HeldElsewhere:
            *failure = LockedElsewhereFailure(path);
            break;
        case LockTry::Failed:
            *failure = SystemFailure(path, lockError);
            break;
    }
    CloseHandle(file);
    return appended;
}
