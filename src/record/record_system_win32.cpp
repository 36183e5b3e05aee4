#include <windows.h>

#include <system_error>

#include "record_system.h"
#include "write_record.h"

namespace {

bool WriteAll(HANDLE file, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

std::optional<std::string> AppendUnderLock(
    const std::string& path,
    const std::function<std::string(const std::optional<std::string>& fileStart)>& compose) {
    const auto failure = [&path] {
        return path + ": " + std::system_category().message(static_cast<int>(GetLastError()));
    };
    // Append access puts every write at the end of the file; read access is
    // what LockFileEx and reading the header ask of the handle.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failure();
    // The whole possible range, so that every writer waits for every other.
    OVERLAPPED wholeFile{};
    std::optional<std::string> error;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &wholeFile)) {
        error = failure();
    } else {
        std::string start(kFileStartBytes, '\0');
        DWORD startSize = 0;
        OVERLAPPED fromTheStart{};
        // Reading an empty file from its start is an end-of-file "failure".
        const bool readable = ReadFile(file, start.data(), static_cast<DWORD>(start.size()),
                                       &startSize, &fromTheStart) ||
                              GetLastError() == ERROR_HANDLE_EOF;
        start.resize(startSize);
        if (!readable ||
            !WriteAll(file, compose(start.empty() ? std::nullopt : std::optional(start)))) {
            error = failure();
        }
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &wholeFile);
    }
    CloseHandle(file);
    return error;
}

bool SystemLocalTime(std::time_t time, std::tm* local) { return localtime_s(local, &time) == 0; }

std::string ThisHostName() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
    return std::string(name, size);
}
