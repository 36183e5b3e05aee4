/*
 * Turns the events of a write, and the set-up of a run of several devices, into console text and
 * exit codes. ConsoleFront notes each event for the attempt's row, then hands it to its display.
 * ConsoleDisplay sorts events by kind: messages and warnings become lines on standard error,
 * diagnostics go to standard output, and kinds it has no case for go to the progress reporter. The
 * device name kept from Begun decides whether a later ImageRead is introduced as a write, so Begun
 * has to come first.
 */
#include "console_front.h"

#include <cstdio>
#include <utility>

#include "console_output.h"
#include "device_write.h"
#include "image_findings.h"
#include "messages.h"
#include "serial_port.h"
#include "sha256.h"
#include "stop_request.h"


// Every CR goes, not just those before a line feed. In text mode on Windows "a\r\n" would
// otherwise come out as "a\r\r\n".
std::string ConsoleText(const std::string& message) {
    std::string text = message;
    std::erase(text, '\r');
    return text;
}

void PrintWarning(const std::string& text) { ConsoleOutput::PrintLine(stderr, ConsoleText(text)); }

namespace {

// The one place a refused set-up becomes an exit code: a refused image's is
// the image's own.
ExitCode ExitCodeOf(const SetUpRefusal& refusal, const PreparedImage& image) {
    switch (refusal.kind) {
        case SetUpRefusal::Kind::Usage:
            return kExitUsage;
        case SetUpRefusal::Kind::Image:
            // An image refusal that carries no outcome still needs an exit code, so it counts as a
            // missing file.
            return ExitCodeFor(image.refusal.value_or(WriteOutcome::FileMissing));
    }
    return kExitUsage;
}

}  // namespace

// An empty result means the run may go ahead; a returned code means it was refused, and then no
// findings are told.
std::optional<ExitCode> TellSetUp(const StationRun& run) {
    if (const std::optional<SetUpRefusal>& refusal = run.Refusal()) {
        PrintWarning(refusal->message);
        return ExitCodeOf(*refusal, run.Image());
    }
    for (const std::string& warning : FindingWarnings(run.Image().findings)) PrintWarning(warning);
    return std::nullopt;
}

std::optional<ExitCode> TellSetUpAsJson(const StationRun& run, JsonFront& json) {
    if (const std::optional<SetUpRefusal>& refusal = run.Refusal()) {
        json.Message(refusal->message);
        return ExitCodeOf(*refusal, run.Image());
    }
    for (const std::string& warning : FindingWarnings(run.Image().findings)) json.Warn(warning);
    return std::nullopt;
}

void TellUnwrittenRows(const std::string& rows) {
    if (rows.empty()) return;
    PrintWarning(kWarningRowsNotRecorded);
    // Written as they are: PrintWarning would take the carriage returns out of the CSV.
    std::fputs(rows.c_str(), stderr);
    std::fflush(stderr);
}

ConsoleDisplay::ConsoleDisplay(bool verbose, bool liveProgress, std::string portText,
                               std::string imagePath)
    : verbose_(verbose),
      progress_(stderr, liveProgress),
      portText_(std::move(portText)),
      imagePath_(std::move(imagePath)) {}

void ConsoleDisplay::NameWhatIsWritten(const PreparedImage& image) {
    // A number is easily the wrong port: say which device it stood for.
    const PortChoice choice = ParsePortText(portText_);
    std::string device = "Device: " + device_;
    // An empty path means the port was given by number, which the device name alone would not
    // show.
    if (choice.path.empty()) device += " (port " + std::to_string(choice.number) + ")";
    // The listing names the device itself, not a link to it (/dev/serial/by-id/...).
    const std::string opened = SameDeviceKey(device_);
    // Both sides go through SameDeviceKey, so that a link and the device it leads to compare
    // equal. A port without a USB id adds nothing to the line.
    for (const SerialPortInfo& port : ComListPorts()) {
        if (!port.usbId.empty() && SameDeviceKey(port.path) == opened) {
            device += ", " + AdapterDescription(port);
        }
    }
    PrintOnItsOwnLine(device);
    // The bytes sent before the padding, as `info` counts them.
    PrintOnItsOwnLine("Image: " + imagePath_ + ", " + std::to_string(image.bytesRead) +
                      " bytes in " + std::to_string(image.blockCount) + " blocks, SHA-256 " +
                      image.sha256.substr(0, kShortSha256Digits));
}

void ConsoleDisplay::OnEvent(const WriteEvent& event) {
    switch (event.kind) {
        case WriteEvent::Kind::Begun:
            device_ = event.device;
            break;
        case WriteEvent::Kind::Message:
        case WriteEvent::Kind::Warning:
            PrintOnItsOwnLine(event.text);
            break;
        case WriteEvent::Kind::ImageRead:
            // A refused image is not written, so neither its description nor its findings are
            // shown here.
            if (event.image->refusal) break;
            // Only an image read over an open port is about to be written.
            if (!device_.empty()) NameWhatIsWritten(*event.image);
            for (const std::string& warning : FindingWarnings(event.image->findings)) {
                PrintOnItsOwnLine(warning);
            }
            break;
        case WriteEvent::Kind::Diagnostic:
            if (!verbose_) break;
            // Pieces go out without an added line break, since several may make up one line; the
            // flush shows each at once.
            std::fputs(event.text.c_str(), stdout);
            std::fflush(stdout);
            break;
        default:
            progress_.OnEvent(event);
            break;
    }
}

void ConsoleDisplay::PrintOnItsOwnLine(const std::string& text) {
    // Progress shares standard error and may have left its line open, so that line is ended before
    // the text starts.
    progress_.FinishLine();
    const std::string line = ConsoleText(text);
    std::fputs(line.c_str(), stderr);
    // The test for empty comes first because back() on an empty string is undefined; an empty text
    // prints a blank line.
    if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The display is held by reference and has to outlive this object.
ConsoleFront::ConsoleFront(WriteObserver& display) : display_(display) {}

void ConsoleFront::OnEvent(const WriteEvent& event) {
    notes_.Take(event);
    display_.OnEvent(event);
}

bool ConsoleFront::StopRequested() {
    // The tick goes to the display alone and is not noted for the row. It is sent before the stop
    // is checked, so the clocks move even on the last call.
    display_.OnEvent({.kind = WriteEvent::Kind::Tick});
    return StopWasRequested() || display_.StopRequested();
}
