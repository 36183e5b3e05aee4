// Kept apart from the tests: <asm/termbits.h>, which carries any baud rate,
// cannot share a file with <termios.h>.
#include "held_terminal.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <system_error>

// Asks through a descriptor already open, so the terminal is not opened again. The path must be
// spelled as the /proc link target; an alias does not match.
std::optional<TerminalLine> HeldTerminalLine(const std::string& path) {
    std::error_code error;
    // If the directory cannot be opened, the error overload yields an end iterator and the result
    // is nullopt.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
        termios2 t{};
        if (::ioctl(std::stoi(entry.path().filename()), TCGETS2, &t) != 0) continue;
        static constexpr int kDataBits[] = {5, 6, 7, 8};
        return TerminalLine{
            .baud = t.c_ospeed,
            .dataBits = kDataBits[(t.c_cflag & CSIZE) / CS6],
            .parity = (t.c_cflag & PARENB) != 0,
            .twoStopBits = (t.c_cflag & CSTOPB) != 0,
            .rtsCtsFlow = (t.c_cflag & CRTSCTS) != 0,
            .xonXoffOutput = (t.c_iflag & IXON) != 0,
            .xonXoffInput = (t.c_iflag & IXOFF) != 0,
        };
    }
    return std::nullopt;
}
