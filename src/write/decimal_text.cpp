/*
 * Formats numbers and durations without consulting the locale.
 */
#include "decimal_text.h"

#include <charconv>

std::string DecimalText(double value, int decimals, int width) {
    char digits[400];  // the largest double written out in full
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    std::string text(digits, end.ptr);
    // With width 5 and one decimal, 7.5 gains two leading spaces; longer text is never cut.
    if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string MinutesSecondsText(long seconds) {
    const std::string secondsText = std::to_string(seconds % 60);
    // 65 seconds leaves "5", so ":0" makes it 1:05.
    return std::to_string(seconds / 60) + (secondsText.size() < 2 ? ":0" : ":") + secondsText;
}
