/*
 * Stands between the source of write events and the front observer, and passes every event on. A
 * beginning attempt goes to the journal first; if that fails, StopRequested answers true until the
 * attempt's result arrives. The free functions open the journal and settle what earlier programs
 * left in it.
 */
#include "attempt_journal.h"

#include "messages.h"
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
        // The ID that came with the event wins; the one named by the command only fills the gap.
        attempt.boardId = event.boardId.empty() ? shared_.boardId : event.boardId;
        attempt.image = shared_.imagePath;
        attempt.imageSha256 = shared_.imageSha256;
        attempt.operatorName = shared_.operatorName;
        attempt.recordPath = shared_.recordPath;
        attempt.server = shared_.server;
        std::string failure;
        declined_ = !journal_.Begin(attempt, &failure);
        // The front hears of the attempt before the warning, so the warning falls within an
        // attempt it already knows.
        front_.OnEvent(event);
        if (declined_) ShowWarning(front_, JournalBeginWarning(failure));
        return;
    }
    // A declined attempt ends with its result; the next one is asked anew.
    if (event.kind == WriteEvent::Kind::Result) declined_ = false;
    front_.OnEvent(event);
}

bool AttemptJournal::StopRequested() { return declined_ || front_.StopRequested(); }

std::unique_ptr<Journal> OpenJournal(const std::string& path, std::string* refusal) {
    std::string failure;
    std::unique_ptr<Journal> journal =
        Journal::Open(path.empty() ? Journal::DefaultPath() : path, &failure);
    if (!journal) *refusal = JournalOpenRefusal(failure);
    return journal;
}

void RecordInterruptedAttempts(Journal& journal, AttemptRecord& record,
                               const std::function<void(const std::string&)>& warn) {
    std::string failure;
    const std::vector<JournalAttempt> interrupted = journal.TakeInterrupted(
        [&record](const JournalAttempt& attempt) { return record.InterruptedRow(attempt); },
        &failure);
    for (const JournalAttempt& attempt : interrupted) {
        warn(InterruptedWarning(attempt.device, attempt.boardId, attempt.began));
    }
    if (!failure.empty()) warn(JournalResultWarning(failure));
    // Runs even when nothing was interrupted, so that rows still waiting from earlier runs reach
    // the file too. It warns of its own failures.
    record.WriteWaiting();
}
