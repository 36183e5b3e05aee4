#include "attempt_record.h"

#include "exit_codes.h"
#include "listed_port.h"
#include "messages.h"

std::string DeviceName(const PortChoice& choice) {
    if (!choice.path.empty()) return choice.path;
    const std::string path = ComDevicePath(choice.number);
    return path.empty() ? "port " + std::to_string(choice.number) : path;
}

ListedAdapter LookUpAdapter(const std::string& device) {
    const std::optional<SerialPortInfo> port = FindListedPort(ComListPorts(), device);
    return port ? ListedAdapter{port->usbId, port->serialNumber} : ListedAdapter{};
}

AttemptRecord::AttemptRecord(const std::string& path, std::string imagePath,
                             std::function<void(const std::string&)> warn,
                             std::chrono::milliseconds)
    : warn_(std::move(warn)), path_(path), imagePath_(std::move(imagePath)) {
    if (!path.empty()) record_.emplace(path);
}

void AttemptRecord::Add(const EndedAttempt& attempt) {
    if (!record_) return;
    const std::lock_guard lock(mutex_);
    if (!listed_) listed_ = ComListPorts();
    WriteRecordRow row;
    row.portPath = attempt.device;
    row.imagePath = imagePath_;
    row.outcome = OutcomeName(attempt.outcome);
    row.exitCode = ExitCodeFor(attempt.outcome);
    row.seconds = attempt.seconds;
    row.message = EnglishLine(attempt.message);
    if (const auto adapter = FindListedPort(*listed_, attempt.device)) {
        row.usbId = adapter->usbId;
        row.serialNumber = adapter->serialNumber;
    }
    // A missing file has no bytes to count; a refused one has no blocks.
    const PreparedImage* image = attempt.image;
    if (image && image->refusal != WriteOutcome::FileMissing) row.imageBytes = image->bytesRead;
    if (image) row.imageSha256 = image->sha256;
    if (image && !image->refusal) {
        row.blocks = image->blockCount;
        row.paddedCrc32 = Crc32(image->bytes);
    }
    const RecordAppend append = record_->Append(row);
    if (append.failure && *append.failure != lastFailure_) {
        lastFailure_ = *append.failure;
        warn_(RecordWarning(*append.failure));
    }
    if (!append.columnsLeftOut.empty() && !layoutWarned_) {
        layoutWarned_ = true;
        std::string columns;
        for (const std::string& column : append.columnsLeftOut) {
            columns += (columns.empty() ? "" : ", ") + column;
        }
        warn_(RecordLayoutWarning(path_, columns));
    }
}

void AttemptRecord::AddRefusedImage(const std::vector<std::string>& devices,
                                    const PreparedImage& image) {
    for (const std::string& device : devices) {
        Add({device, &image, *image.refusal, 0, image.message});
    }
}

std::string AttemptRecord::UnwrittenRows() { return {}; }
