/*
 * Turns ended write attempts into rows of a record file, and holds on to rows the file does not
 * take yet. Add builds and stamps a row and gives it to the journal, if there is one, or else to
 * the kept rows in memory; WriteKept then appends both kinds to the file in one go. A failed
 * append leaves them waiting for the next Add, WriteWaiting or UnwrittenRows. The mutex guards the
 * kept rows and the warning state, and WriteKept expects its caller to hold it.
 */
#include "attempt_record.h"

#include <utility>

#include "attempt_id.h"
#include "exit_codes.h"
#include "listed_port.h"
#include "messages.h"

// Asks for a fresh list on each call. A port that is not listed gives an empty ID and serial
// number, not an error.
ListedAdapter LookUpAdapter(const std::string& device, const PortLister& listPorts) {
    const std::optional<SerialPortInfo> port = FindListedPort(listPorts(), device);
    if (!port) return {};
    return {port->usbId, port->serialNumber};
}

AttemptRecord::AttemptRecord(const std::string& path, std::string imagePath,
                             std::function<void(const std::string&)> warn,
                             std::chrono::milliseconds lockWait, PortLister listPorts,
                             std::function<LocalTime()> clock)
    : warn_(std::move(warn)),
      path_(path),
      imagePath_(std::move(imagePath)),
      listPorts_(std::move(listPorts)),
      clock_(std::move(clock)),
      hostName_(ThisHostName()) {
    // An empty path leaves `record_` empty: rows are still built and offered to the journal, but
    // no file is written.
    if (!path.empty()) record_.emplace(path, clock_, hostName_, lockWait);
}

WriteRecordRow AttemptRecord::RowOf(const EndedAttempt& attempt) const {
    WriteRecordRow row;
    row.portPath = attempt.device;
    row.imagePath = imagePath_;
    row.outcome = OutcomeName(attempt.outcome);
    row.exitCode = ExitCodeFor(attempt.outcome);
    row.seconds = attempt.seconds;
    row.message = EnglishLine(attempt.message);
    if (!attempt.note.empty()) row.message += " " + EnglishLine(attempt.note);
    // An attempt that ended before its port opened (a refused image, a port
    // that does not open) gets its ID with its row: every row names one.
    row.attemptId = attempt.attemptId.empty() ? NewAttemptId() : attempt.attemptId;
    row.boardId = attempt.boardId;
    row.operatorName = attempt.operatorName;
    // The adapter at the port now: one plugged in or swapped since an
    // earlier row is named as it is.
    const ListedAdapter adapter =
        attempt.adapter ? *attempt.adapter : LookUpAdapter(attempt.device, listPorts_);
    row.usbId = adapter.usbId;
    row.serialNumber = adapter.serialNumber;
    // A missing file has no bytes to count; a refused one has no blocks.
    const PreparedImage* image = attempt.image;
    // An accepted image has no refusal, which also compares unequal to FileMissing, so its bytes
    // are counted too.
    if (image && image->refusal != WriteOutcome::FileMissing) row.imageBytes = image->bytesRead;
    if (image) row.imageSha256 = image->sha256;
    if (image && !image->refusal) {
        row.blocks = image->blockCount;
        row.paddedCrc32 = Crc32(image->bytes);
    }
    return row;
}

// Builds the row from what the journal noted when the attempt began, going through RowOf so that
// it has the same columns as any other.
RecordColumns AttemptRecord::InterruptedRow(const JournalAttempt& attempt) const {
    EndedAttempt interrupted;
    interrupted.device = attempt.device;
    interrupted.outcome = WriteOutcome::Interrupted;
    interrupted.message = kMessageInterrupted;
    interrupted.attemptId = attempt.attemptId;
    interrupted.boardId = attempt.boardId;
    interrupted.operatorName = attempt.operatorName;
    // Looked up no more: the adapter now need not be the board's.
    interrupted.adapter = ListedAdapter{};
    WriteRecordRow row = RowOf(interrupted);
    // RowOf filled in this object's image path; the interrupted attempt may have been writing
    // another image.
    row.imagePath = attempt.image;
    row.imageSha256 = attempt.imageSha256;
    RecordColumns columns = RowColumns({clock_(), std::move(row)}, hostName_);
    // The row tells when the attempt began, not when it was found.
    for (auto& [name, value] : columns) {
        if (name == "time") value = attempt.began;
    }
    return columns;
}

RecordedRow AttemptRecord::Add(const EndedAttempt& attempt) {
    WriteRecordRow row = RowOf(attempt);
    // The time of the attempt, however long the row waits for the file.
    StampedRow stamped{clock_(), std::move(row)};
    // Laid out before the stamped row may be moved away below; `inFile` stays false until an
    // append succeeds.
    RecordedRow recorded{false, RowColumns(stamped, hostName_)};
    bool inJournal = false;
    if (journal_) {
        const JournalAttempt began{stamped.row.attemptId,   Iso8601(stamped.time), {},
                                   attempt.device,          attempt.boardId,       imagePath_,
                                   stamped.row.imageSha256, attempt.operatorName,  path_,
                                   server_};
        std::string failure;
        inJournal = journal_->Record(began, {began.attemptId, recorded.columns}, &failure);
        // Runs before the mutex is taken, and only once the journal has the row.
        if (inJournal && committed_) committed_();
        if (!inJournal) {
            const std::lock_guard lock(mutex_);
            WarnOnce(failure, JournalResultWarning);
        }
    }
    if (!record_) return recorded;

    const std::lock_guard lock(mutex_);
    // A row in the journal must not be kept as well: WriteKept collects from both places and would
    // write it twice.
    if (!inJournal) kept_.push_back(std::move(stamped));
    const std::optional<std::string> failure = WriteKept();
    if (failure) WarnOnce(*failure, RecordRowKeptWarning);
    recorded.inFile = !failure;
    return recorded;
}

// Needs the mutex held. Only a repeat of the latest failure is silent: A, A, B, A warns three
// times.
void AttemptRecord::WarnOnce(const std::string& failure,
                             std::string (*warning)(const std::string&)) {
    if (failure == lastFailure_) return;
    lastFailure_ = failure;
    warn_(warning(failure));
}

// The image must have a refusal, which is read unchecked.
void AttemptRecord::AddRefusedImage(const std::vector<std::string>& devices,
                                    const PreparedImage& image) {
    EndedAttempt refused;
    refused.image = &image;
    refused.outcome = *image.refusal;
    refused.message = image.message;
    for (const std::string& device : devices) {
        // The attempt ID stays empty in the reused struct, so RowOf draws a new one for each
        // device.
        refused.device = device;
        Add(refused);
    }
}

std::optional<std::string> AttemptRecord::WriteWaiting() {
    if (!record_) return std::nullopt;
    const std::lock_guard lock(mutex_);
    const std::optional<std::string> failure = WriteKept();
    if (failure) WarnOnce(*failure, RecordRowKeptWarning);
    return failure;
}

std::string AttemptRecord::UnwrittenRows() {
    const std::lock_guard lock(mutex_);
    // Tries the file once more first, so the text holds only rows that still cannot be written.
    // They stay waiting afterwards.
    if (!record_ || WriteKept() == std::nullopt) return {};
    std::vector<RecordColumns> rows;
    for (const StampedRow& kept : kept_) rows.push_back(RowColumns(kept, hostName_));
    if (journal_) {
        for (JournalResult& waiting : journal_->WaitingForRecord(path_)) {
            rows.push_back(std::move(waiting.row));
        }
    }
    return record_->CsvText(rows);
}

std::size_t AttemptRecord::KeptRows() const {
    const std::lock_guard lock(mutex_);
    // Journal rows count only when there is a file for them to wait for.
    const std::size_t inJournal =
        journal_ && record_ ? journal_->WaitingForRecord(path_).size() : 0;
    return kept_.size() + inJournal;
}

std::optional<std::string> AttemptRecord::WriteKept() {
    std::vector<RecordColumns> rows;
    for (const StampedRow& kept : kept_) rows.push_back(RowColumns(kept, hostName_));
    std::vector<std::string> fromJournal;
    if (journal_) {
        for (JournalResult& waiting : journal_->WaitingForRecord(path_)) {
            fromJournal.push_back(waiting.attemptId);
            rows.push_back(std::move(waiting.row));
        }
    }
    if (rows.empty()) return std::nullopt;
    const RecordAppend append = record_->Append(std::span<const RecordColumns>(rows));
    // Returns before anything is cleared or marked, so every row is offered again next time.
    if (append.failure) return append.failure;
    kept_.clear();
    std::string failure;
    // Marked only after the append: the other way round, a failed append would lose the rows.
    if (!fromJournal.empty() && !journal_->MarkRecorded(fromJournal, path_, &failure)) {
        // The rows are in the file; the journal will offer them again.
        WarnOnce(failure, JournalResultWarning);
    }
    // Told once per object, since later appends would probably leave out the same columns.
    if (!append.columnsLeftOut.empty() && !layoutWarned_) {
        layoutWarned_ = true;
        std::string columns;
        for (const std::string& column : append.columnsLeftOut) {
            columns += (columns.empty() ? "" : ", ") + column;
        }
        warn_(RecordLayoutWarning(path_, columns));
    }
    return std::nullopt;
}

// An unknown name and an empty value both give an empty string.
std::string RecordedRow::Column(const std::string& name) const {
    for (const auto& [column, value] : columns) {
        if (column == name) return value;
    }
    return {};
}

bool BoardPassed(const EndedAttempt& attempt) { return attempt.outcome == WriteOutcome::Completed; }
