// The command line's side of a write attempt: the image comes from the
// arguments, messages and progress go to standard error, diagnostic lines to
// standard output when asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "attempt_record.h"
#include "device_write.h"
#include "station_run.h"
#include "exit_codes.h"
#include "progress_reporter.h"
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

// After a run: the rows the record could not take (CSV, as UnwrittenRows()
// gives them), whole on standard error after a warning, so that none is lost
// unseen. Nothing when there are none.
void TellUnwrittenRows(const std::string& rows);

class ConsoleFront final : public WriteFront {
  public:
    ConsoleFront(std::string imagePath, bool verbose, bool liveProgress);

    // The image file named on the command line; nullopt when a stop came
    // while the port was being set up, so that nothing is sent.
    std::optional<std::string> ImageFile() const;
    void ShowMessage(const std::string& text) override;
    void ShowWarning(const std::string& text) override;
    void NoteForRecord(const std::string& text) override { note_ = text; }
    // What `info` would warn about, before the write.
    void ImageReady(const PreparedImage& image) override;
    void ImageRead(const PreparedImage& image) override { image_ = image; }

    void OnEvent(const LoaderEvent& event) override;
    bool StopRequested() override;

    // For the record: the image as read (none when the file was not read),
    // the last message shown and the attempt's note.
    const std::optional<PreparedImage>& Image() const { return image_; }
    const std::string& Message() const { return message_; }
    const std::string& Note() const { return note_; }

  private:
    void PrintOnItsOwnLine(const std::string& text);

    std::string imagePath_;
    bool verbose_;
    ProgressReporter progress_;
    std::optional<PreparedImage> image_;
    std::string message_;
    std::string note_;
};
