// kxb710: writes a firmware image into a KXB710 from a terminal or a script,
// with the same steps and messages as the dialog's write buttons.
#ifdef _WIN32
#include <windows.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "command_line_help.h"
#include "commands.h"
#include "conninfo.h"
#include "exit_codes.h"
#include "kxb_version.h"
#include "options.h"
#ifdef _WIN32
#include "win32_text.h"
#endif

namespace {

constexpr char kProgramExamples[] =
    "Examples:\n"
    "  kxb710 ports\n"
    "  kxb710 write -p " KXB_PORT_PATH
    " dsp.k7d\n"
    "  kxb710 COMMAND --help\n\n";

// Every command, in the order the help lists them.
constexpr AddedCommand (*kCommands[])(CLI::App&) = {
    AddWriteCommand,   AddStationCommand, AddReportCommand,
    AddJournalCommand, AddInfoCommand,    AddPortsCommand,
};

// The arguments as a shell user means them. CLI11 reads "--port=" (a script's
// unset variable) as "--port" with its value still to come and would take the
// next argument for it; the user gave an empty value.
std::vector<std::string> ArgumentsWithEmptyValues(const std::vector<std::string>& given) {
    std::vector<std::string> arguments;
    bool optionsEnded = false;
    for (const std::string& argument : given) {
        optionsEnded = optionsEnded || argument == "--";
        const bool emptyValue = !optionsEnded && argument.size() > 3 &&
                                argument.starts_with("--") &&
                                argument.find('=') == argument.size() - 1;
        if (emptyValue) {
            arguments.push_back(argument.substr(0, argument.size() - 1));
            arguments.emplace_back();
        } else {
            arguments.push_back(argument);
        }
    }
    return arguments;
}

// How many single-letter edits turn `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The option of `command` nearest to the mistyped `given`; empty when none
// is near enough to be what was meant.
std::string NearestOption(const CLI::App& command, const std::string& given) {
    std::string nearest;
    std::size_t best = std::max<std::size_t>(2, given.size() / 3) + 1;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            const std::size_t distance = EditDistance(given, "--" + name);
            if (distance < best) {
                best = distance;
                nearest = "--" + name;
            }
        }
    }
    return nearest;
}

// After a failed parse: when an argument was left over, prints what it was
// and what there is instead (the nearest option, the commands), and says so.
// False when nothing was left over; the parser's own message then tells.
bool TellUnexpectedArgument(const CLI::App& app) {
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    const CLI::App& command = parsed.empty() ? app : *parsed.back();
    const std::vector<std::string> left = command.remaining();
    if (left.empty()) return false;
    const std::string& argument = left.front();
    const std::string see =
        "; see kxb710 " + (parsed.empty() ? std::string() : command.get_name() + " ") + "--help";
    const std::string where = parsed.empty() ? std::string() : command.get_name() + ": ";
    if (argument.starts_with('-')) {
        const std::string name = argument.substr(0, argument.find('='));
        const std::string nearest = NearestOption(command, name);
        std::fprintf(stderr, "%sthere is no option %s%s\n", where.c_str(), name.c_str(),
                     nearest.empty() ? see.c_str() : ("; did you mean " + nearest + "?").c_str());
    } else if (parsed.empty()) {
        std::string commands;
        for (const CLI::App* each : app.get_subcommands([](const CLI::App*) { return true; })) {
            commands += (commands.empty() ? "" : ", ") + each->get_name();
        }
        std::fprintf(stderr, "\"%s\" is no command of kxb710; the commands are %s\n",
                     argument.c_str(), commands.c_str());
    } else {
        std::fprintf(stderr, "%sthe argument \"%s\" was not expected%s\n", where.c_str(),
                     argument.c_str(), see.c_str());
    }
    return true;
}

// The command with its arguments, each UTF-8 text, the program's name first.
int Run(const std::vector<std::string>& given) {
#ifdef _WIN32
    // The messages are UTF-8 and the live progress line clears itself with an
    // escape sequence; a console needs to be told about both.
    SetConsoleOutputCP(CP_UTF8);
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode)) {
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif

    CLI::App app("Writes DSP (.k7d) and FPGA (.k7f) firmware images into a KXB710.", "kxb710");
    // Set before the commands, which take it over.
    app.formatter(std::make_shared<HelpFormatter>(TerminalColumns()));
    app.footer(Footer(kProgramExamples, kExitCodeSummaryHelp));
    app.set_version_flag("--version", "kxb710 " KXB_VERSION_TEXT);
    app.require_subcommand(1);
    // A file or device path that starts with '/' is never an option.
    app.allow_windows_style_options(false);

    std::vector<AddedCommand> commands;
    for (const auto add : kCommands) commands.push_back(add(app));

    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        command->group("Commands");
    }

    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> arguments = ArgumentsWithEmptyValues(given);
        std::reverse(arguments.begin(), arguments.end());
        arguments.pop_back();  // the program's name
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // Help is a "parse error" too; CLI11's own codes would hide ours.
        if (error.get_exit_code() != 0 && TellUnexpectedArgument(app)) return kExitUsage;
        return app.exit(error) == 0 ? kExitCompleted : kExitUsage;
    }
    for (const AddedCommand& command : commands) {
        if (command.command->parsed()) return command.run();
    }
    return kExitUsage;  // a command is required: the parse has refused the arguments without one
}

}  // namespace

#ifdef _WIN32
// The system hands the arguments over in UTF-16. The narrow ones main() gets
// are in the ANSI code page, which holds few of the world's characters: a
// folder named in Japanese would arrive as question marks.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> given;
    for (int i = 0; i < argc; ++i) given.push_back(Utf8(argv[i]));
    return Run(given);
}
#else
int main(int argc, char** argv) {
    // Output whose reader went away (piped to `head`, a closed terminal)
    // fails instead of ending the program: a board half written, with no
    // row for it, is worse than a line not shown.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> given(argv, argv + argc);
    // Read: other users of the machine see the process's arguments.
    HidePasswordsInArguments(argc, argv);
    return Run(given);
}
#endif
