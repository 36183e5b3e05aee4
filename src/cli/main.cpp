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
#else
#define KXB_PORT_EXAMPLE "a device path such as /dev/ttyUSB0"
#endif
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

    // With a profile's settle, which the command line's overrides.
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

// With a checksum to match, and for JSON Lines, whose first object names its
// checksum, the image is read and checked before the port opens, as for
// several ports, and the bytes checked are the bytes sent.
WriteOutcome WriteOnePort(const WriteOptions& options, ConsoleFront& front,
                          const LoaderTimings& timings, const PreparedImage* prepared) {
    const std::string& portText = options.ports[0];
    if (!prepared || !ParsePortText(portText).Names()) {
        return WriteFirmware(
            portText, [&front] { return front.ImageFile(); }, front, timings);
    }
    front.OnEvent({.kind = WriteEvent::Kind::ImageRead, .image = prepared});
    if (prepared->refusal) {
        ShowMessage(front, prepared->message);
        return *prepared->refusal;
    }
    return WritePreparedImage(portText, *prepared, front, timings);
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
    std::optional<PreparedImage> prepared;
    if (options.expectedSha256 || options.json) {
        prepared = PrepareImageFile(options.imagePath, options.expectedSha256);
    }
    std::optional<JsonFront> json;
    std::optional<ConsoleDisplay> console;
    std::optional<JsonDisplay> jsonDisplay;
    std::function<void(const std::string&)> warn = PrintWarning;
    if (options.json) {
        json.emplace();
        jsonDisplay.emplace(
            json->Output(),
            JsonEventSource{
                {}, options.imagePath, prepared->sha256, options.boardId, options.operatorName},
            options.verbose);
        warn = [&json](const std::string& text) { json->Warn(text); };
    } else {
        console.emplace(options.verbose, live);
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
                              prepared ? prepared->sha256 : std::string(),
                              options.operatorName,
                              options.recordPath,
                              options.boardId,
                              server},
                             jsonDisplay ? static_cast<WriteObserver&>(*jsonDisplay) : *console);
    ConsoleFront front(options.imagePath, journaled);
    const auto start = std::chrono::steady_clock::now();
    const WriteOutcome outcome =
        WriteOnePort(options, front, timings, prepared ? &*prepared : nullptr);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // The front declines the file only when a stop came before the image was
    // opened; the attempt shows nothing for a declined choice.
    if (outcome == WriteOutcome::ChoiceCancelled) ShowMessage(front, kMessageStopped);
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

// Real devices and lines want the defaults; tests and demonstrations shorten them.
void AddAdvancedMilliseconds(CLI::App* command, const char* name, std::uint32_t& value,
                             const std::string& help, std::uint32_t least) {
    command->add_option(name, value, help + ", in milliseconds")
        ->check(CLI::Range(least, 3600000u))
        ->capture_default_str()
        ->group("Advanced (tests and demonstrations)");
}

void AddTimeoutOptions(CLI::App* command, TimeoutOptions& options) {
    const auto addSeconds = [command](const char* name, double& value, const char* help) {
        command->add_option(name, value, help)
            ->check(CLI::Range(0.001, 86400.0))
            ->capture_default_str();
    };
    addSeconds("--erase-timeout", options.eraseTimeoutSeconds,
               "Longest wait for the device's 'G' after the erase and after the block count, "
               "in seconds");
    addSeconds("--ack-timeout", options.ackTimeoutSeconds,
               "Longest wait for each block's acknowledgement, in seconds");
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

void AddOperatorOption(CLI::App* command, std::string& operatorName) {
    command
        ->add_option("--operator", operatorName,
                     "Who writes the boards, for the record's operator column")
        ->type_name("NAME");
}

void AddStationNameOption(CLI::App* command, std::string& stationName, const char* more = "") {
    command
        ->add_option("--station-name", stationName,
                     "The name of the station that writes, for the record's station column "
                     "(default: this computer's name, " +
                         ThisHostName() + ")" + more)
        ->type_name("NAME");
}

void AddHookOptions(CLI::App* command, HookOptions& hook) {
    command
        ->add_option("--on-result", hook.command,
                     "A command run after each result (no shell: a program and its arguments, "
                     "double quotes grouping): the result as a JSON object on its standard "
                     "input and in KXB_* variables; it prints on standard error")
        ->type_name("COMMAND");
    command
        ->add_option("--on-result-timeout", hook.timeLimitSeconds,
                     "How long the command after a result may run before it is ended, in "
                     "seconds")
        ->check(CLI::Range(0.001, 3600.0))
        ->capture_default_str();
}

void AddJournalOption(CLI::App* command, std::string& journalPath) {
    command
        ->add_option("--journal", journalPath,
                     "The journal of attempts, where each attempt is kept from its beginning to "
                     "its result (default: " +
                         Journal::DefaultPath() + ")")
        ->type_name("FILE");
}

void AddServerOption(CLI::App* command, std::string& server) {
    command
        ->add_option("--server", server,
                     "The line's PostgreSQL database, which every result is sent to (a libpq "
                     "connection string: postgresql://USER@HOST/DB, or host=... dbname=...; "
                     "libpq's PG* variables and ~/.pgpass apply)")
        ->type_name("CONNINFO");
}

void AddJsonFlag(CLI::App* command, bool& json) {
    command->add_flag("--json", json,
                      "Print the write's events on standard output as JSON Lines, one object a "
                      "line as each happens, and nothing else there (docs/json-lines.md)");
}

CLI::App* AddWriteCommand(CLI::App& app, WriteOptions& options) {
    CLI::App* write = app.add_subcommand("write", "Write an image file into the device");
    write->add_option("--port", options.ports, kPortHelp)
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddTimeoutOptions(write, options.timeouts);
    write->add_option("--record", options.recordPath, kRecordHelp)->type_name("FILE");
    AddSha256Option(write, options.expectedSha256,
                    "Write only an image file with this SHA-256 (as sha256sum prints it, either "
                    "case); any other is refused before the port opens, with exit code 4");
    write
        ->add_option("--board-id", options.boardId,
                     "The ID of the board written (its serial number or label), for the "
                     "record's board_id column; one port only")
        ->type_name("TEXT")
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
    write->add_option("FILE", options.imagePath, "The image file (.k7d or .k7f)")->required();
    return write;
}

CLI::App* AddStationCommand(CLI::App& app, StationOptions& options) {
    CLI::App* station = app.add_subcommand(
        "station",
        "Write the image into every board put into one of the slots, until Ctrl-C; Enter "
        "confirms the next board in every slot whose written board is still in");
    station->footer(kStationExitCodeHelp);
    CLI::Option* ports =
        station
            ->add_option("--port", options.ports,
                         "A slot: a port as write takes it, e.g. a path under "
                         "/dev/serial/by-path/ (it may be absent), or usb:SOCKET, the USB "
                         "socket of whichever adapter is plugged in there, as `kxb710 ports` "
                         "shows it. Repeat it for every slot")
            ->expected(1)
            // One value each: the image FILE is optional (a profile may give
            // it), so CLI11 would take it for another slot.
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddTimeoutOptions(station, options.timeouts);
    station
        ->add_option("--settle", options.settleSeconds,
                     "The time a board that passed updates itself and must keep its power; the "
                     "slot wakes nothing meanwhile. In seconds; given with --profile, it wins "
                     "over the profile's settle")
        ->type_name("SECONDS")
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
    CLI::Option* record =
        station->add_option("--record", options.recordPath, kRecordHelp)->type_name("FILE");
    CLI::Option* sha256 = AddSha256Option(
        station, options.expectedSha256,
        "Write only an image file with this SHA-256 (as sha256sum prints it, either case); any "
        "other is refused before any slot is touched, with exit code 4");
    AddOperatorOption(station, options.operatorName);
    AddStationNameOption(station, options.stationName,
                         "; given with --profile, it wins over the profile's station");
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
    CLI::Option* image =
        station->add_option("FILE", options.imagePath, "The image file (.k7d or .k7f)");
    station
        ->add_option("--profile", options.profilePath,
                     "A station profile (TOML): image, sha256, ports, record, settle, station and "
                     "journal, relative paths beside the profile. Only time-out options, "
                     "--settle, --station-name and --journal may be added to it")
        ->type_name("PROFILE.toml")
        ->excludes(ports)
        ->excludes(record)
        ->excludes(sha256)
        ->excludes(image);
    station
        ->add_option("--write-profile", options.writeProfilePath,
                     "Write a station profile for these slots, image, record, settle, station name "
                     "and journal (paths relative to the profile's folder), with the image's "
                     "SHA-256 filled in, and exit")
        ->type_name("PROFILE.toml")
        ->excludes("--profile")
        ->excludes(sha256);
    return station;
}

int RunStation(const StationOptions& options) {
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
        command.portTexts = profile->ports;
        command.imagePath = profile->image;
        command.recordPath = profile->record;
        command.expectedSha256 = profile->sha256;
        command.stationTimings = options.Timings(profile->settleSeconds);
        // The line's station and journal, unless the command line gives its own.
        if (command.stationName.empty()) command.stationName = profile->station;
        if (command.journalPath.empty()) command.journalPath = profile->journal;
        if (command.server.empty()) command.server = profile->server;
        // The line's rules for board IDs, unless the command line gives its own.
        command.boardIdPattern = options.boardIdPattern.value_or(profile->boardIdPattern);
        command.naming.requireBoardId = options.requireBoardId || profile->requireBoardId;
        // The profile's command, its program beside the profile, unless the
        // command line gives one.
        const std::string profileFolder =
            Utf8Of(std::filesystem::absolute(PathOf(options.profilePath)).parent_path());
        if (options.hook.command.empty() &&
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
    CLI::Option_group* source = report->add_option_group(
        "source", "Where the attempts come from: one of these, or else the journal at " +
                      Journal::DefaultPath());
    source->add_option("--record", options.recordPath, "The record (CSV) that --record wrote")
        ->type_name("FILE.csv");
    source->add_option("--journal", options.journalPath, "The journal of attempts")
        ->type_name("FILE");
    source
        ->add_option("--server", options.server,
                     "The line's PostgreSQL database (a libpq connection string); exit code 9 "
                     "when it cannot be reached")
        ->type_name("CONNINFO");
    source->require_option(0, 1);
    report
        ->add_option("--since", options.since,
                     "Only attempts at or after this moment (ISO 8601: 2026-12-14, "
                     "2026-12-14T08:00, with or without an offset; local time unless --utc)")
        ->type_name("TIME");
    report->add_option("--until", options.until, "Only attempts before this moment")
        ->type_name("TIME");
    report
        ->add_option("--by", options.by,
                     "Group by hour, day, slot (the port), station (its column; the host for "
                     "rows without one), image, operator or outcome")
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

// The attempts of the one source that `options` name, with the source's name
// (its path) in *source for messages and the page. Nullopt, with *failure
// set, when the source cannot be read.
// How long a report waits for the line's database: connecting and reading.
constexpr std::chrono::milliseconds kReportServerWait{30000};

std::optional<RecordRead> ReadReportSource(const ReportCommandOptions& options, std::string* source,
                                           std::string* failure) {
    if (options.recordPath) {
        *source = *options.recordPath;
        return ReadRecordFile(*source, failure);
    }
    if (options.server) {
        *source = ServerName(*options.server, failure);
        if (source->empty()) return std::nullopt;
        const PgDeadline deadline = PgDeadline::In(kReportServerWait);
        std::unique_ptr<LineDatabase> database =
            LineDatabase::Connect(*options.server, deadline, failure);
        std::optional<std::vector<JournalRow>> rows;
        if (database) rows = database->Rows(deadline, failure);
        if (!rows) {
            *failure = *source + ": " + *failure;
            return std::nullopt;
        }
        return ReadRows(*rows);
    }
    *source = options.journalPath.value_or(Journal::DefaultPath());
    if (source->empty()) {
        *failure =
            "the system names no folder for the journal of attempts: give --journal or --record";
        return std::nullopt;
    }
    return ReadJournalFile(*source, failure);
}

int RunReport(const ReportCommandOptions& options) {
    ReportOptions report;
    report.by = *ParseGrouping(options.by);
    report.utc = options.utc;
    for (const auto& [text, moment, name] : {std::tuple(options.since, &report.since, "--since"),
                                             std::tuple(options.until, &report.until, "--until")}) {
        if (text.empty()) continue;
        *moment = ParseMoment(text, options.utc);
        if (!*moment) {
            std::fprintf(stderr, "%s: \"%s\" is no moment in ISO 8601 (2026-12-14T08:00)\n", name,
                         text.c_str());
            return kExitUsage;
        }
    }
    std::string source;
    std::string failure;
    const std::optional<RecordRead> read = ReadReportSource(options, &source, &failure);
    if (!read) {
        std::fprintf(stderr, "report: %s\n", failure.c_str());
        return options.server ? kExitNoServer : kExitUsage;
    }
    for (const std::string& skipped : read->skipped) {
        std::fprintf(stderr, "%s: %s; left out\n", source.c_str(), skipped.c_str());
    }
    const Report made = MakeReport(read->attempts, report);
    if (options.json) {
        JsonLinesOutput output(StandardOutputForJsonLines());
        for (const JsonObject& line : ReportJson(made)) output.Write(line);
    } else {
        std::fputs(ReportTable(made).c_str(), stdout);
    }
    if (!options.htmlPath.empty()) {
        std::ofstream page(PathOf(options.htmlPath), std::ios::binary | std::ios::trunc);
        page << ReportHtml(read->attempts, report, source);
        page.close();
        if (!page) {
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
    journal
        ->add_option("--journal", options.journalPath,
                     "The journal (default: " + Journal::DefaultPath() + ")")
        ->type_name("FILE");
    journal->add_option("--last", options.last, "How many of the last results to show")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    journal->add_flag("--json", options.json,
                      "Print JSON objects instead: one of type \"journal\", then one of type "
                      "\"journal_result\" per result (docs/json-lines.md)");
    return journal;
}

int RunJournal(const JournalCommandOptions& options) {
    const std::string path =
        options.journalPath.empty() ? Journal::DefaultPath() : options.journalPath;
    std::string failure;
    const std::unique_ptr<Journal> journal = Journal::Open(path, &failure);
    if (!journal) {
        std::fprintf(stderr, "journal: %s\n", failure.c_str());
        return kExitUsage;
    }
    const int waiting = journal->CountWaitingForRecord(&failure);
    const int waitingForServer = journal->CountWaitingForServer({}, &failure);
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
                         .Integer("waiting_for_server", waitingForServer));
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
    app.footer(kExitCodeHelp);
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
    info->add_option("FILE", infoPath, "The image file")->required();
    info->add_flag("--json", infoJson,
                   "Print one JSON object of type \"image\" instead (docs/json-lines.md)");
    bool portsJson = false;
    app.add_subcommand("ports", "List the serial ports present")
        ->add_flag("--json", portsJson,
                   "Print one JSON object of type \"port\" per port instead "
                   "(docs/json-lines.md)");

    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> arguments = ArgumentsWithEmptyValues(given);
        std::reverse(arguments.begin(), arguments.end());
        arguments.pop_back();  // the program's name
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // Help is a "parse error" too; CLI11's own codes would hide ours.
        return app.exit(error) == 0 ? kExitCompleted : kExitUsage;
    }
    if (write->parsed()) return RunWrite(writeOptions);
    if (station->parsed()) return RunStation(stationOptions);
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
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
