#include "console_front.h"

#include <cstdio>

#include "console_output.h"
#include "device_write.h"
#include "image_findings.h"
#include "messages.h"
#include "stop_request.h"

std::string ConsoleText(const std::string& message) {
    std::string text = message;
    std::erase(text, '\r');
    return text;
}

void PrintWarning(const std::string& text) { ConsoleOutput::PrintLine(stderr, ConsoleText(text)); }

std::optional<ExitCode> TellSetUp(const StationRun& run) {
    if (const std::optional<SetUpRefusal>& refusal = run.Refusal()) {
        PrintWarning(refusal->message);
        return refusal->exitCode;
    }
    for (const std::string& warning : FindingWarnings(run.Image().findings)) PrintWarning(warning);
    return std::nullopt;
}

void TellUnwrittenRows(const std::string& rows) {
    if (rows.empty()) return;
    PrintWarning(kWarningRowsNotRecorded);
    std::fputs(rows.c_str(), stderr);
    std::fflush(stderr);
}

ConsoleFront::ConsoleFront(std::string imagePath, bool verbose, bool liveProgress)
    : imagePath_(std::move(imagePath)), verbose_(verbose), progress_(stderr, liveProgress) {}

std::optional<std::string> ConsoleFront::ImageFile() const {
    if (StopWasRequested()) return std::nullopt;
    return imagePath_;
}

void ConsoleFront::ShowMessage(const std::string& text) {
    message_ = text;
    PrintOnItsOwnLine(text);
}

void ConsoleFront::ShowWarning(const std::string& text) { PrintOnItsOwnLine(text); }

void ConsoleFront::ImageReady(const PreparedImage& image) {
    for (const std::string& warning : FindingWarnings(image.findings)) PrintOnItsOwnLine(warning);
}

void ConsoleFront::OnEvent(const LoaderEvent& event) {
    if (event.kind != LoaderEvent::Kind::Diagnostic) {
        progress_.OnEvent(event);
    } else if (verbose_) {
        std::fputs(event.text.c_str(), stdout);
        std::fflush(stdout);
    }
}

// The run asks between the slices of every wait, so this is also where the
// live line's clocks move on while the device keeps the run waiting.
bool ConsoleFront::StopRequested() {
    progress_.Tick();
    return StopWasRequested();
}

void ConsoleFront::PrintOnItsOwnLine(const std::string& text) {
    progress_.FinishLine();
    const std::string line = ConsoleText(text);
    std::fputs(line.c_str(), stderr);
    if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}
