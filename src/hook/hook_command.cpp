#include "hook_command.h"

#include "utf8_path.h"

bool SplitHookCommand(const std::string& text, HookCommand* command, std::string* failure) {
    std::vector<std::string> words;
    std::string word;
    bool wordBegun = false;  // also by a pair of quotes with nothing between them
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            wordBegun = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (wordBegun) words.push_back(std::exchange(word, {}));
            wordBegun = false;
        } else {
            word += c;
            wordBegun = true;
        }
    }
    if (quoted) {
        *failure = "a double quote in the hook command is not closed";
        return false;
    }
    if (wordBegun) words.push_back(std::move(word));
    if (words.empty()) {
        *failure = "the hook command names no program";
        return false;
    }
    if (words.front().empty()) {
        *failure = "the hook command's program name is empty";
        return false;
    }
    command->program = std::move(words.front());
    command->arguments.assign(std::make_move_iterator(words.begin() + 1),
                              std::make_move_iterator(words.end()));
    return true;
}

std::optional<std::filesystem::path> NamedProgramPath(const HookCommand& command) {
    const std::filesystem::path program = PathOf(command.program);
    if (program.has_root_path()) return program;
    if (!program.has_parent_path()) return std::nullopt;
    return PathOf(command.baseFolder) / program;
}

std::string WindowsCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        // Addresses are compared, not values, so a later argument equal to the first still gets
        // its space.
        if (&argument != &arguments.front()) line += ' ';
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        // Backslashes are taken literally except before a quote, where each
        // pair stands for one: those before an escaped quote or the closing
        // one are doubled.
        std::size_t backslashes = 0;
        for (const char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // For a\"b one backslash is held, so 1 * 2 + 1 = 3 go out before the quote; before
            // other characters the count stays.
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            line += c;
            backslashes = 0;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}
