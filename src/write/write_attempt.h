// One write attempt from the port text to the final message: the steps both
// fronts (the dialog and the command line) share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "firmware_image.h"
#include "loader_protocol.h"
#include "port.h"
#include "traffic_history.h"
#include "write_events.h"

// The texts that set up the file chooser for one kind of image.
struct ImageFileKind {
    const char* defaultExtension;  // "k7d"
    const char* initialName;       // "*.k7d"
    const char* filterLabel;       // "DSP(*.k7d)"
    const char* filterPattern;     // "*.k7d"
};

extern const ImageFileKind kDspImageKind;
extern const ImageFileKind kFpgaImageKind;

// An image file read and padded as a write sends it, or why it is not sent.
struct PreparedImage {
    std::optional<WriteOutcome> refusal;  // set: nothing of the file may be sent
    std::string message;                  // the refusal's message
    // Before padding; kFlashLimit + 1 when reading stopped at the flash limit.
    std::size_t bytesRead = 0;
    FirmwareImage bytes;  // padded, unless refused
    int blockCount = 0;
    ImageFileFindings findings;
    // Of the file as it is on disk, in lowercase hexadecimal; empty when the
    // file could not be read to its end (also when reading stopped at the
    // flash limit).
    std::string sha256;
};

// Opens, reads, pads and checks the image file at the UTF-8 `path`: exactly
// what a write of it sends, or the message that refuses it. The file is read
// once: the bytes checked against `expectedSha256` (64 hexadecimal digits,
// either case) are the bytes sent.
PreparedImage PrepareImageFile(const std::string& path,
                               const std::optional<std::string>& expectedSha256 = std::nullopt);
// The same for an image file opened already (any stream of its bytes), which
// it closes.
PreparedImage PrepareOpenedImageFile(
    std::FILE* file, const std::optional<std::string>& expectedSha256 = std::nullopt);

// The attempt's one message for the user (an error or the completion text),
// while its port is still open.
void ShowMessage(WriteObserver& observer, const std::string& text);
// Something went wrong that does not end the attempt (e.g. "log.txt" could
// not be made); `keptInRecord`: the attempt's row keeps it beside its message.
void ShowWarning(WriteObserver& observer, const std::string& text, bool keptInRecord = false);
// An attempt begins at `device`, whose port is open: its new ID, told.
std::string BeginAttempt(WriteObserver& observer, const std::string& device);

// What an attempt's record row takes from its events.
struct AttemptNotes {
    std::string attemptId;               // empty: it never began
    std::optional<PreparedImage> image;  // as read, refused or not; none: not read
    std::string message;                 // the last message shown
    std::string note;                    // the warning the row keeps beside it

    void Take(const WriteEvent& event);
};

// What a user typed for a port: a device path, or else a number (0: none).
struct PortChoice {
    int number = 0;
    std::string path;

    bool Names() const { return !path.empty() || number != 0; }
    bool operator==(const PortChoice&) const = default;
};
PortChoice ParsePortText(const std::string& text);

// The device a port choice names, as the user recognises it: its path, or
// the path its number stands for.
std::string DeviceName(const PortChoice& choice);

// A port opened for one write: set up for the loader, its short-read
// diagnostics going to the observer; closed when this goes away, so after the
// attempt's message. Both opens give nullptr when the port does not open,
// with the device and the system's reason in `*failure`.
class LoaderPort {
  public:
    // Through the numbered port table: the dialog's sequence.
    static std::unique_ptr<LoaderPort> Open(const PortChoice& choice, WriteObserver& observer,
                                            std::string* failure);
    // Outside the table, with a traffic history of its own: one of several
    // devices written at once, which no other attempt can close.
    static std::unique_ptr<LoaderPort> OpenOwn(const std::string& path, WriteObserver& observer,
                                               std::string* failure);
    ~LoaderPort();
    LoaderPort(const LoaderPort&) = delete;
    LoaderPort& operator=(const LoaderPort&) = delete;

    SerialPort& Link() { return *port_; }

  private:
    LoaderPort(int number, std::unique_ptr<TrafficHistory> ownHistory,
               std::shared_ptr<SerialPort> port, WriteObserver& observer);

    int number_;                                  // 0: not in the table
    std::unique_ptr<TrafficHistory> ownHistory_;  // outside the table
    std::shared_ptr<SerialPort> port_;
    WriteObserver& observer_;
};

// The trace file "log.txt" of an attempt, in the current directory, open
// while this lives. A folder without write access costs the trace and a
// warning, not the write.
class TraceLog {
  public:
    explicit TraceLog(std::function<void(const std::string&)> warn);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

  private:
    void WarnFromErrno();

    std::function<void(const std::string&)> warn_;
    std::FILE* file_ = nullptr;
};

// Writes a prepared image (not refused) over an open link to `device` (its
// name, for the messages) and tells the observer how it ended; the link stays
// open.
WriteOutcome WriteImage(SerialLink& link, const std::string& device, const PreparedImage& image,
                        WriteObserver& observer, const LoaderTimings& timings = {});

// Runs one attempt with an image prepared before: check the port text, close
// every port of the table, open and set up the chosen one, start "log.txt",
// tell the image read, write it unless it is refused, tell the observer the
// outcome; the port is closed on every path. The checks come in the order
// WriteFirmware() makes them.
WriteOutcome WritePreparedImage(const std::string& portText, const PreparedImage& image,
                                WriteObserver& observer, const LoaderTimings& timings = {});

// The image file to write, asked for once the port is open: the dialog's file
// chooser, or the file a command names. nullopt: the user cancelled.
using ImageChoice = std::function<std::optional<std::string>()>;

// Runs one attempt: check the port text, close every port of the table, open
// and set up the chosen one, start "log.txt", choose the image, read and pad
// it, run the loader, tell the observer the outcome; the port is closed on every
// path.
WriteOutcome WriteFirmware(const std::string& portText, const ImageChoice& chooseImage,
                           WriteObserver& observer, const LoaderTimings& timings = {});
