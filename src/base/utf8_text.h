// UTF-8 text as other programs save it.
#pragma once

#include <string_view>

// What a program (a spreadsheet, Notepad) may put before the first line of
// text it saves as UTF-8: no part of the text.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
