/*
 * Describes command-line options to CLI11 and binds them to fields the caller owns. The Add
 * functions run first, before the parse, and keep references to those fields, so the fields must
 * outlive it. Parsing then converts and checks the given texts and fills the fields, and a
 * validator accepts by returning an empty string and refuses by returning the message to show.
 * HookOptions::Make and TakeImages work on what the parse left behind: they turn the hook's text
 * into a hook, and pair image paths with their hashes, a rule that spans two options and so fits
 * no single validator.
 */
#include "options.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "board_ids.h"
#include "conninfo.h"
#include "journal.h"
#include "line_outbox.h"
#include "messages.h"
#include "sha256.h"
#include "station_profile.h"
#include "write_record.h"

namespace {

// A text that goes into every row as it is, in the record, the journal, JSON
// Lines and the line's database: refused at the start unless it is UTF-8
// without control characters. `what` names it in the refusal.
CLI::Validator RowTextCheck(const char* what) {
    // The lambda keeps the pointer `what`, not a copy of the text, so callers must pass a string
    // that lives as long as the option, such as a literal.
    return CLI::Validator(
        [what](std::string& value) {
            std::string refusal;
            return CheckRowText(what, value, &refusal) ? std::string() : refusal;
        },
        "", "UTF-8 text");
}

// Rounds to the nearest millisecond instead of truncating: 1.005 * 1000 is 1004.9999999999999 in a
// double, which a plain cast would turn into 1004. The options that use it allow at most 86400
// seconds, and the resulting 86400000 fits both a 32-bit long and the return type.
std::uint32_t Milliseconds(double seconds) {
    return static_cast<std::uint32_t>(std::lround(seconds * 1000));
}

// A number of seconds as the help shows a default: "120", "0.5".
std::string SecondsText(std::uint32_t milliseconds) {
    // A default-formatted stream drops trailing zeros, where std::to_string would give
    // "120.000000". It keeps six significant digits, so 1234567 ms would read "1234.57".
    std::ostringstream text;
    text << milliseconds / 1000.0;
    return text.str();
}

constexpr char kRecordHelp[] =
    "Append one CSV row per device attempt to this file (a header first when it is new): "
    "time, host, port, usb_vid_pid, usb_serial, image, image_bytes, blocks, crc32, outcome, "
    "exit_code, seconds, message, image_sha256, attempt_id, board_id, operator, station (a file "
    "begun with fewer columns keeps them). "
    "Rows go in whole under a file lock, so several kxb710 may share the file; it is never "
    "truncated. A row that cannot be written is a warning; the exit code stays that of the write";

}  // namespace

// Nothing is put between the two texts, so `examples` must bring its own blank line at the end, as
// kProgramExamples does.
std::string Footer(const char* examples, const char* exitCodes) {
    return std::string(examples) + exitCodes;
}

// Works on `text`, not on the member `command`; of the struct it reads only the time limit. An
// empty text succeeds without touching *hook, so a caller that wants no hook must pass an optional
// that is already empty. The limit is rounded to whole milliseconds, so the option's smallest
// value, 0.001 seconds, becomes 1 ms and not 0.
bool HookOptions::Make(const std::string& text, const std::string& baseFolder,
                       std::optional<HookAfterResult>* hook) const {
    if (text.empty()) return true;
    std::string refusal;
    if (HookAfterResult::FromText(
            text, baseFolder, std::chrono::milliseconds(std::llround(timeLimitSeconds * 1000)), hook,
            &refusal)) {
        return true;
    }
    std::fprintf(stderr, "--on-result: %s\n", refusal.c_str());
    return false;
}

// CLI11 runs a transform ahead of the checks, so the range applies to the converted millisecond
// count, from `least` up to one hour. The default shown in the help is read from `value` during
// this call, so the field must hold its default before the option is added.
void AddAdvancedMilliseconds(CLI::App* command, const char* name, std::uint32_t& value,
                             const std::string& help, std::uint32_t least) {
    AddDurationOption(command, name, value, help, DurationUnit::Milliseconds)
        ->check(CLI::Range(least, 3600000u))
        ->capture_default_str()
        ->group("Advanced (tests and demonstrations)");
}

// The option parses a plain integer and its callback wraps it in the duration. With no bound
// variable for CLI11 to read a default from, the default's text is passed explicitly. Limits and
// group repeat those of the other overload and should change together with them.
void AddAdvancedMilliseconds(CLI::App* command, const char* name, std::chrono::milliseconds& value,
                             const std::string& help, std::uint32_t least) {
    command
        ->add_option_function<std::uint32_t>(
            name, [&value](std::uint32_t given) { value = std::chrono::milliseconds(given); },
            help + ", " + DurationHelp(DurationUnit::Milliseconds))
        ->type_name("MS")
        ->transform(DurationValue(DurationUnit::Milliseconds))
        ->check(CLI::Range(least, 3600000u))
        ->default_str(std::to_string(value.count()))
        ->group("Advanced (tests and demonstrations)");
}

// An option bound to a vector would normally go on taking values. One value per -p, with TakeAll
// collecting the repeats, makes "-p A -p B dsp.k7d" yield the ports A and B and leaves dsp.k7d to
// FILE.
CLI::Option* AddPortOption(CLI::App* command, std::vector<std::string>& ports,
                           const std::string& help) {
    return command->add_option("-p,--port", ports, help)
        ->type_name("PORT")
        ->check(RowTextCheck("the port"))
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddTimeoutOptions(CLI::App* command, LoaderTimings& timings) {
    // The callback writes through to the LoaderTimings field when the option is given: 2.5 seconds
    // stores 2500. The lower bound of 0.001 keeps a limit from rounding to 0 ms.
    const auto addSeconds = [command](const char* name, std::uint32_t& milliseconds,
                                      const char* help) {
        command
            ->add_option_function<double>(
                name, [&milliseconds](double seconds) { milliseconds = Milliseconds(seconds); },
                std::string(help) + ", " + DurationHelp(DurationUnit::Seconds))
            ->type_name("SECONDS")
            ->transform(DurationValue(DurationUnit::Seconds))
            ->check(CLI::Range(0.001, 86400.0))
            ->default_str(SecondsText(milliseconds));
    };
    addSeconds("--erase-timeout", timings.readyTimeoutMs,
               "Longest wait for the device's 'G' after the erase and after the block count");
    addSeconds("--ack-timeout", timings.ackTimeoutMs,
               "Longest wait for each block's acknowledgement");
    AddAdvancedMilliseconds(command, "--quiet-period", timings.quietPeriodMs,
                            "Silence that ends the run after the final 'G'", 1);
    AddAdvancedMilliseconds(command, "--wake-limit", timings.wakeLimitMs,
                            "How long to wake the loader before \"No Connect\"", 1);
}

void AddRecordOption(CLI::App* command, std::string& recordPath) {
    command->add_option("--record", recordPath, kRecordHelp)
        ->type_name("FILE")
        ->check(RowTextCheck("the record's path"));
}

// Takes one value per occurrence for the same reason as --port: otherwise the image after
// "--sha256 HEX" would be read as a second hash. The order of the repeats matters, because
// TakeImages pairs hashes with images by position.
CLI::Option* AddSha256Option(CLI::App* command, ImageArguments& images, const char* help) {
    return command->add_option("--sha256", images.sha256s, help)
        ->type_name("HEX")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string& value) {
                return IsSha256Hex(value)
                           ? std::string()
                           : "a SHA-256 is 64 hexadecimal digits, not \"" + value + "\"";
            },
            "", "SHA-256"));
}

// Returned as a validator, not attached to an option here, so that a command can put it on an
// option of its own.
CLI::Validator BoardIdCheck() {
    return CLI::Validator(
        [](std::string& value) {
            std::string refusal;
            return CheckBoardId(value, std::nullopt, &refusal) ? std::string() : refusal;
        },
        "", "board ID");
}

void AddOperatorOption(CLI::App* command, std::string& operatorName) {
    command
        ->add_option("--operator", operatorName,
                     "Who writes the boards, for the record's operator column (UTF-8; not "
                     "beginning with =, +, - or @, which a spreadsheet takes for a formula)")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& value) {
                std::string refusal;
                return CheckOperatorName(value, &refusal) ? std::string() : refusal;
            },
            "", "operator name"));
}

// The computer's name goes into the help text only. Without the option `stationName` keeps what it
// held, so applying that default is left to the caller.
void AddStationNameOption(CLI::App* command, std::string& stationName) {
    command
        ->add_option("--station-name", stationName,
                     "The name of the station that writes, for the record's station column "
                     "(default: this computer's name, " +
                         ThisHostName() + ")")
        ->type_name("NAME")
        ->check(RowTextCheck("the station name"));
}

// The command is only stored at parse time; whether it can be a hook is decided later, in Make.
void AddHookOptions(CLI::App* command, HookOptions& hook) {
    command
        ->add_option("--on-result", hook.command,
                     "A command run after each result (no shell: a program and its arguments, "
                     "double quotes grouping): the result as a JSON object on its standard "
                     "input and in KXB_* variables; it prints on standard error")
        ->type_name("COMMAND");
    AddDurationOption(command, "--on-result-timeout", hook.timeLimitSeconds,
                      "How long the command after a result may run before it is ended",
                      DurationUnit::Seconds)
        ->check(CLI::Range(0.001, 3600.0))
        ->capture_default_str();
}

// As with the station name, the default path is only shown here and is not written to
// `journalPath`.
void AddJournalOption(CLI::App* command, std::string& journalPath) {
    command
        ->add_option("--journal", journalPath,
                     "The journal of attempts, where each attempt is kept from its beginning to "
                     "its result (default: " +
                         Journal::DefaultPath() + ")")
        ->type_name("FILE")
        ->check(RowTextCheck("the journal's path"));
}

void AddServerOption(CLI::App* command, std::string& server) {
    command
        ->add_option("--server", server,
                     "The line's PostgreSQL database, which every result is sent to (a libpq "
                     "connection string: postgresql://USER@HOST/DB, or host=... dbname=...; "
                     "libpq's PG* variables and ~/.pgpass apply). " +
                         std::string(kServerPasswordHelp))
        ->type_name("CONNINFO")
        // Refused with the other options, before a journal or a port opens.
        ->check(CLI::Validator(
            [](std::string& value) {
                // The derived name is thrown away: the check only needs to know whether the string
                // is accepted, and the reason when it is not.
                std::string name;
                std::string reason;
                return NameServerToSendTo(value, &name, &reason) ? std::string()
                                                                  : ServerStringRefusal(reason);
            },
            "", "CONNINFO"));
}

void AddFrontOptions(CLI::App* command, FrontChoice& front) {
    command->add_flag("-v,--verbose", front.verbose,
                      "Print the loader's diagnostic lines on standard output (standard error "
                      "with --json)");
    command->add_flag("--json", front.json,
                      "Print the write's events on standard output as JSON Lines, one object a "
                      "line as each happens, and nothing else there (docs/json-lines.md)");
}

// The default is only display text, taken from a fresh StationTimings and cut to whole seconds, so
// 2500 ms would show as 2. The optional stays unset without the option, which lets a caller tell
// "not given" from an explicit 0.
CLI::Option* AddSettleOption(CLI::App* command, std::optional<double>& seconds, const char* help) {
    return AddDurationOption(command, "--settle", seconds, help, DurationUnit::Seconds)
        ->check(CLI::Range(0.0, kMaxSettleSeconds))
        ->default_str(std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(StationTimings{}.settle).count()));
}

// A name without dashes makes this a positional that gathers any number of files. The option is
// returned so that the command can decide whether it is required.
CLI::Option* AddImageArguments(CLI::App* command, ImageArguments& images) {
    return command
        ->add_option("FILE", images.paths,
                     "The image files (.k7d or .k7f), each written into every board in the "
                     "order given; after each but the last the board updates itself")
        ->check(RowTextCheck("the image's path"));
}

bool TakeImages(const ImageArguments& given, std::vector<ImageToWrite>* images,
                std::string* failure) {
    // Two images with one hash are refused, since nothing tells which image the hash belongs to.
    // No hashes at all is accepted for any number of images.
    if (!given.sha256s.empty() && given.sha256s.size() != given.paths.size()) {
        *failure = "--sha256 was given " + std::to_string(given.sha256s.size()) + " times for " +
                   std::to_string(given.paths.size()) +
                   " image files: give it once per image, in the same order, or not at all";
        return false;
    }
    // Cleared only after the counts are checked, so a refusal leaves the caller's list as it was.
    images->clear();
    for (std::size_t i = 0; i < given.paths.size(); ++i) {
        // Indexing the hashes with the image's index stays in range because the check above left
        // only two cases: no hashes, or exactly one per path. An image without a hash gets
        // nullopt, not an empty string.
        images->push_back({given.paths[i], given.sha256s.empty()
                                               ? std::nullopt
                                               : std::optional<std::string>(given.sha256s[i])});
    }
    return true;
}
