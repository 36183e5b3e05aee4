// What both platforms' runners share about a hook's command: where its
// program is, how its arguments become a Windows command line, and the
// environment it gets.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result_hook.h"

// Where the hook's program is when its name says so: an absolute path as it
// is, a relative one that names a folder taken from the base folder. nullopt
// for a bare name, which is looked up on PATH.
std::optional<std::filesystem::path> NamedProgramPath(const HookCommand& command);

// The arguments as one command line that the Microsoft C runtime splits back
// into the same arguments: an argument with blanks or quotes is quoted, a quote in
// it escaped, and backslashes doubled where they come before a quote.
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

// The writer's variables that carry a secret, which a hook never gets:
// libpq's password for the line's database.
inline constexpr std::string_view kSecretVariables[] = {"PGPASSWORD"};

// The environment a hook gets: the writer's `entries` ("name=value") without
// those that carry a secret, and each of `added` set: an entry of the same
// name (as `sameName` compares names) is replaced, a new name appended. A
// name starts with its first character even when that is '=', as Windows
// keeps each drive's current folder in variables named "=C:".
template <class Char, class SameName>
std::vector<std::basic_string<Char>> HookEnvironment(
    std::vector<std::basic_string<Char>> entries,
    const std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>>& added,
    SameName sameName) {
    const auto nameOf = [](const std::basic_string<Char>& entry) {
        return std::basic_string_view<Char>(entry).substr(0, entry.find('=', 1));
    };
    std::erase_if(entries, [&](const std::basic_string<Char>& entry) {
        return std::ranges::any_of(kSecretVariables, [&](std::string_view secret) {
            return sameName(nameOf(entry), std::basic_string<Char>(secret.begin(), secret.end()));
        });
    });
    for (const auto& [addedName, value] : added) {
        // Held in a plain variable: clang 14 cannot capture a structured binding.
        const std::basic_string_view<Char> name = addedName;
        std::basic_string<Char> entry = addedName + Char('=') + value;
        const auto same = std::ranges::find_if(entries, [&](const std::basic_string<Char>& held) {
            return sameName(nameOf(held), name);
        });
        if (same != entries.end()) {
            *same = std::move(entry);
        } else {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}
