/*
 * Converts text between UTF-8 and UTF-16 and puts a Windows error code into words; each conversion
 * calls the system twice, first to measure and then to fill.
 */
#include "win32_text.h"

#include <windows.h>

#include <system_error>

std::wstring Utf16(std::string_view utf8) {
    // The system call fails on a length of zero, so empty text returns early.
    if (utf8.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // With an explicit input length the count includes no terminating null.
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Utf8(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::string SystemFailure(const std::string& what, unsigned long error) {
    return what + ": " + std::system_category().message(static_cast<int>(error));
}
