// kxb710: writes a firmware image into a KXB710 from a terminal or a script,
// with the same steps and messages as the dialog's write buttons.
#ifdef _WIN32
#include <windows.h>
#endif
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "attempt_journal.h"
#include "attempt_record.h"
#include "board_ids.h"
#include "command_line_help.h"
#include "conninfo.h"
#include "console_front.h"
#include "exit_codes.h"
#include "hook_after_result.h"
#include "image_report.h"
#include "journal.h"
#include "line_database.h"
#include "line_outbox.h"
#include "json_front.h"
#include "json_lines.h"
#include "kxb_version.h"
#include "messages.h"
#include "record_reader.h"
#include "report.h"
#include "report_output.h"
#include "report_server.h"
#include "serial_port.h"
#include "several_devices.h"
#include "sha256.h"
#include "station_command.h"
#include "station_profile.h"
#include "station_slot.h"
#include "stop_request.h"
#include "utf8_path.h"
#include "write_attempt.h"
#ifdef _WIN32
#include "win32_text.h"
#endif

namespace {

#ifdef _WIN32
#define KXB_PORT_EXAMPLE "a port name such as COM7"
#define KXB_PORT_PATH "COM7"
#define KXB_SECOND_PORT_PATH "COM8"
#else
#define KXB_PORT_EXAMPLE "a device path such as /dev/ttyUSB0"
#define KXB_PORT_PATH "/dev/ttyUSB0"
#define KXB_SECOND_PORT_PATH "/dev/ttyUSB1"
#endif

// Each command's --help ends with a few examples and its exit codes.
constexpr char kProgramExamples[] =
    "Examples:\n"
    "  kxb710 ports\n"
    "  kxb710 write -p " KXB_PORT_PATH " dsp.k7d\n"
    "  kxb710 COMMAND --help\n\n";
constexpr char kWriteExamples[] =
    "Examples:\n"
    "  kxb710 write -p " KXB_PORT_PATH " dsp.k7d\n"
    "  kxb710 write -p 1 --record writes.csv --board-id SN0042 fpga.k7f\n"
    "  kxb710 write -p " KXB_PORT_PATH " -p " KXB_SECOND_PORT_PATH " --sha256 HEX dsp.k7d\n\n";
constexpr char kStationExamples[] =
    "Examples:\n"
    "  kxb710 station -p usb:1-2 -p usb:1-3 --record line.csv dsp.k7d\n"
    "  kxb710 station -p usb:1-2 -p usb:1-3 --write-profile line.toml dsp.k7d\n"
    "  kxb710 station --profile line.toml --operator ann\n\n";
constexpr char kReportExamples[] =
    "Examples:\n"
    "  kxb710 report --by day\n"
    "  kxb710 report --record line.csv --since 2026-12-14 --html today.html\n\n";
constexpr char kJournalExamples[] =
    "Examples:\n"
    "  kxb710 journal\n"
    "  kxb710 journal --last 5 --json\n\n";
constexpr char kInfoExamples[] =
    "Examples:\n"
    "  kxb710 info dsp.k7d\n\n";
constexpr char kPortsExamples[] =
    "Examples:\n"
    "  kxb710 ports\n"
    "  kxb710 ports --json\n\n";

std::string Footer(const char* examples, const char* exitCodes) {
    return std::string(examples) + exitCodes;
}

constexpr char kPortHelp[] =
    "Port number as typed in the dialog's port box (read like atoi: \"abc\" is 0), "
    "or " KXB_PORT_EXAMPLE ". Repeat it to write the image into several devices at once";

constexpr char kRecordHelp[] =
    "Append one CSV row per device attempt to this file (a header first when it is new): "
    "time, host, port, usb_vid_pid, usb_serial, image, image_bytes, blocks, crc32, outcome, "
    "exit_code, seconds, message, image_sha256, attempt_id, board_id, operator, station (a file "
    "begun with fewer columns keeps them). "
    "Rows go in whole under a file lock, so several kxb710 may share the file; it is never "
    "truncated. A row that cannot be written is a warning; the exit code stays that of the write";

std::uint32_t Milliseconds(double seconds) {
    return static_cast<std::uint32_t>(std::lround(seconds * 1000));
}

// The time-out options of `write` and `station`.
struct TimeoutOptions {
    double eraseTimeoutSeconds = LoaderTimings{}.readyTimeoutMs / 1000.0;
    double ackTimeoutSeconds = LoaderTimings{}.ackTimeoutMs / 1000.0;
    std::uint32_t quietPeriodMs = LoaderTimings{}.quietPeriodMs;
    std::uint32_t wakeLimitMs = LoaderTimings{}.wakeLimitMs;

    LoaderTimings Timings() const {
        LoaderTimings timings;
        timings.readyTimeoutMs = Milliseconds(eraseTimeoutSeconds);
        timings.ackTimeoutMs = Milliseconds(ackTimeoutSeconds);
        timings.quietPeriodMs = quietPeriodMs;
        timings.wakeLimitMs = wakeLimitMs;
        return timings;
    }
};

// --on-result and its time limit, of `write` and `station`.
struct HookOptions {
    std::string command;  // empty: none
    double timeLimitSeconds = kHookTimeLimit.count() / 1000.0;

    // The hook, a relative program taken from `baseFolder`; none without a
    // command. False, with the reason printed, when the command cannot be one.
    bool Make(const std::string& text, const std::string& baseFolder,
              std::optional<HookAfterResult>* hook) const {
        if (text.empty()) return true;
        std::string refusal;
        *hook = HookAfterResult::FromText(
            text, baseFolder, std::chrono::milliseconds(std::llround(timeLimitSeconds * 1000)),
            &refusal);
        if (!*hook) std::fprintf(stderr, "--on-result: %s\n", refusal.c_str());
        return hook->has_value();
    }
};

struct WriteOptions {
    std::vector<std::string> ports;
    std::string imagePath;
    std::string recordPath;  // empty: no record
    std::optional<std::string> expectedSha256;
    TimeoutOptions timeouts;
    std::string boardId;       // names the one board written
    std::string operatorName;  // who writes
    std::string stationName;   // empty: this computer's name
    HookOptions hook;
    std::string journalPath;  // empty: the journal's default place
    std::string server;       // the line's database; empty: none
    bool verbose = false;
    bool json = false;
};

struct StationOptions {
    std::vector<std::string> ports;
    std::string imagePath;
    std::string recordPath;  // empty: no record
    std::optional<std::string> expectedSha256;
    std::string profilePath;       // set: slots, image, checksum and record come from it
    std::string writeProfilePath;  // set: write a profile instead of running
    TimeoutOptions timeouts;
    std::optional<double> settleSeconds;  // unset: a profile's, or the station's own
    std::uint32_t debounceMs = static_cast<std::uint32_t>(StationTimings{}.debounce.count());
    std::uint32_t recordLockWaitMs =
        static_cast<std::uint32_t>(StationTimings{}.recordLockWait.count());
    std::string operatorName;
    std::string stationName;                    // empty: a profile's, or this computer's name
    std::optional<std::string> boardIdPattern;  // unset: a profile's, or any ID
    bool requireBoardId = false;
    HookOptions hook;
    std::string journalPath;  // empty: the journal's default place
    std::string server;       // the line's database; empty: a profile's, or none
    bool rewrite = false;
    bool verbose = false;
    bool json = false;

    // With a profile's settle, which the command line cannot give beside it.
    StationTimings Timings(std::optional<double> profileSettleSeconds = std::nullopt) const {
        StationTimings timings;
        if (const std::optional<double> settle =
                settleSeconds ? settleSeconds : profileSettleSeconds) {
            timings.settle = std::chrono::milliseconds(std::llround(*settle * 1000));
        }
        timings.debounce = std::chrono::milliseconds(debounceMs);
        timings.recordLockWait = std::chrono::milliseconds(recordLockWaitMs);
        return timings;
    }
};

// The image is read once, before the port opens, so that the attempt keeps
// the SHA-256 of the bytes it sends whatever the options. A checksum to match
// refuses another image before the port opens; otherwise the port is checked
// first, as the dialog does. JSON Lines change none of this.
WriteOutcome WriteOnePort(const WriteOptions& options, ConsoleFront& front,
                          const LoaderTimings& timings, const PreparedImage& prepared) {
    const std::string& portText = options.ports[0];
    if (options.expectedSha256 && prepared.refusal && ParsePortText(portText).Names()) {
        front.OnEvent({.kind = WriteEvent::Kind::ImageRead, .image = &prepared});
        ShowMessage(front, prepared.message);
        return *prepared.refusal;
    }
    return WritePreparedImage(portText, prepared, front, timings);
}

int RunWrite(const WriteOptions& options) {
    const LoaderTimings timings = options.timeouts.Timings();
    const bool live = isatty(STDERR_FILENO) != 0;
    std::optional<HookAfterResult> hook;
    if (!options.hook.Make(options.hook.command, Utf8Of(std::filesystem::current_path()), &hook)) {
        return kExitUsage;
    }
    if (options.ports.size() > 1) {
        if (!options.boardId.empty()) {
            std::fprintf(stderr, "write: --board-id names one board; give one --port with it\n");
            return kExitUsage;
        }
        return WriteSeveralDevices({options.ports, options.imagePath, options.recordPath,
                                    options.expectedSha256, timings, options.operatorName, hook,
                                    options.verbose, live, options.json, options.journalPath,
                                    options.server, options.stationName});
    }
    // The journal before any port opens.
    std::string refusal;
    const std::unique_ptr<Journal> journal = OpenJournal(options.journalPath, &refusal);
    if (!journal) {
        PrintWarning(refusal);
        return kExitUsage;
    }
    // Only a write has a port to close first; elsewhere Ctrl-C ends at once.
    InstallStopHandlers();
    const PreparedImage prepared = PrepareImageFile(options.imagePath, options.expectedSha256);
    std::optional<JsonFront> json;
    std::optional<ConsoleDisplay> console;
    std::optional<JsonDisplay> jsonDisplay;
    std::function<void(const std::string&)> warn = PrintWarning;
    if (options.json) {
        json.emplace();
        jsonDisplay.emplace(
            json->Output(),
            JsonEventSource{
                {}, options.imagePath, prepared.sha256, options.boardId, options.operatorName},
            options.verbose);
        warn = [&json](const std::string& text) { json->Warn(text); };
    } else {
        console.emplace(options.verbose, live, options.ports[0], options.imagePath);
    }
    // The line's database, like the journal, before any port opens.
    std::unique_ptr<LineOutbox> outbox;
    if (!options.server.empty()) {
        outbox = LineOutbox::Open(*journal, options.server, warn, &refusal);
        if (!outbox) {
            PrintWarning(refusal);
            return kExitUsage;
        }
    }
    const std::string server = outbox ? outbox->ServerName() : std::string();
    AttemptRecord record(options.recordPath, options.imagePath, options.stationName, warn);
    if (outbox) {
        record.KeepIn(journal.get(), server, [&outbox] { outbox->Nudge(); });
    } else {
        record.KeepIn(journal.get());
    }
    RecordInterruptedAttempts(*journal, record, warn);
    AttemptJournal journaled(*journal,
                             {{},
                              options.imagePath,
                              prepared.sha256,
                              options.operatorName,
                              options.recordPath,
                              options.boardId,
                              server},
                             jsonDisplay ? static_cast<WriteObserver&>(*jsonDisplay) : *console);
    ConsoleFront front(journaled);
    const auto start = std::chrono::steady_clock::now();
    const WriteOutcome outcome = WriteOnePort(options, front, timings, prepared);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // A port text that names no device leaves nothing to record.
    if (outcome != WriteOutcome::PortNumberZero) {
        const AttemptNotes& notes = front.Notes();
        EndedAttempt attempt;
        attempt.device = DeviceName(ParsePortText(options.ports[0]));
        attempt.image = notes.image ? &*notes.image : nullptr;
        attempt.outcome = outcome;
        attempt.seconds = seconds.count();
        attempt.message = notes.message;
        attempt.note = notes.note;
        attempt.attemptId = notes.attemptId;
        attempt.boardId = options.boardId;
        attempt.operatorName = options.operatorName;
        const RecordedRow row = record.Add(attempt);
        TellUnwrittenRows(record.UnwrittenRows());
        TellResult(front, attempt, row, hook ? &*hook : nullptr);
    }
    if (outbox) outbox->Finish();
    return ExitCodeFor(outcome);
}

// One JSON object of type "port" per port, a missing value null.
int RunPortsAsJson() {
    const std::vector<SerialPortInfo> ports = ComListPorts();
    JsonLinesOutput output(StandardOutputForJsonLines());
    const auto present = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
    };
    for (const SerialPortInfo& port : ports) {
        const std::string slot = UsbSocketSlot(port, ports);
        JsonObject object = JsonEvent("port");
        object
            .Integer("number", port.portNumber > 0 ? std::optional<std::int64_t>(port.portNumber)
                                                   : std::nullopt)
            .String("path", port.path)
            .String("description", present(port.description))
            .String("usb_id", present(port.usbId))
            .String("serial_number", present(port.serialNumber))
            .String("usb_location", present(port.usbLocation))
            .String("slot", present(slot));
        output.Write(object);
    }
    return kExitCompleted;
}

int RunPorts() {
    const std::vector<SerialPortInfo> ports = ComListPorts();
    if (ports.empty()) {
        std::printf("No serial ports found.\n");
        return kExitCompleted;
    }
    for (const SerialPortInfo& port : ports) {
        const std::string number = port.portNumber > 0 ? std::to_string(port.portNumber) : "-";
        std::string description = AdapterDescription(port);
        // A station slot named by the socket follows whichever adapter is
        // plugged in there; a socket of several ports names none of them.
        if (const std::string slot = UsbSocketSlot(port, ports); !slot.empty()) {
            description += " slot " + slot;
        } else if (!port.usbLocation.empty()) {
            description += " at USB " + port.usbLocation;
        }
        std::printf("%4s  %-20s  %s\n", number.c_str(), port.path.c_str(), description.c_str());
    }
    return kExitCompleted;
}

// An option of a duration whose bare number is in `unit`; the help names the units.
template <typename Value>
CLI::Option* AddDurationOption(CLI::App* command, const char* name, Value& value,
                               const std::string& help, DurationUnit unit) {
    return command->add_option(name, value, help + ", " + DurationHelp(unit))
        ->type_name(unit == DurationUnit::Milliseconds ? "MS" : "SECONDS")
        ->transform(DurationValue(unit));
}

// Real devices and lines want the defaults; tests and demonstrations shorten them.
void AddAdvancedMilliseconds(CLI::App* command, const char* name, std::uint32_t& value,
                             const std::string& help, std::uint32_t least) {
    AddDurationOption(command, name, value, help, DurationUnit::Milliseconds)
        ->check(CLI::Range(least, 3600000u))
        ->capture_default_str()
        ->group("Advanced (tests and demonstrations)");
}

void AddTimeoutOptions(CLI::App* command, TimeoutOptions& options) {
    const auto addSeconds = [command](const char* name, double& value, const char* help) {
        AddDurationOption(command, name, value, help, DurationUnit::Seconds)
            ->check(CLI::Range(0.001, 86400.0))
            ->capture_default_str();
    };
    addSeconds("--erase-timeout", options.eraseTimeoutSeconds,
               "Longest wait for the device's 'G' after the erase and after the block count");
    addSeconds("--ack-timeout", options.ackTimeoutSeconds,
               "Longest wait for each block's acknowledgement");
    AddAdvancedMilliseconds(command, "--quiet-period", options.quietPeriodMs,
                            "Silence that ends the run after the final 'G'", 1);
    AddAdvancedMilliseconds(command, "--wake-limit", options.wakeLimitMs,
                            "How long to wake the loader before \"No Connect\"", 1);
}

CLI::Option* AddSha256Option(CLI::App* command, std::optional<std::string>& expected,
                             const char* help) {
    return command->add_option("--sha256", expected, help)
        ->type_name("HEX")
        ->check(CLI::Validator(
            [](std::string& value) {
                return IsSha256Hex(value)
                           ? std::string()
                           : "a SHA-256 is 64 hexadecimal digits, not \"" + value + "\"";
            },
            "", "SHA-256"));
}

// At most 64 printable characters, as a board's label has.
CLI::Validator BoardIdCheck() {
    return CLI::Validator(
        [](std::string& value) { return BoardIdRefusal(value, std::nullopt).value_or(""); }, "",
        "board ID");
}

// A text that goes into every row as it is, in the record, the journal, JSON
// Lines and the line's database: refused at the start unless it is UTF-8
// without control characters. `what` names it in the refusal.
CLI::Validator RowTextCheck(const char* what) {
    return CLI::Validator(
        [what](std::string& value) { return RowTextRefusal(what, value).value_or(""); }, "",
        "UTF-8 text");
}

void AddOperatorOption(CLI::App* command, std::string& operatorName) {
    command
        ->add_option("--operator", operatorName,
                     "Who writes the boards, for the record's operator column (UTF-8; not "
                     "beginning with =, +, - or @, which a spreadsheet takes for a formula)")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& value) { return OperatorNameRefusal(value).value_or(""); }, "",
            "operator name"));
}

void AddStationNameOption(CLI::App* command, std::string& stationName) {
    command
        ->add_option("--station-name", stationName,
                     "The name of the station that writes, for the record's station column "
                     "(default: this computer's name, " +
                         ThisHostName() + ")")
        ->type_name("NAME")
        ->check(RowTextCheck("the station name"));
}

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
        ->type_name("CONNINFO");
}

void AddJsonFlag(CLI::App* command, bool& json) {
    command->add_flag("--json", json,
                      "Print the write's events on standard output as JSON Lines, one object a "
                      "line as each happens, and nothing else there (docs/json-lines.md)");
}

CLI::App* AddWriteCommand(CLI::App& app, WriteOptions& options) {
    CLI::App* write = app.add_subcommand("write", "Write an image file into the device");
    write->footer(Footer(kWriteExamples, kExitCodeHelp));
    write->add_option("-p,--port", options.ports, kPortHelp)
        ->type_name("PORT")
        ->check(RowTextCheck("the port"))
        ->required()
        ->expected(1)
        // One value each: the image FILE would otherwise be taken for a port.
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddTimeoutOptions(write, options.timeouts);
    write->add_option("--record", options.recordPath, kRecordHelp)
        ->type_name("FILE")
        ->check(RowTextCheck("the record's path"));
    AddSha256Option(write, options.expectedSha256,
                    "Write only an image file with this SHA-256 (as sha256sum prints it, either "
                    "case); any other is refused before the port opens, with exit code 4");
    write
        ->add_option("--board-id", options.boardId,
                     "The ID of the board written (its serial number or label), for the "
                     "record's board_id column; one port only")
        ->type_name("ID")
        ->check(BoardIdCheck());
    AddOperatorOption(write, options.operatorName);
    AddStationNameOption(write, options.stationName);
    AddHookOptions(write, options.hook);
    write->add_flag("-v,--verbose", options.verbose,
                    "Print the loader's diagnostic lines on standard output (standard error "
                    "with --json)");
    AddJsonFlag(write, options.json);
    AddJournalOption(write, options.journalPath);
    AddServerOption(write, options.server);
    write->add_option("FILE", options.imagePath, "The image file (.k7d or .k7f)")
        ->required()
        ->check(RowTextCheck("the image's path"));
    return write;
}

CLI::App* AddStationCommand(CLI::App& app, StationOptions& options) {
    CLI::App* station = app.add_subcommand(
        "station",
        "Write the image into every board put into one of the slots, until Ctrl-C; Enter "
        "confirms the next board in every slot whose written board is still in");
    station->footer(Footer(kStationExamples, kStationExitCodeHelp));
    station
        ->add_option("-p,--port", options.ports,
                     "A slot: a port as write takes it, e.g. a path under "
                     "/dev/serial/by-path/ (it may be absent), or usb:SOCKET, the USB "
                     "socket of whichever adapter is plugged in there, as `kxb710 ports` "
                     "shows it. Repeat it for every slot")
        ->type_name("PORT")
        ->check(RowTextCheck("the port"))
        ->expected(1)
        // One value each: the image FILE is optional (a profile may give
        // it), so CLI11 would take it for another slot.
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddTimeoutOptions(station, options.timeouts);
    AddDurationOption(station, "--settle", options.settleSeconds,
                      "The time a board that passed updates itself and must keep its power; the "
                      "slot wakes nothing meanwhile",
                      DurationUnit::Seconds)
        ->check(CLI::Range(0.0, kMaxSettleSeconds))
        ->default_str(std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(StationTimings{}.settle).count()));
    AddAdvancedMilliseconds(station, "--debounce", options.debounceMs,
                            "How long a written board's port must be missing before the board "
                            "counts as gone",
                            0);
    AddAdvancedMilliseconds(station, "--record-lock-wait", options.recordLockWaitMs,
                            "The longest a record row waits for another program's lock on the "
                            "record before it is kept to be written later",
                            0);
    station->add_option("--record", options.recordPath, kRecordHelp)
        ->type_name("FILE")
        ->check(RowTextCheck("the record's path"));
    CLI::Option* sha256 = AddSha256Option(
        station, options.expectedSha256,
        "Write only an image file with this SHA-256 (as sha256sum prints it, either case); any "
        "other is refused before any slot is touched, with exit code 4");
    AddOperatorOption(station, options.operatorName);
    AddStationNameOption(station, options.stationName);
    AddHookOptions(station, options.hook);
    station
        ->add_option("--board-id-pattern", options.boardIdPattern,
                     "A regular expression (ECMAScript) every scanned board ID must match as a "
                     "whole; a scan that does not is refused on its slot's line")
        ->type_name("REGEX")
        ->check(CLI::Validator(
            [](std::string& value) {
                std::string problem;
                return BoardIdPattern(value, &problem) ? std::string() : problem;
            },
            "", "REGEX"));
    station->add_flag("--require-board-id", options.requireBoardId,
                      "A slot wakes no board until the operator has scanned or typed its ID");
    station->add_flag("-v,--verbose", options.verbose,
                      "Print the loader's diagnostic lines on standard output (standard error "
                      "with --json)");
    AddJsonFlag(station, options.json);
    AddJournalOption(station, options.journalPath);
    AddServerOption(station, options.server);
    station->add_flag("--rewrite", options.rewrite,
                      "Write a board that passed before with this image without asking the "
                      "operator");
    station->add_option("FILE", options.imagePath, "The image file (.k7d or .k7f)")
        ->check(RowTextCheck("the image's path"));
    station
        ->add_option("--profile", options.profilePath,
                     "A station profile (TOML): image, sha256, ports, record, settle, "
                     "board_id_pattern, require_board_id, on_result, station, journal and server, "
                     "relative paths beside the profile. The profile fixes what it sets: an "
                     "option for a key it sets is refused (exit code 2); what it leaves out "
                     "may be given")
        ->type_name("PROFILE.toml");
    station
        ->add_option("--write-profile", options.writeProfilePath,
                     "Write a station profile of every setting a profile holds that is given "
                     "here (slots, image, record, settle, board ID pattern, required board ID, "
                     "command after each result, station name, journal and server; paths "
                     "relative to the profile's folder), with the image's SHA-256 filled in, "
                     "and exit")
        ->type_name("PROFILE.toml")
        ->excludes("--profile")
        ->excludes(sha256);
    return station;
}

// Each key of a profile, by the station's option (or argument) for the same
// setting.
constexpr std::pair<const char*, const char*> kProfileKeyOptions[] = {
    {"image", "FILE"},
    {"sha256", "--sha256"},
    {"ports", "--port"},
    {"record", "--record"},
    {"settle", "--settle"},
    {"board_id_pattern", "--board-id-pattern"},
    {"require_board_id", "--require-board-id"},
    {"on_result", "--on-result"},
    {"station", "--station-name"},
    {"journal", "--journal"},
    {"server", "--server"},
};

// False, with the refusal printed, when `station` was given an option for a
// key that `profile` sets.
bool TakesNothingTheProfileFixes(const CLI::App& station, const StationProfile& profile) {
    for (const auto& [key, option] : kProfileKeyOptions) {
        if (station.get_option(option)->count() == 0) continue;
        const std::string given = std::string_view(option) == "FILE" ? "the image FILE" : option;
        if (const std::optional<std::string> refusal = ProfileFixes(profile, key, given)) {
            std::fprintf(stderr, "%s\n", refusal->c_str());
            return false;
        }
    }
    return true;
}

int RunStation(const StationOptions& options, const CLI::App& station) {
    StationCommand command{options.ports,
                           options.imagePath,
                           options.recordPath,
                           options.expectedSha256,
                           options.timeouts.Timings(),
                           options.Timings(),
                           {options.operatorName, options.requireBoardId},
                           options.boardIdPattern.value_or(""),
                           std::nullopt,
                           options.verbose,
                           isatty(STDERR_FILENO) != 0,
                           options.json,
                           options.journalPath,
                           options.stationName,
                           options.server,
                           options.rewrite};
    if (!options.hook.Make(options.hook.command, Utf8Of(std::filesystem::current_path()),
                           &command.hook)) {
        return kExitUsage;
    }
    const bool slotsAndImage = !options.ports.empty() && !options.imagePath.empty();
    if (!options.writeProfilePath.empty() && slotsAndImage) {
        return WriteStationProfile(options.writeProfilePath, command, options.settleSeconds);
    }
    if (!options.profilePath.empty()) {
        std::string problem;
        const std::optional<StationProfile> profile =
            ReadStationProfile(options.profilePath, &problem);
        if (!profile) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return kExitUsage;
        }
        if (!TakesNothingTheProfileFixes(station, *profile)) return kExitUsage;
        // What the profile sets; the command line has given the rest.
        command.portTexts = profile->ports;
        command.imagePath = profile->image;
        command.expectedSha256 = profile->sha256;
        if (ProfileSets(*profile, "record")) command.recordPath = profile->record;
        command.stationTimings = options.Timings(profile->settleSeconds);
        if (ProfileSets(*profile, "station")) command.stationName = profile->station;
        if (ProfileSets(*profile, "journal")) command.journalPath = profile->journal;
        if (ProfileSets(*profile, "server")) command.server = profile->server;
        if (ProfileSets(*profile, "board_id_pattern")) {
            command.boardIdPattern = profile->boardIdPattern;
        }
        if (ProfileSets(*profile, "require_board_id")) {
            command.naming.requireBoardId = profile->requireBoardId;
        }
        // The profile's command, its program beside the profile.
        const std::string profileFolder =
            Utf8Of(std::filesystem::absolute(PathOf(options.profilePath)).parent_path());
        if (ProfileSets(*profile, "on_result") &&
            !options.hook.Make(profile->onResult, profileFolder, &command.hook)) {
            return kExitUsage;
        }
    } else if (!slotsAndImage) {
        std::fprintf(stderr,
                     "station: give --port for every slot and the image FILE, or --profile\n");
        return kExitUsage;
    }
    return RunStationCommand(command);
}

struct ReportCommandOptions {
    // The source of the attempts: at most one is given; the journal at its
    // default place when none is.
    std::optional<std::string> recordPath;
    std::optional<std::string> journalPath;
    std::optional<std::string> server;
    std::string since;
    std::string until;
    std::string by = "none";
    bool utc = false;
    bool json = false;
    std::string htmlPath;
};

CLI::App* AddReportCommand(CLI::App& app, ReportCommandOptions& options) {
    CLI::App* report = app.add_subcommand(
        "report",
        "Attempts by outcome, yield (PASS of the attempts that reached a board), first-pass "
        "yield and time per board, from a record or the journal of attempts");
    report->footer(Footer(kReportExamples, kReportExitCodeHelp));
    CLI::Option_group* source = report->add_option_group(
        "source", "Where the attempts come from: one of these, or else the journal at " +
                      Journal::DefaultPath());
    source->add_option("--record", options.recordPath, "The record (CSV) that --record wrote")
        ->type_name("FILE.csv");
    source->add_option("--journal", options.journalPath, "The journal of attempts")
        ->type_name("FILE");
    source
        ->add_option("--server", options.server,
                     "The line's PostgreSQL database (a libpq connection string). " +
                         std::string(kServerPasswordHelp))
        ->type_name("CONNINFO");
    source->require_option(0, 1);
    report
        ->add_option("--since", options.since,
                     "Only attempts at or after this moment (ISO 8601: 2026-12-14, "
                     "2026-12-14T08:00, with or without an offset; local time unless --utc; "
                     "or today, yesterday, -24h, -7d)")
        ->type_name("TIME");
    report->add_option("--until", options.until, "Only attempts before this moment")
        ->type_name("TIME");
    report
        ->add_option("--by", options.by,
                     "Group by hour, day, slot (the port), station (its column; the host for "
                     "rows without one), image, operator or outcome")
        ->type_name("GROUP")
        ->check(CLI::IsMember(
            {"none", "hour", "day", "slot", "station", "image", "operator", "outcome"}))
        ->capture_default_str();
    report->add_flag("--utc", options.utc, "Hours, days and times without an offset in UTC");
    report->add_flag("--json", options.json,
                     "Print one JSON object per group and one for the whole instead "
                     "(docs/json-lines.md)");
    report
        ->add_option("--html", options.htmlPath,
                     "Also write one self-contained page with charts to this file")
        ->type_name("FILE.html");
    return report;
}

// How long a report waits for the line's database to connect, and for each
// sum: a sum of a year of a line is one long statement.
constexpr std::chrono::milliseconds kReportServerWait{30000};
constexpr std::chrono::milliseconds kReportSumWait{std::chrono::minutes(10)};

// Gives the attempts of the record or the journal that `options` name to
// `take`, and notes of the rows it cannot read to *skipped, with the
// source's name (its path) in *source for messages and the page. False,
// with *failure set, when the source cannot be read.
bool StreamReportSource(const ReportCommandOptions& options, const AttemptSink& take,
                        std::string* source, std::vector<std::string>* skipped,
                        std::string* failure) {
    if (options.recordPath) {
        *source = *options.recordPath;
        return StreamRecordFile(*source, take, skipped, failure);
    }
    *source = options.journalPath.value_or(Journal::DefaultPath());
    if (source->empty()) {
        *failure =
            "the system names no folder for the journal of attempts: give --journal or --record";
        return false;
    }
    return StreamJournalFile(*source, take, skipped, failure);
}

// The report (and the page's figures, when `withPage`) of the source that
// `options` name: the line's database sums its rows itself; a record or a
// journal is summed as it is read, never held all at once. *anyRows tells
// whether the source holds a row at all. False, with *failure set, when the
// source cannot be read.
bool MakeReportOf(const ReportCommandOptions& options, const ReportOptions& report, bool withPage,
                  ReportPageFigures* figures, bool* anyRows, std::string* source,
                  std::vector<std::string>* skipped, std::string* failure) {
    if (options.server) {
        *source = ServerName(*options.server, failure);
        if (source->empty()) return false;
        std::unique_ptr<LineDatabase> database =
            LineDatabase::Connect(*options.server, PgDeadline::In(kReportServerWait), failure);
        ServerReport summed;
        if (!database ||
            !ReportFromServer(*database, report, withPage, kReportSumWait, &summed, failure)) {
            *failure = *source + ": " + *failure;
            return false;
        }
        *figures = std::move(summed.figures);
        *anyRows = summed.anyRows;
        *skipped = std::move(summed.skipped);
        return true;
    }
    // One tally: the page's holds the figures asked for as well.
    std::optional<ReportPageTally> page;
    std::optional<ReportTally> tally;
    if (withPage) {
        page.emplace(report);
    } else {
        tally.emplace(report);
    }
    const AttemptSink take = [&](const RecordedAttempt& attempt) {
        *anyRows = true;
        if (page) {
            page->Add(attempt);
        } else {
            tally->Add(attempt);
        }
    };
    if (!StreamReportSource(options, take, source, skipped, failure)) return false;
    *figures = page ? page->Figures() : ReportPageFigures{.asAsked = tally->Made()};
    return true;
}

int RunReport(const ReportCommandOptions& options) {
    ReportOptions report;
    report.by = *ParseGrouping(options.by);
    report.utc = options.utc;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (const auto& [text, moment, name] : {std::tuple(options.since, &report.since, "--since"),
                                             std::tuple(options.until, &report.until, "--until")}) {
        if (text.empty()) continue;
        *moment = ParseRangeMoment(text, options.utc, now);
        if (!*moment) {
            std::fprintf(stderr,
                         "%s: \"%s\" is no moment in ISO 8601 (2026-12-14T08:00) nor one of "
                         "today, yesterday, -24h, -7d\n",
                         name, text.c_str());
            return kExitUsage;
        }
    }
    if (report.since && report.until && *report.since >= *report.until) {
        std::fprintf(stderr,
                     "--since %s is not before --until %s: no attempt can fall between them\n",
                     options.since.c_str(), options.until.c_str());
        return kExitUsage;
    }
    ReportPageFigures figures;
    bool anyRows = false;
    std::string source;
    std::vector<std::string> skipped;
    std::string failure;
    if (!MakeReportOf(options, report, !options.htmlPath.empty(), &figures, &anyRows, &source,
                      &skipped, &failure)) {
        std::fprintf(stderr, "report: %s\n", failure.c_str());
        return options.server ? kExitNoServer : kExitUsage;
    }
    for (const std::string& row : skipped) {
        std::fprintf(stderr, "%s: %s; left out\n", source.c_str(), row.c_str());
    }
    if (options.server && !anyRows && skipped.empty()) {
        std::fprintf(stderr, "%s: no results have reached this database yet\n", source.c_str());
    }
    const Report& made = figures.asAsked;
    if (options.json) {
        JsonLinesOutput output(StandardOutputForJsonLines());
        for (const JsonObject& line : ReportJson(made)) output.Write(line);
    } else {
        std::fputs(ReportTable(made).c_str(), stdout);
    }
    if (!options.htmlPath.empty()) {
        std::ofstream file(PathOf(options.htmlPath), std::ios::binary | std::ios::trunc);
        const char* kind = options.recordPath ? "the record "
                           : options.server   ? "the line's database "
                                              : "the journal ";
        file << ReportPageHtml(figures, kind + source, now);
        file.close();
        if (!file) {
            std::fprintf(stderr, "report: %s could not be written: %s\n", options.htmlPath.c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
    }
    return kExitCompleted;
}

struct JournalCommandOptions {
    std::string journalPath;  // empty: the default place
    int last = 20;
    bool json = false;
};

CLI::App* AddJournalCommand(CLI::App& app, JournalCommandOptions& options) {
    CLI::App* journal = app.add_subcommand(
        "journal",
        "Show the journal of attempts: how many results wait for their record, and "
        "the last results");
    journal->footer(Footer(kJournalExamples, kJournalExitCodeHelp));
    journal
        ->add_option("--journal", options.journalPath,
                     "The journal (default: " + Journal::DefaultPath() + ")")
        ->type_name("FILE");
    journal->add_option("--last", options.last, "How many of the last results to show")
        ->type_name("N")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    journal->add_flag("--json", options.json,
                      "Print JSON objects instead: one of type \"journal\", then one of type "
                      "\"journal_result\" per result (docs/json-lines.md)");
    return journal;
}

// What waits for which server, and what a server refused, for `kxb710 journal`.
std::vector<JsonObject> ServersJson(const std::vector<ServerWaiting>& servers) {
    std::vector<JsonObject> objects;
    for (const ServerWaiting& server : servers) {
        objects.push_back(JsonObject()
                              .String("server", server.server)
                              .String("database_id", server.databaseId.empty()
                                                         ? std::nullopt
                                                         : std::optional(server.databaseId))
                              .Integer("waiting", server.count));
    }
    return objects;
}

std::vector<JsonObject> RefusedJson(const std::vector<JournalRefusal>& refused) {
    std::vector<JsonObject> objects;
    for (const JournalRefusal& refusal : refused) {
        objects.push_back(JsonObject()
                              .String("attempt_id", refusal.attemptId)
                              .String("server", refusal.server)
                              .String("reason", refusal.reason));
    }
    return objects;
}

std::string ServersText(const std::vector<ServerWaiting>& servers,
                        const std::vector<JournalRefusal>& refused) {
    std::string text;
    for (const ServerWaiting& server : servers) {
        text += "  " + std::to_string(server.count) + " for " + server.server +
                (server.databaseId.empty() ? " (not reached yet)"
                                           : " (database " + server.databaseId + ")") +
                "\n";
    }
    if (!servers.empty()) {
        text +=
            "  The next kxb710 write or station with --server sends those of every name found "
            "to reach its own database; it asks each name not reached yet which database it "
            "is.\n";
    }
    if (refused.empty()) return text;
    text += "Results the line's database refused (kept here, not sent again): " +
            std::to_string(refused.size()) + "\n";
    for (const JournalRefusal& refusal : refused) {
        text += "  " + refusal.attemptId + " for " + refusal.server + ": " + refusal.reason + "\n";
    }
    return text;
}

int RunJournal(const JournalCommandOptions& options) {
    const std::string path =
        options.journalPath.empty() ? Journal::DefaultPath() : options.journalPath;
    std::string failure;
    // Read as report reads it: a mistyped name makes nothing.
    const std::unique_ptr<Journal> journal = Journal::OpenToRead(path, &failure);
    if (!journal) {
        std::fprintf(stderr, "journal: %s\n", failure.c_str());
        return kExitUsage;
    }
    const int waiting = journal->CountWaitingForRecord(&failure);
    const int waitingForServer = journal->CountWaitingForServer({}, &failure);
    const std::vector<ServerWaiting> servers = journal->WaitingByServer(&failure);
    const std::vector<JournalRefusal> refused = journal->RefusedByServer(&failure);
    const std::vector<JournalResult> last = journal->LastResults(options.last, &failure);
    if (waiting < 0 || waitingForServer < 0 || !failure.empty()) {
        std::fprintf(stderr, "journal: %s\n", failure.c_str());
        return kExitUsage;
    }
    if (options.json) {
        JsonLinesOutput output(StandardOutputForJsonLines());
        output.Write(JsonEvent("journal")
                         .String("path", journal->Path())
                         .Integer("waiting_for_record", waiting)
                         .Integer("waiting_for_server", waitingForServer)
                         .Objects("servers", ServersJson(servers))
                         .Objects("refused_by_server", RefusedJson(refused)));
        for (const JournalResult& result : last) {
            JsonObject row;
            for (const auto& [name, value] : result.row) row.String(name, value);
            output.Write(JsonEvent("journal_result")
                             .String("attempt_id", result.attemptId)
                             .Object("row", row));
        }
        return kExitCompleted;
    }
    std::printf(
        "Journal: %s\nResults waiting for their record: %d\nResults waiting for the line's "
        "database: %d\n",
        journal->Path().c_str(), waiting, waitingForServer);
    std::fputs(ServersText(servers, refused).c_str(), stdout);
    if (last.empty()) return kExitCompleted;
    std::printf("\nLast %zu results, newest first:\n", last.size());
    for (const JournalResult& result : last) {
        std::printf("%s  %-11s  %-12s  %s  %s\n", ColumnOf(result.row, "time").c_str(),
                    ColumnOf(result.row, "outcome").c_str(),
                    ColumnOf(result.row, "board_id").c_str(), ColumnOf(result.row, "port").c_str(),
                    result.attemptId.c_str());
    }
    return kExitCompleted;
}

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

    WriteOptions writeOptions;
    const CLI::App* write = AddWriteCommand(app, writeOptions);
    StationOptions stationOptions;
    const CLI::App* station = AddStationCommand(app, stationOptions);

    ReportCommandOptions reportOptions;
    const CLI::App* report = AddReportCommand(app, reportOptions);
    JournalCommandOptions journalOptions;
    const CLI::App* journal = AddJournalCommand(app, journalOptions);

    std::string infoPath;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand(
        "info", "Show what writing an image file would send, and what looks wrong in it");
    info->footer(Footer(kInfoExamples, kInfoExitCodeHelp));
    info->add_option("FILE", infoPath, "The image file")->required();
    info->add_flag("--json", infoJson,
                   "Print one JSON object of type \"image\" instead (docs/json-lines.md)");
    bool portsJson = false;
    CLI::App* ports = app.add_subcommand("ports", "List the serial ports present");
    ports->footer(Footer(kPortsExamples, kPortsExitCodeHelp));
    ports->add_flag("--json", portsJson,
                   "Print one JSON object of type \"port\" per port instead "
                   "(docs/json-lines.md)");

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
    if (write->parsed()) return RunWrite(writeOptions);
    if (station->parsed()) return RunStation(stationOptions, *station);
    if (report->parsed()) return RunReport(reportOptions);
    if (journal->parsed()) return RunJournal(journalOptions);
    if (info->parsed()) {
        return infoJson ? ReportImageFileAsJson(infoPath, StandardOutputForJsonLines(), stderr)
                        : ReportImageFile(infoPath, stdout, stderr);
    }
    return portsJson ? RunPortsAsJson() : RunPorts();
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
    const std::vector<std::string> given(argv, argv + argc);
    // Read: other users of the machine see the process's arguments.
    HidePasswordsInArguments(argc, argv);
    return Run(given);
}
#endif
