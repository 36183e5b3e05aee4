#include "command_line_help.h"

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {

// Where descriptions begin: the longest name with its value word fits.
constexpr std::size_t kNameColumn = 32;
// Narrower terminals still get a readable column of text.
constexpr std::size_t kLeastColumns = 60;

std::size_t Indentation(const std::string& line) {
    // "  4    the image ..." continues under "the": past the leading spaces,
    // the first word and the spaces after it.
    const std::size_t lead = line.find_first_not_of(' ');
    if (lead == 0 || lead == std::string::npos) return 0;
    const std::size_t wordEnd = line.find(' ', lead);
    if (wordEnd == std::string::npos) return 0;
    const std::size_t text = line.find_first_not_of(' ', wordEnd);
    return text == std::string::npos || text - wordEnd < 2 ? lead : text;
}

}  // namespace

std::size_t TerminalColumns() {
    std::size_t columns = 80;
#ifndef _WIN32
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns = size.ws_col;
    }
#endif
    return std::max(columns, kLeastColumns);
}

std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!out.empty()) out += '\n';
        if (line.size() <= width) {
            out += line;
            continue;
        }
        // Its beginning stays as written: the leading spaces, and in the
        // footer the code before its text.
        const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
        const std::size_t kept = std::max(lead, std::min(indent, line.size()));
        out += line.substr(0, kept);
        std::size_t column = kept;
        bool first = true;
        std::istringstream words(line.substr(kept));
        for (std::string word; words >> word;) {
            if (!first && column + 1 + word.size() > width) {
                out += '\n';
                out.append(indent, ' ');
                column = indent;
            } else if (!first) {
                out += ' ';
                ++column;
            }
            out += word;
            column += word.size();
            first = false;
        }
    }
    return out;
}

HelpFormatter::HelpFormatter(std::size_t columns) : columns_(columns) {
    column_width(kNameColumn);
    label("Positionals", "Arguments");
    label("Subcommands", "Commands");
    label("SUBCOMMAND", "COMMAND");
}

std::string HelpFormatter::Entry(const std::string& name, const std::string& description) const {
    std::string out = "  " + name;
    if (!description.empty()) {
        if (out.size() >= kNameColumn) {
            out += '\n';
            out.append(kNameColumn, ' ');
        } else {
            out.append(kNameColumn - out.size(), ' ');
        }
        std::string text = Wrapped(description, columns_ - kNameColumn);
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 1) {
            text.insert(at + 1, std::string(kNameColumn, ' '));
        }
        out += text;
    }
    return out + "\n";
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool isPositional) const {
    std::string name = make_option_name(option, isPositional);
    if (!isPositional && option->get_type_size() != 0) {
        // The value's word, without what the parser adds after a colon.
        const std::string type = option->get_type_name();
        if (const std::string word = type.substr(0, type.find(':')); !word.empty()) {
            name += " " + word;
        }
    }
    std::string description = option->get_description();
    if (!option->get_default_str().empty()) {
        description += " (default: " + option->get_default_str() + ")";
    }
    return Entry(name, description);
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
    return Entry(command->get_display_name(), command->get_description());
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string description = app->get_description();
    return description.empty() ? std::string() : Wrapped(description, columns_) + "\n";
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    const std::string footer = app->get_footer();
    if (footer.empty()) return {};
    std::string out;
    std::istringstream lines(footer);
    for (std::string line; std::getline(lines, line);) {
        out += Wrapped(line, columns_, Indentation(line)) + "\n";
    }
    return out;
}

std::string HelpFormatter::make_expanded(const CLI::App* group) const {
    std::string out = "\n" + Wrapped(group->get_description(), columns_) + "\n";
    for (const CLI::Option* option : group->get_options()) {
        if (option != group->get_help_ptr()) out += make_option(option, false);
    }
    return out;
}

CLI::Validator DurationValue(DurationUnit unit) {
    return CLI::Validator(
        [unit](std::string& value) -> std::string {
            const std::optional<double> amount = DurationIn(value, unit);
            if (!amount) {
                return "\"" + value + "\" is no duration: a number of " +
                       (unit == DurationUnit::Milliseconds ? "milliseconds" : "seconds") +
                       ", or one with a unit (500ms, 1.5s, 10min, 2h)";
            }
            if (unit == DurationUnit::Milliseconds && *amount != std::floor(*amount)) {
                return "\"" + value + "\" is no whole number of milliseconds";
            }
            // The shortest digits that read back: a whole number has no
            // point, and one too large for the option is refused by its range.
            char text[32];
            const auto end = std::to_chars(text, text + sizeof text, *amount).ptr;
            value.assign(text, end);
            return {};
        },
        "", "duration");
}

std::string DurationHelp(DurationUnit unit) {
    return unit == DurationUnit::Milliseconds
               ? "in milliseconds, or with a unit: 500ms, 1.5s, 10min"
               : "in seconds, or with a unit: 500ms, 1.5s, 10min";
}
