// The command line's side of a write attempt: the image comes from the
// arguments, messages and progress go to standard error, diagnostic lines to
// standard output when asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "attempt_record.h"
#include "device_write.h"
#include "exit_codes.h"
#include "json_front.h"
#include "progress_reporter.h"
#include "station_run.h"
#include "write_attempt.h"

// A message as the console prints it: the messages end their lines with CR LF,
// which is the C runtime's business on a console (text mode adds the CR on
// Windows; elsewhere there is none).
std::string ConsoleText(const std::string& message);

// A message or warning on standard error, on a line of its own.
void PrintWarning(const std::string& text);

// What a prepared run of several devices or slots has to say before it
// runs: why it is refused (its exit code is returned; for a refused image
// every device already has its row), or else what `info` would warn about
// in its image.
std::optional<ExitCode> TellSetUp(const StationRun& run);
// The same as JSON Lines: the refusal as a message, the image's findings as
// warnings.
std::optional<ExitCode> TellSetUpAsJson(const StationRun& run, JsonFront& json);

// After a run: the rows the record could not take (CSV, as UnwrittenRows()
// gives them), whole on standard error after a warning, so that none is lost
// unseen. Nothing when there are none.
void TellUnwrittenRows(const std::string& rows);

// A write's events as a person at a terminal follows them: progress on
// standard error (a live line on a terminal), messages and warnings on lines
// of their own there, what `info` would warn about in the image, and the
// diagnostic lines on standard output when asked for.
// Before the wake-up it names what the write talks to: the device (with the
// number it stands for when one was given) and its USB adapter when listed,
// then the image with its size and the start of its SHA-256.
class ConsoleDisplay final : public WriteObserver {
  public:
    // `portText` and `imagePath` as given on the command line.
    ConsoleDisplay(bool verbose, bool liveProgress, std::string portText, std::string imagePath);
    void OnEvent(const WriteEvent& event) override;

  private:
    void PrintOnItsOwnLine(const std::string& text);
    void NameWhatIsWritten(const PreparedImage& image);

    bool verbose_;
    ProgressReporter progress_;
    std::string portText_;
    std::string imagePath_;
    std::string device_;  // empty until the attempt has begun
};

// The command line's side of one write: the events go on to `display` (the
// terminal's, or JSON Lines), and what the attempt's row needs is kept.
class ConsoleFront final : public WriteObserver {
  public:
    explicit ConsoleFront(WriteObserver& display);

    void OnEvent(const WriteEvent& event) override;
    // Between the slices of every wait: the display's clocks move on.
    bool StopRequested() override;

    const AttemptNotes& Notes() const { return notes_; }

  private:
    WriteObserver& display_;
    AttemptNotes notes_;
};
