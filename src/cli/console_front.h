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
#include "progress_reporter.h"
#include "write_attempt.h"

// A message as the console prints it: the messages end their lines with CR LF,
// which is the C runtime's business on a console (text mode adds the CR on
// Windows; elsewhere there is none).
std::string ConsoleText(const std::string& message);

// A message or warning on standard error, on a line of its own.
void PrintWarning(const std::string& text);

// Before any of several devices' ports opens, the ports are checked (their
// choice is given: ChooseDevices or ChooseSlots), then the image is read. A
// refusal has been said when `refused` holds its exit code:
// ports that cannot all be used get no rows; for an image that is refused
// every device gets its row in `record`, to show that nothing was sent to it.
// Otherwise what `info` would warn about has been said.
struct DevicesAndImage {
    std::optional<ExitCode> refused;
    std::vector<std::string> devices;
    PreparedImage image;
};
DevicesAndImage CheckDevicesAndImage(DeviceChoice choice, const std::string& imagePath,
                                     const std::optional<std::string>& expectedSha256,
                                     AttemptRecord& record);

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
