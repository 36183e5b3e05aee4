/*
 * Reads a duration by splitting it at the first character that is neither a digit nor a point,
 * parsing the front as a number and scaling it by the suffix, with milliseconds as the common
 * measure.
 */
#include "duration_text.h"

#include <charconv>
#include <utility>

std::optional<double> DurationIn(std::string_view text, DurationUnit unit) {
    // Only digits and one decimal point: from_chars alone would also take an
    // exponent, "inf" and "nan".
    const std::size_t numberEnd = text.find_first_not_of("0123456789.");
    const std::string_view number = text.substr(0, numberEnd);
    const std::string_view suffix =
        numberEnd == std::string_view::npos ? std::string_view() : text.substr(numberEnd);
    // "-5" leaves an empty number and "1.2.3" has two points, so both are refused; "5." and ".5"
    // pass.
    if (number.empty() || number == "." || number.find('.') != number.rfind('.')) {
        return std::nullopt;
    }
    double value = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), value).ptr !=
        number.data() + number.size()) {
        return std::nullopt;
    }
    constexpr std::pair<std::string_view, double> kMilliseconds[] = {
        {"ms", 1.0}, {"s", 1000.0}, {"min", 60000.0}, {"h", 3600000.0}};
    const double unitMs = unit == DurationUnit::Milliseconds ? 1.0 : 1000.0;
    if (suffix.empty()) return value;
    for (const auto& [name, milliseconds] : kMilliseconds) {
        // "1.5min" asked for in seconds gives 1.5 * 60000 / 1000 = 90. The suffix must match
        // exactly, so "S" is refused.
        if (suffix == name) return value * milliseconds / unitMs;
    }
    return std::nullopt;
}
