// The options that several commands of kxb710 take, each declared once: a
// command adds the ones it has, bound to the fields they fill.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line_help.h"
#include "hook_after_result.h"
#include "loader_protocol.h"
#include "run_display.h"
#include "station_run.h"

#ifdef _WIN32
#define KXB_PORT_EXAMPLE "a port name such as COM7"
#define KXB_PORT_PATH "COM7"
#define KXB_SECOND_PORT_PATH "COM8"
#else
#define KXB_PORT_EXAMPLE "a device path such as /dev/ttyUSB0"
#define KXB_PORT_PATH "/dev/ttyUSB0"
#define KXB_SECOND_PORT_PATH "/dev/ttyUSB1"
#endif

// A command's --help ends with a few examples and its exit codes.
std::string Footer(const char* examples, const char* exitCodes);

// --on-result and its time limit, of `write` and `station`.
struct HookOptions {
    std::string command;  // empty: none
    double timeLimitSeconds = kHookTimeLimit.count() / 1000.0;

    // The hook, a relative program taken from `baseFolder`; none without a
    // command. False, with the reason printed, when the command cannot be one.
    bool Make(const std::string& text, const std::string& baseFolder,
              std::optional<HookAfterResult>* hook) const;
};

// An option of a duration whose bare number is in `unit`; the help names the units.
template <typename Value>
CLI::Option* AddDurationOption(CLI::App* command, const char* name, Value& value,
                               const std::string& help, DurationUnit unit) {
    return command->add_option(name, value, help + ", " + DurationHelp(unit))
        ->type_name(unit == DurationUnit::Milliseconds ? "MS" : "SECONDS")
        ->transform(DurationValue(unit));
}

// Real devices and lines want the defaults; tests and demonstrations shorten
// them. A millisecond count, or a duration in milliseconds.
void AddAdvancedMilliseconds(CLI::App* command, const char* name, std::uint32_t& value,
                             const std::string& help, std::uint32_t least);
void AddAdvancedMilliseconds(CLI::App* command, const char* name, std::chrono::milliseconds& value,
                             const std::string& help, std::uint32_t least);

// -p/--port, repeatable, one value each (the image FILE would otherwise be
// taken for another port).
CLI::Option* AddPortOption(CLI::App* command, std::vector<std::string>& ports,
                           const std::string& help);
// The wait limits of a write, given in seconds and kept in milliseconds.
void AddTimeoutOptions(CLI::App* command, LoaderTimings& timings);
void AddRecordOption(CLI::App* command, std::string& recordPath);
// The image files a command names (FILE ...), in the order given, and the
// SHA-256 each must have (--sha256 once per image, in the same order, or
// not at all).
struct ImageArguments {
    std::vector<std::string> paths;
    std::vector<std::string> sha256s;
};
CLI::Option* AddSha256Option(CLI::App* command, ImageArguments& images, const char* help);
void AddOperatorOption(CLI::App* command, std::string& operatorName);
void AddStationNameOption(CLI::App* command, std::string& stationName);
void AddHookOptions(CLI::App* command, HookOptions& hook);
void AddJournalOption(CLI::App* command, std::string& journalPath);
void AddServerOption(CLI::App* command, std::string& server);
// -v/--verbose and --json of a write or a station.
void AddFrontOptions(CLI::App* command, FrontChoice& front);
// --settle SECONDS, 0 to kMaxSettleSeconds, shown with the station's own
// default; unset when not given.
CLI::Option* AddSettleOption(CLI::App* command, std::optional<double>& seconds, const char* help);
// The image files (FILE ...), in the order given, required or not.
CLI::Option* AddImageArguments(CLI::App* command, ImageArguments& images);
// The set-up's images as `given` names them; false, with *failure the usage
// error to show, when --sha256 was given a number of times other than the
// images' and not at all.
bool TakeImages(const ImageArguments& given, std::vector<ImageToWrite>* images,
                std::string* failure);

// At most 64 printable characters, as a board's label has.
CLI::Validator BoardIdCheck();
