#include <windows.h>

#include <iterator>
#include <string_view>

#include "this_computer.h"
#include "win32_text.h"

std::string ThisHostName() {
    wchar_t name[256] = {};
    DWORD size = std::size(name);
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return Utf8(std::wstring_view(name, size));
}

std::string UserDataFolder() {
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size);
    if (got == 0 || got >= size) return {};
    folder.resize(got);
    return Utf8(folder);
}
