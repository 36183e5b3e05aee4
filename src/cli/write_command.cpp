// `kxb710 write`: images into one device, or into several at once.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "console_front.h"
#include "exit_codes.h"
#include "json_front.h"
#include "messages.h"
#include "options.h"
#include "result_keeping.h"
#include "serial_port.h"
#include "several_devices.h"
#include "station_profile.h"
#include "stop_request.h"
#include "utf8_path.h"
#include "write_attempt.h"

namespace {

constexpr char kWriteExamples[] =
    "Examples:\n"
    "  kxb710 write -p " KXB_PORT_PATH
    " dsp.k7d\n"
    "  kxb710 write -p 1 --record writes.csv --board-id SN0042 fpga.k7f\n"
    "  kxb710 write -p " KXB_PORT_PATH " -p " KXB_SECOND_PORT_PATH " --sha256 HEX dsp.k7d\n"
    "  kxb710 write -p " KXB_PORT_PATH
    " --sha256 HEX1 --sha256 HEX2 dsp-3.2.k7d fpga-1.4.k7f\n\n";

constexpr char kPortHelp[] =
    "Port number as typed in the dialog's port box (read like atoi: \"abc\" is 0), "
    "or " KXB_PORT_EXAMPLE ". Repeat it to write the images into several devices at once";

struct WriteOptions {
    StationSetUp setUp;   // its slots are the ports, as typed
    ImageArguments images;  // made into the set-up's images before the write
    std::string boardId;  // names the one board written
    HookOptions hook;     // made into the set-up's hook before the write
    FrontChoice front;
    std::optional<double> settleSeconds;  // unset: the station's own
};

// The image is read once, before the port opens, so that the attempt keeps
// the SHA-256 of the bytes it sends whatever the options. A checksum to match
// refuses another image before the port opens; otherwise the port is checked
// first, as the dialog does. JSON Lines change none of this.
WriteOutcome WriteOnePort(const StationSetUp& setUp, ConsoleFront& front,
                          const PreparedImage& prepared) {
    const std::string& portText = setUp.slotTexts[0];
    if (setUp.images.front().expectedSha256 && prepared.refusal &&
        ParsePortText(portText).Names()) {
        front.OnEvent({.kind = WriteEvent::Kind::ImageRead, .image = &prepared});
        ShowMessage(front, prepared.message);
        return *prepared.refusal;
    }
    return WritePreparedImage(portText, prepared, front, setUp.timings);
}

int RunWrite(WriteOptions& options) {
    StationSetUp& setUp = options.setUp;
    options.front.liveLines = isatty(STDERR_FILENO) != 0;
    if (!options.hook.Make(options.hook.command, Utf8Of(std::filesystem::current_path()),
                           &setUp.hook)) {
        return kExitUsage;
    }
    if (options.settleSeconds) setUp.stationTimings.settle = SettleTime(*options.settleSeconds);
    std::string failure;
    if (!TakeImages(options.images, &setUp.images, &failure)) {
        std::fprintf(stderr, "write: %s\n", failure.c_str());
        return kExitUsage;
    }
    // Several images go into each device through the station's own
    // sequence of images, one device or several.
    if (setUp.slotTexts.size() > 1 || setUp.images.size() > 1) {
        if (!options.boardId.empty() && setUp.slotTexts.size() > 1) {
            std::fprintf(stderr, "write: --board-id names one board; give one --port with it\n");
            return kExitUsage;
        }
        return WriteSeveralDevices(setUp, options.front, options.boardId);
    }
    const bool live = options.front.liveLines;
    const ImageToWrite& image = setUp.images.front();
    std::optional<JsonFront> json;
    std::function<void(const std::string&)> warn = PrintWarning;
    if (options.front.json) {
        json.emplace();
        warn = [&json](const std::string& text) { json->Warn(text); };
    }
    // The journal, the line's database and the record before any port opens.
    std::string refusal;
    const std::unique_ptr<ResultKeeping> keeping =
        ResultKeeping::Open({setUp.journalPath, setUp.server, setUp.recordPath, image.path,
                             setUp.stationName},
                            setUp.hook, warn, &refusal);
    if (!keeping) {
        PrintWarning(refusal);
        return kExitUsage;
    }
    // Only a write has a port to close first; elsewhere Ctrl-C ends at once.
    InstallStopHandlers();
    const PreparedImage prepared = PrepareImageFile(image.path, image.expectedSha256);
    std::optional<ConsoleDisplay> console;
    std::optional<JsonDisplay> jsonDisplay;
    if (json) {
        jsonDisplay.emplace(
            json->Output(),
            JsonEventSource{
                {}, image.path, prepared.sha256, options.boardId, setUp.naming.operatorName},
            options.front.verbose);
    } else {
        console.emplace(options.front.verbose, live, setUp.slotTexts[0], image.path);
    }
    const std::unique_ptr<AttemptJournal> journaled =
        keeping->Journaled(jsonDisplay ? static_cast<WriteObserver&>(*jsonDisplay) : *console, {},
                           prepared.sha256, setUp.naming.operatorName, options.boardId);
    ConsoleFront front(*journaled);
    const auto start = std::chrono::steady_clock::now();
    const WriteOutcome outcome = WriteOnePort(setUp, front, prepared);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // A port text that names no device leaves nothing to record.
    if (outcome != WriteOutcome::PortNumberZero) {
        const AttemptNotes& notes = front.Notes();
        EndedAttempt attempt;
        attempt.device = DeviceName(ParsePortText(setUp.slotTexts[0]));
        attempt.image = notes.image ? &*notes.image : nullptr;
        attempt.outcome = outcome;
        attempt.seconds = seconds.count();
        attempt.message = notes.message;
        attempt.note = notes.note;
        attempt.attemptId = notes.attemptId;
        attempt.boardId = options.boardId;
        attempt.operatorName = setUp.naming.operatorName;
        const RecordedRow row = keeping->Record().Add(attempt);
        TellUnwrittenRows(keeping->UnwrittenRows());
        keeping->TellResult(front, attempt, row);
    }
    keeping->Finish();
    return ExitCodeFor(outcome);
}

}  // namespace

AddedCommand AddWriteCommand(CLI::App& app) {
    const auto options = std::make_shared<WriteOptions>();
    StationSetUp& setUp = options->setUp;
    CLI::App* write = app.add_subcommand(
        "write", "Write image files into the device, one after another in the order given");
    write->footer(Footer(kWriteExamples, kExitCodeHelp));
    AddPortOption(write, setUp.slotTexts, kPortHelp)->required();
    AddTimeoutOptions(write, setUp.timings);
    AddRecordOption(write, setUp.recordPath);
    AddSha256Option(write, options->images,
                    "Write only an image file with this SHA-256 (as sha256sum prints it, either "
                    "case); any other is refused before the port opens, with exit code 4. Give it "
                    "once per image, in the same order");
    AddSettleOption(write, options->settleSeconds,
                    "With several images: the time the board updates itself after each image "
                    "but the last and must keep its power; nothing wakes it meanwhile");
    write
        ->add_option("--board-id", options->boardId,
                     "The ID of the board written (its serial number or label), for the "
                     "record's board_id column; one port and one image only")
        ->type_name("ID")
        ->check(BoardIdCheck());
    AddOperatorOption(write, setUp.naming.operatorName);
    AddStationNameOption(write, setUp.stationName);
    AddHookOptions(write, options->hook);
    AddFrontOptions(write, options->front);
    AddJournalOption(write, setUp.journalPath);
    AddServerOption(write, setUp.server);
    AddImageArguments(write, options->images)->required();
    return {write, [options] { return RunWrite(*options); }};
}
