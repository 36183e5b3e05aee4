#include "attempt_journal.h"

#include <map>
#include <set>

#include "event_words.h"
#include "messages.h"
#include "record_rows.h"
#include "write_attempt.h"
#include "write_record.h"

AttemptJournal::AttemptJournal(Journal& journal, JournaledAttempts shared, WriteObserver& front)
    : journal_(journal), shared_(std::move(shared)), front_(front) {}

void AttemptJournal::OnEvent(const WriteEvent& event) {
    if (event.kind == WriteEvent::Kind::Begun) {
        JournalAttempt attempt;
        attempt.attemptId = event.attemptId;
        attempt.began = Iso8601(LocalTimeNow());
        attempt.slot = shared_.slot;
        attempt.device = event.device;
        attempt.boardId = event.boardId.empty() ? shared_.boardId : event.boardId;
        // A station's attempt names the image of its own step.
        const bool ownImage = event.step && !event.step->imagePath.empty() && event.image;
        attempt.image = ownImage ? event.step->imagePath : shared_.imagePath;
        attempt.imageSha256 = ownImage ? event.image->sha256 : shared_.imageSha256;
        attempt.operatorName = shared_.operatorName;
        attempt.recordPath = shared_.recordPath;
        attempt.server = shared_.server;
        if (event.step) {
            attempt.step = event.step->step;
            attempt.steps = event.step->steps;
        }
        attempt.sequenceId = SequenceIdOf(event.step ? *event.step : SequenceStep{}, event.attemptId);
        std::string failure;
        declined_ = !journal_.Begin(attempt, &failure);
        front_.OnEvent(event);
        if (declined_) ShowWarning(front_, JournalBeginWarning(failure));
        return;
    }
    // A declined attempt ends with its result; the next one is asked anew.
    if (event.kind == WriteEvent::Kind::Result) declined_ = false;
    front_.OnEvent(event);
}

void AttemptJournal::OnSequenceEnded(const SequenceEnd& end) { front_.OnSequenceEnded(end); }

bool AttemptJournal::StopRequested() { return declined_ || front_.StopRequested(); }

std::unique_ptr<Journal> OpenJournal(const std::string& path, std::string* failure) {
    std::string reason;
    std::unique_ptr<Journal> journal =
        Journal::Open(path.empty() ? Journal::DefaultPath() : path, &reason);
    if (!journal) *failure = JournalOpenRefusal(reason);
    return journal;
}

namespace {

// The rows that the records of `attempts` (as each began) hold of them, by
// attempt ID: a record may have taken an attempt's row when the journal
// could not take its result. A record that names no attempts, or cannot be
// read, holds none.
std::map<std::string, AttemptRow> RowsInTheirRecords(const std::vector<JournalAttempt>& attempts) {
    std::map<std::string, std::set<std::string>> wanted;  // by record
    for (const JournalAttempt& attempt : attempts) {
        if (!attempt.recordPath.empty()) wanted[attempt.recordPath].insert(attempt.attemptId);
    }
    std::map<std::string, AttemptRow> rows;
    for (const auto& [recordPath, attemptIds] : wanted) {
        RecordFileRows record(recordPath);
        std::string failure;
        record.EachRow(
            [&](const AttemptRow& row, const RowPlace& place) {
                const std::string id = ColumnOf(row, "attempt_id");
                if (!place.broken && attemptIds.contains(id)) rows[id] = row;
                return true;
            },
            &failure);
    }
    return rows;
}

}  // namespace

void RecordInterruptedAttempts(Journal& journal, AttemptRecord& record,
                               const std::function<void(const std::string&)>& warn) {
    std::string failure;
    // An attempt whose row its record took, though the journal never took
    // its result, ended as that row says. Nothing is taken before that is
    // known.
    std::vector<JournalAttempt> cutOff;
    if (!journal.CutOffAttempts(&cutOff, &failure)) {
        warn(JournalResultWarning(failure));
        std::string recordFailure;  // warned of by the record
        record.WriteWaiting(&recordFailure);
        return;
    }
    const std::map<std::string, AttemptRow> inRecord = RowsInTheirRecords(cutOff);
    std::vector<JournalAttempt> interrupted;
    const bool taken = journal.TakeInterrupted(
        [&](const JournalAttempt& attempt) {
            const auto found = inRecord.find(attempt.attemptId);
            return found != inRecord.end() ? found->second : record.InterruptedRow(attempt);
        },
        &interrupted, &failure);
    for (const JournalAttempt& attempt : interrupted) {
        if (inRecord.contains(attempt.attemptId)) continue;
        warn(InterruptedWarning(attempt.device, attempt.boardId, attempt.began));
    }
    if (!taken) warn(JournalResultWarning(failure));
    std::string recordFailure;  // warned of by the record
    record.WriteWaiting(&recordFailure);
}
