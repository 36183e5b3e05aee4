// Numbers with a fractional part, as every program of the project shows them.
#pragma once

#include <string>

// `value` with `decimals` digits after a decimal point, right-aligned in at
// least `width` characters: printf's "%*.*f", except that the point is a point
// whatever the locale. (printf takes it from LC_NUMERIC, which a Qt
// application adopts from the environment: a German desktop would show
// "Write:100,0%".)
std::string DecimalText(double value, int decimals, int width = 0);

// A duration of whole seconds as minutes and seconds: "0:07", "1:05", "62:00".
std::string MinutesSecondsText(long seconds);
