// Texts between this program and Windows: the program's texts are UTF-8,
// the system's wide calls take and give UTF-16, and its error codes have
// words of their own. The one place every Windows-side library takes them
// from.
#pragma once

#include <string>
#include <string_view>

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

// "<what>: <the system's own words for `error`>" (a GetLastError() code),
// as a failure names what failed and why.
std::string SystemFailure(const std::string& what, unsigned long error);
