// Durations on the command line: a bare number in the option's own unit, as
// scripts have always given it, or a number with a unit of its own (500ms,
// 1.5s, 10min, 2h).
#pragma once

#include <optional>
#include <string_view>

enum class DurationUnit { Milliseconds, Seconds };

// `text` as a number of `unit`s. Empty when it is no duration: nothing, a
// sign, an exponent, a unit other than ms, s, min and h, or a space inside.
std::optional<double> DurationIn(std::string_view text, DurationUnit unit);
