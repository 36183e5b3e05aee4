/*
 * Turns each ended attempt into a row and brings it to the record's file, by way of the journal
 * when there is one. Add() builds and stamps the row, CommitToJournal() hands results to the
 * journal in order, and WriteKept() appends to the file what waits in memory and in the journal. A
 * row that gets no further stays in kept_ (for the file), in notInJournal_ (for the journal) or in
 * both. inFileNotNoted_ holds the IDs of rows the file has but the journal still lists as waiting.
 * Threads share these three, and mutex_ guards them.
 */
#include "attempt_record.h"

#include <algorithm>
#include <utility>

#include "attempt_id.h"
#include "event_words.h"
#include "exit_status.h"
#include "listed_port.h"
#include "messages.h"

ListedAdapter LookUpAdapter(const std::string& device, const PortLister& listPorts) {
    const std::optional<SerialPortInfo> port = FindListedPort(listPorts(), device);
    if (!port) return {};
    return {port->usbId, port->serialNumber};
}

AttemptRecord::AttemptRecord(const std::string& path, std::string imagePath,
                             const std::string& stationName,
                             std::function<void(const std::string&)> warn,
                             std::chrono::milliseconds lockWait, PortLister listPorts,
                             std::function<LocalTime()> clock)
    : warn_(std::move(warn)),
      path_(path),
      imagePath_(std::move(imagePath)),
      listPorts_(std::move(listPorts)),
      clock_(std::move(clock)),
      hostName_(ThisHostName()),
      stationName_(stationName.empty() ? hostName_ : stationName) {
    // record_ is declared before clock_ and hostName_, so it is built here in the body, once both
    // are set. With an empty path it stays empty, and the methods below test it before they touch
    // the file.
    if (!path.empty()) record_.emplace(path, clock_, hostName_, lockWait);
}

WriteRecordRow AttemptRecord::RowOf(const EndedAttempt& attempt) const {
    WriteRecordRow row;
    row.portPath = attempt.device;
    row.imagePath = attempt.step.imagePath.empty() ? imagePath_ : attempt.step.imagePath;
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
    row.stationName = stationName_;
    row.step = StepName(attempt.step.step, attempt.step.steps);
    // Needs row.attemptId, so it comes after the line that may have made a new one.
    row.sequenceId = SequenceIdOf(attempt.step, row.attemptId);
    // The adapter at the port now: one plugged in or swapped since an
    // earlier row is named as it is.
    const ListedAdapter adapter =
        attempt.adapter ? *attempt.adapter : LookUpAdapter(attempt.device, listPorts_);
    row.usbId = adapter.usbId;
    row.serialNumber = adapter.serialNumber;
    // A missing file has no bytes to count; a refused one has no blocks.
    const PreparedImage* image = attempt.image;
    // An empty refusal compares unequal to FileMissing, so an accepted image gets its byte count
    // here too.
    if (image && image->refusal != WriteOutcome::FileMissing) row.imageBytes = image->bytesRead;
    if (image) row.imageSha256 = image->sha256;
    if (image && !image->refusal) {
        row.blocks = image->blockCount;
        row.paddedCrc32 = Crc32(image->bytes);
    }
    return row;
}

// Goes through RowOf() with an EndedAttempt filled from the journal's entry, then puts right what
// RowOf() cannot know. No image is attached, so the byte count, blocks and CRC are left unset. The
// row is only returned, not written.
AttemptRow AttemptRecord::InterruptedRow(const JournalAttempt& attempt) const {
    EndedAttempt interrupted;
    interrupted.device = attempt.device;
    interrupted.outcome = WriteOutcome::Interrupted;
    interrupted.message = kMessageInterrupted;
    interrupted.attemptId = attempt.attemptId;
    interrupted.boardId = attempt.boardId;
    interrupted.operatorName = attempt.operatorName;
    interrupted.step = {attempt.sequenceId, attempt.step, attempt.steps, attempt.image};
    // Looked up no more: the adapter now need not be the board's.
    interrupted.adapter = ListedAdapter{};
    WriteRecordRow row = RowOf(interrupted);
    // RowOf() falls back to imagePath_, this run's image, when the step names none; the
    // interrupted attempt's own path replaces it.
    row.imagePath = attempt.image;
    row.imageSha256 = attempt.imageSha256;
    AttemptRow columns = RowColumns({clock_(), std::move(row)}, hostName_);
    // The row tells when the attempt began, not when it was found.
    for (auto& [name, value] : columns) {
        if (name == "time") value = attempt.began;
    }
    return columns;
}

// The row is built before the lock is taken, so listing the ports does not hold up other threads.
// Rows of two threads therefore stand in the order they got the lock, which need not be the order
// of their times.
RecordedRow AttemptRecord::Add(const EndedAttempt& attempt) {
    WriteRecordRow row = RowOf(attempt);
    // The time of the attempt, however long the row waits for the file.
    StampedRow stamped{clock_(), std::move(row)};
    RecordedRow recorded{false, RowColumns(stamped, hostName_)};
    const std::lock_guard lock(mutex_);
    bool inJournal = false;
    if (journal_) {
        JournalAttempt began{stamped.row.attemptId,   Iso8601(stamped.time), {},
                                   attempt.device,          attempt.boardId,       imagePath_,
                                   stamped.row.imageSha256, attempt.operatorName,  path_,
                                   server_};
        began.step = attempt.step.step;
        began.steps = attempt.step.steps;
        began.sequenceId = stamped.row.sequenceId;
        // After those that came before it.
        notInJournal_.push_back({began, {began.attemptId, recorded.columns}});
        // True only when the whole queue went in, and with it this result, which is last.
        inJournal = CommitToJournal();
    }
    if (!record_) return recorded;

    if (!inJournal) {
        // After a failed commit this result is still at the back, since CommitToJournal() stops at
        // the first one refused.
        if (journal_) notInJournal_.back().keptForFile = true;
        kept_.push_back(std::move(stamped));
    }
    std::string failure;
    recorded.inFile = WriteKept(&failure);
    if (!recorded.inFile) WarnOnce(failure, RecordRowKeptWarning);
    return recorded;
}

// Works from the front and stops at the first failure, so that no later result overtakes an
// earlier one.
bool AttemptRecord::CommitToJournal() {
    while (!notInJournal_.empty()) {
        const NotInJournal& first = notInJournal_.front();
        std::string failure;
        if (!journal_->Record(first.attempt, first.result, &failure)) {
            WarnOnce(failure, JournalResultWarning);
            return false;
        }
        // Its row comes to the file from the journal now; or, when the file
        // took it already, the journal is told so.
        if (first.keptForFile) {
            const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const StampedRow& row) {
                return row.row.attemptId == first.result.attemptId;
            });
            if (kept != kept_.end()) {
                // Left in kept_, the row would be gathered twice by WriteKept(): once from memory
                // and once from the journal.
                kept_.erase(kept);
            } else {
                inFileNotNoted_.insert(first.result.attemptId);
            }
        }
        // `first` refers to this element, so nothing may use it from here on.
        notInJournal_.erase(notInJournal_.begin());
        // Called with mutex_ held: a callback that came back into Add() or KeptRows() would lock
        // it a second time.
        if (committed_) committed_();
    }
    return true;
}

// Compares with the last failure only: reasons A, A, B, A give three warnings. File and journal
// share lastFailure_, and a success in between does not reset it.
void AttemptRecord::WarnOnce(const std::string& failure,
                             std::string (*warning)(const std::string&)) {
    if (failure == lastFailure_) return;
    lastFailure_ = failure;
    warn_(warning(failure));
}

// `image.refusal` must be set, as it is dereferenced. The attempt ID stays empty, so RowOf() gives
// each device's row a new one.
void AttemptRecord::AddRefusedImage(const std::vector<std::string>& devices,
                                    const PreparedImage& image) {
    EndedAttempt refused;
    refused.image = &image;
    refused.outcome = *image.refusal;
    refused.message = image.message;
    for (const std::string& device : devices) {
        refused.device = device;
        Add(refused);
    }
}

// Does not try the journal again: results in notInJournal_ wait for the next Add() or for
// UnwrittenRows().
bool AttemptRecord::WriteWaiting(std::string* failure) {
    if (!record_) return true;
    const std::lock_guard lock(mutex_);
    if (WriteKept(failure)) return true;
    WarnOnce(*failure, RecordRowKeptWarning);
    return false;
}

// The journal is tried first, so that a result it takes now leaves kept_ and reaches the file from
// there. `shown` holds the IDs already listed, because one result can wait for the file and the
// journal at once.
std::string AttemptRecord::UnwrittenRows() {
    const std::lock_guard lock(mutex_);
    if (journal_) CommitToJournal();
    std::vector<AttemptRow> rows;
    std::set<std::string> shown;
    // Why the rows stay was warned of when they were kept.
    std::string failure;
    if (record_ && !WriteKept(&failure)) {
        for (const StampedRow& kept : kept_) {
            rows.push_back(RowColumns(kept, hostName_));
            shown.insert(kept.row.attemptId);
        }
        for (JournalResult& waiting : WaitingInJournal()) {
            rows.push_back(std::move(waiting.row));
            shown.insert(waiting.attemptId);
        }
    }
    // These are shown even when the file has their rows, since the journal still lacks them.
    for (const NotInJournal& result : notInJournal_) {
        if (!shown.contains(result.result.attemptId)) rows.push_back(result.result.row);
    }
    if (rows.empty()) return {};
    return record_ ? record_->CsvText(rows) : WriteRecord(std::string()).CsvText(rows);
}

// The two counts do not overlap: a result that enters the journal is taken out of kept_ in the
// same step.
std::size_t AttemptRecord::KeptRows() const {
    const std::lock_guard lock(mutex_);
    return kept_.size() + (record_ ? WaitingInJournal().size() : 0);
}

std::vector<JournalResult> AttemptRecord::WaitingInJournal() const {
    if (!journal_) return {};
    // A journal that cannot be read adds no rows here; why is not this
    // list's to show.
    std::string failure;
    std::vector<JournalResult> waiting;
    journal_->WaitingForRecord(path_, &waiting, &failure);
    // The journal goes on listing these until MarkRecorded() succeeds; without this they would be
    // appended or shown again.
    std::erase_if(waiting, [this](const JournalResult& result) {
        return inFileNotNoted_.contains(result.attemptId);
    });
    return waiting;
}

// On failure the IDs stay in the set, and the next WriteKept() tries them again.
void AttemptRecord::NoteRecorded() {
    if (inFileNotNoted_.empty()) return;
    std::string failure;
    const std::vector<std::string> attemptIds(inFileNotNoted_.begin(), inFileNotNoted_.end());
    if (journal_->MarkRecorded(attemptIds, path_, &failure)) {
        inFileNotNoted_.clear();
    } else {
        WarnOnce(failure, JournalRecordedWarning);
    }
}

bool AttemptRecord::WriteKept(std::string* failure) {
    std::vector<AttemptRow> rows;
    for (const StampedRow& kept : kept_) rows.push_back(RowColumns(kept, hostName_));
    std::vector<std::string> fromJournal;
    for (JournalResult& waiting : WaitingInJournal()) {
        fromJournal.push_back(waiting.attemptId);
        rows.push_back(std::move(waiting.row));
    }
    // With nothing to append, an earlier failed note to the journal still gets its new try.
    if (rows.empty()) {
        NoteRecorded();
        return true;
    }
    // Rows from the journal may be in the file already: a program may have
    // ended between writing them and noting them.
    RecordAppend append;
    const bool appended =
        journal_ ? record_->AppendNotYetIn(rows, readSoFar_, &append, failure)
                 : record_->Append(std::span<const AttemptRow>(rows), &append, failure);
    // Done even when the append failed: rows found in the file are there whatever became of the
    // others.
    inFileNotNoted_.insert(append.alreadyInFile.begin(), append.alreadyInFile.end());
    if (appended) {
        kept_.clear();
        inFileNotNoted_.insert(fromJournal.begin(), fromJournal.end());
    }
    NoteRecorded();
    if (!appended) return false;
    // The rows are in the file, only without these columns, so this warns once per record and
    // still counts as success.
    if (!append.columnsLeftOut.empty() && !layoutWarned_) {
        layoutWarned_ = true;
        std::string columns;
        for (const std::string& column : append.columnsLeftOut) {
            columns += (columns.empty() ? "" : ", ") + column;
        }
        warn_(RecordLayoutWarning(path_, columns));
    }
    return true;
}

