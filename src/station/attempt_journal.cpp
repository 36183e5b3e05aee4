#include "attempt_journal.h"

#include "messages.h"
#include "write_attempt.h"
#include "write_record.h"

AttemptJournal::AttemptJournal(Journal& journal, JournaledAttempts shared, WriteObserver& front)
    : journal_(journal), shared_(std::move(shared)), front_(front) {}

void AttemptJournal::OnEvent(const WriteEvent& event) {
    if (event.kind == WriteEvent::Kind::Begun) {
        const JournalAttempt attempt{
            event.attemptId,     Iso8601(LocalTimeNow()), shared_.slot,
            event.device,        event.boardId,           shared_.imagePath,
            shared_.imageSha256, shared_.operatorName,    shared_.recordPath};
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

bool AttemptJournal::StopRequested() { return declined_ || front_.StopRequested(); }
