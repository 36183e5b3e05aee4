#include "write_attempt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "attempt_id.h"
#include "messages.h"
#include "port.h"
#include "serial_device.h"
#include "serial_port.h"
#include "sha256.h"
#include "utf8_path.h"

const ImageFileKind kDspImageKind{"k7d", "*.k7d", "DSP(*.k7d)", "*.k7d"};
const ImageFileKind kFpgaImageKind{"k7f", "*.k7f", "FPGA(*.k7f)", "*.k7f"};

namespace {

constexpr std::uint32_t kLoaderReadTimeoutMs = 5000;
// A longer latency timer holds every acknowledgement back noticeably.
constexpr std::uint32_t kFastLatencyTimerMs = 2;
constexpr char kTraceLogName[] = "log.txt";
constexpr char kTraceLogHeader[] = "org,cmp,res\n";

WriteOutcome Tell(WriteObserver& observer, WriteOutcome outcome, const std::string& message) {
    ShowMessage(observer, message);
    return outcome;
}

// Once per program run and device: a user who cannot change the setting need
// not be told again at every write, and the write goes on either way.
void WarnOfSlowAdapter(const std::string& path, WriteObserver& observer) {
    static std::mutex warnedMutex;
    static std::set<std::string> warnedDevices;
    const std::optional<std::uint32_t> latency = AdapterLatencyTimerMs(path);
    if (!latency || *latency <= kFastLatencyTimerMs) return;
    std::unique_lock lock(warnedMutex);
    if (!warnedDevices.insert(SameDeviceKey(path)).second) return;
    lock.unlock();
    ShowWarning(observer, LatencyTimerWarning(*latency));
}

WriteOutcome TellLoaderEnding(WriteObserver& observer, const std::string& device,
                              const LoaderResult& result) {
    switch (result.outcome) {
        case LoaderOutcome::Connected:
            return Tell(observer, WriteOutcome::Completed, kMessageCompletion);
        case LoaderOutcome::NoConnection:
            return Tell(observer, WriteOutcome::NoConnect, NoConnectMessage(device));
        case LoaderOutcome::EraseTimeout:
            return Tell(observer, WriteOutcome::DeviceStopped, kMessageEraseTimeout);
        case LoaderOutcome::HeaderTimeout:
            return Tell(observer, WriteOutcome::DeviceStopped, kMessageHeaderTimeout);
        case LoaderOutcome::AckTimeout:
            return Tell(observer, WriteOutcome::DeviceStopped,
                        AckTimeoutMessage(result.failedBlock));
        case LoaderOutcome::LineLost:
            return Tell(observer, WriteOutcome::LineLost, kMessageLineLost);
        case LoaderOutcome::Stopped:
            // Stopped while listening out the quiet period, the device already
            // programs itself: the user must still be told to leave it alone.
            return Tell(observer, WriteOutcome::Stopped,
                        result.imageDelivered ? kMessageCompletion : kMessageStopped);
    }
    return Tell(observer, WriteOutcome::LineLost, kMessageLineLost);
}

// A file that reads and fits the flash may still be no image at all: a failed
// download, a binary, a HEX file or a text document would erase the flash and
// leave zeros or garbage in it. Stray lines in a real image are not reasons.
const char* RefusalOfReadableImage(const PreparedImage& image) {
    if (image.bytesRead == 0) return kMessageImageEmpty;
    if (image.findings.zeroByte.count > 0) return kMessageImageBinary;
    if (image.findings.notHex.count == image.bytesRead) return kMessageImageNoValues;
    return nullptr;
}

PreparedImage Refused(PreparedImage image, WriteOutcome outcome, std::string message) {
    image.refusal = outcome;
    image.message = std::move(message);
    image.bytes.clear();
    image.blockCount = 0;
    return image;
}

// The steps of an attempt around its image: check the port text, close every
// port, open and set up the chosen one, start "log.txt", then `withImage`
// over the open link and its device's name; the port is closed on every
// path, after the message.
template <typename WithImage>
WriteOutcome WithLoaderPort(const std::string& portText, WriteObserver& observer,
                            WithImage withImage) {
    const PortChoice choice = ParsePortText(portText);
    if (!choice.Names())
        return Tell(observer, WriteOutcome::PortNumberZero, PortNumberZeroMessage(portText));

    ComCloseAll();
    std::string failure;
    const std::unique_ptr<LoaderPort> port = LoaderPort::Open(choice, observer, &failure);
    if (!port) return Tell(observer, WriteOutcome::PortOpenFailed, PortOpenFailedMessage(failure));
    const std::string device = DeviceName(choice);
    // The attempt begins with its port open.
    BeginAttempt(observer, device);
    // Declared after the port, so that the trace file closes before it.
    const TraceLog traceLog(
        [&observer](const std::string& warning) { ShowWarning(observer, warning); });
    return withImage(port->Link(), device);
}

}  // namespace

PreparedImage PrepareImageFile(const std::string& path,
                               const std::optional<std::string>& expectedSha256) {
    std::FILE* file = OpenImageFile(path);
    if (file == nullptr) {
        const int error = errno;
        std::error_code unknown;
        const std::string reason = std::filesystem::is_directory(PathOf(path), unknown)
                                       ? std::string("it is a folder")
                                       : std::string(std::strerror(error));
        return Refused({}, WriteOutcome::FileMissing, FileMissingMessage(path, reason));
    }
    return PrepareOpenedImageFile(file, expectedSha256);
}

PreparedImage PrepareOpenedImageFile(std::FILE* file,
                                     const std::optional<std::string>& expectedSha256) {
    PreparedImage image;
    Sha256 fileHash;
    image.findings = ReadImageFile(file, image.bytes,
                                   [&fileHash](std::string_view bytes) { fileHash.Add(bytes); });
    image.bytesRead = image.bytes.size();
    // A file cut short by a read error would write a truncated image.
    if (!image.findings.complete) {
        return Refused(std::move(image), WriteOutcome::FileMissing, kMessageFileUnreadable);
    }
    const std::optional<int> blockCount = PadImage(image.bytes);
    if (!blockCount) {
        return Refused(std::move(image), WriteOutcome::FlashOverflow, FlashOverflowMessage());
    }
    image.blockCount = *blockCount;
    image.sha256 = fileHash.HexDigest();
    // Another file than the one expected is named as such, whatever else may
    // be wrong with it.
    if (expectedSha256) {
        const std::string expected = LowercaseSha256Hex(*expectedSha256);
        if (image.sha256 != expected) {
            std::string message = WrongSha256Message(image.sha256, expected);
            return Refused(std::move(image), WriteOutcome::WrongSha256, std::move(message));
        }
    }
    if (const char* refusal = RefusalOfReadableImage(image)) {
        return Refused(std::move(image), WriteOutcome::NotAnImage, refusal);
    }
    return image;
}

PortChoice ParsePortText(const std::string& text) {
    PortChoice choice;
    ComParsePortText(text, &choice.number, &choice.path);
    return choice;
}

std::string DeviceName(const PortChoice& choice) {
    if (!choice.path.empty()) return choice.path;
    const std::string path = ComDevicePath(choice.number);
    return path.empty() ? "port " + std::to_string(choice.number) : path;
}

void ShowMessage(WriteObserver& observer, const std::string& text) {
    observer.OnEvent({.kind = WriteEvent::Kind::Message, .text = text});
}

void ShowWarning(WriteObserver& observer, const std::string& text, bool keptInRecord) {
    observer.OnEvent(
        {.kind = WriteEvent::Kind::Warning, .text = text, .keptInRecord = keptInRecord});
}

void AttemptNotes::Take(const WriteEvent& event) {
    switch (event.kind) {
        case WriteEvent::Kind::Begun:
            attemptId = event.attemptId;
            break;
        case WriteEvent::Kind::ImageRead:
            image = *event.image;
            break;
        case WriteEvent::Kind::Message:
            message = event.text;
            break;
        case WriteEvent::Kind::Warning:
            if (event.keptInRecord) note = event.text;
            break;
        default:
            break;
    }
}

std::string BeginAttempt(WriteObserver& observer, const std::string& device) {
    std::string attemptId = NewAttemptId();
    observer.OnEvent({.kind = WriteEvent::Kind::Begun, .attemptId = attemptId, .device = device});
    return attemptId;
}

std::unique_ptr<LoaderPort> LoaderPort::Open(const PortChoice& choice, WriteObserver& observer,
                                             std::string* failure) {
    const ComOpening opening =
        choice.path.empty() ? ComOpenNumber(choice.number) : ComOpenDevice(choice.path);
    if (opening.result != 0) {
        *failure = opening.failure;
        return nullptr;
    }
    return std::unique_ptr<LoaderPort>(
        new LoaderPort(opening.port, nullptr, ComPort(opening.port), observer));
}

std::unique_ptr<LoaderPort> LoaderPort::OpenOwn(const std::string& path, WriteObserver& observer,
                                                std::string* failure) {
    auto history = std::make_unique<TrafficHistory>();
    std::string reason;
    std::shared_ptr<SerialPort> port = SerialPort::Open(path, *history, &reason);
    if (!port) {
        *failure = path + ": " + reason;
        return nullptr;
    }
    return std::unique_ptr<LoaderPort>(new LoaderPort(0, std::move(history), port, observer));
}

LoaderPort::LoaderPort(int number, std::unique_ptr<TrafficHistory> ownHistory,
                       std::shared_ptr<SerialPort> port, WriteObserver& observer)
    : number_(number),
      ownHistory_(std::move(ownHistory)),
      port_(std::move(port)),
      observer_(observer) {
    port_->History().SetDiagnosticSink([&observer](const std::string& line) {
        observer.OnEvent({.kind = WriteEvent::Kind::Diagnostic, .text = line});
    });
    // Each step whatever the other gives; a refusal is worth telling, yet the
    // device may still answer on the line as it is.
    if (!port_->ApplySettings(COM_SETTING_LOADER)) ShowWarning(observer, kWarningLineSettings);
    if (!port_->SetReadTimeout(kLoaderReadTimeoutMs)) ShowWarning(observer, kWarningReadTimeout);
    WarnOfSlowAdapter(port_->Path(), observer);
}

LoaderPort::~LoaderPort() {
    port_->History().SetDiagnosticSink({});
    bool closed = true;
    if (number_ == 0) {
        closed = port_->Close();
    } else {
        // The table closes the device only once nobody else holds it.
        port_.reset();
        closed = ComClose(number_) == 0;
    }
    if (!closed) ShowWarning(observer_, kWarningPortNotClosed);
}

TraceLog::TraceLog(std::function<void(const std::string&)> warn) : warn_(std::move(warn)) {
    file_ = std::fopen(kTraceLogName, "w");
    if (file_ == nullptr) {
        WarnFromErrno();
    } else if (std::fputs(kTraceLogHeader, file_) < 0) {
        WarnFromErrno();
    }
}

TraceLog::~TraceLog() {
    if (file_ != nullptr && std::fclose(file_) != 0) WarnFromErrno();
}

void TraceLog::WarnFromErrno() { warn_(TraceLogWarning(std::strerror(errno))); }

WriteOutcome WriteImage(SerialLink& link, const std::string& device, const PreparedImage& image,
                        WriteObserver& observer, const LoaderTimings& timings) {
    const LoaderResult result =
        RunLoaderProtocol(link, image.bytes, image.blockCount, observer, timings);
    // Before the completion text, which is the last word the user sees.
    if (result.neverFellSilent) {
        ShowWarning(observer, NeverFellSilentWarning(timings.quietListenLimitMs), true);
    }
    return TellLoaderEnding(observer, device, result);
}

namespace {

// Over an open port: tells the image read, and writes it unless it is refused.
WriteOutcome TellAndWriteImage(SerialLink& link, const std::string& device,
                               const PreparedImage& image, WriteObserver& observer,
                               const LoaderTimings& timings) {
    observer.OnEvent({.kind = WriteEvent::Kind::ImageRead, .image = &image});
    if (image.refusal) return Tell(observer, *image.refusal, image.message);
    return WriteImage(link, device, image, observer, timings);
}

}  // namespace

WriteOutcome WritePreparedImage(const std::string& portText, const PreparedImage& image,
                                WriteObserver& observer, const LoaderTimings& timings) {
    return WithLoaderPort(portText, observer, [&](SerialLink& link, const std::string& device) {
        return TellAndWriteImage(link, device, image, observer, timings);
    });
}

WriteOutcome WriteFirmware(const std::string& portText, const ImageChoice& chooseImage,
                           WriteObserver& observer, const LoaderTimings& timings) {
    return WithLoaderPort(portText, observer, [&](SerialLink& link, const std::string& device) {
        const std::optional<std::string> chosen = chooseImage();
        if (!chosen) return WriteOutcome::ChoiceCancelled;
        return TellAndWriteImage(link, device, PrepareImageFile(*chosen), observer, timings);
    });
}
