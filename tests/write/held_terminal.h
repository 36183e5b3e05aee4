// The line settings of a terminal this process holds open, as the kernel
// keeps them: what a device on the other end of the line really gets.
#pragma once

#include <optional>
#include <string>

struct TerminalLine {
    unsigned baud = 0;
    int dataBits = 0;
    bool parity = false;
    bool twoStopBits = false;
    bool rtsCtsFlow = false;
    bool xonXoffOutput = false;
    bool xonXoffInput = false;

    bool operator==(const TerminalLine&) const = default;
};

// nullopt when no descriptor of this process is open on `path`.
std::optional<TerminalLine> HeldTerminalLine(const std::string& path);
