// The commands of kxb710, each in a file of its own: a command adds itself
// to the parser with its options and, once given, runs with what they hold.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

struct AddedCommand {
    const CLI::App* command;   // parsed() once the arguments name it
    std::function<int()> run;  // its exit code
};

AddedCommand AddWriteCommand(CLI::App& app);
AddedCommand AddStationCommand(CLI::App& app);
AddedCommand AddReportCommand(CLI::App& app);
AddedCommand AddJournalCommand(CLI::App& app);
AddedCommand AddInfoCommand(CLI::App& app);
AddedCommand AddPortsCommand(CLI::App& app);
