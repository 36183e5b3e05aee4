/*
 * Brings up a program's result storage in a fixed order, then routes each request to the part that
 * can answer it. The journal opens first because the outbox and the record both work on it. With a
 * server configured, the record gets the outbox's server name and a callback to nudge its sender;
 * without one, lookups use the journal alone.
 */
#include "result_keeping.h"

std::unique_ptr<ResultKeeping> ResultKeeping::Open(ResultPlaces places,
                                                   std::optional<HookAfterResult> hook,
                                                   std::function<void(const std::string&)> warn,
                                                   std::string* failure) {
    std::unique_ptr<ResultKeeping> keeping(new ResultKeeping(std::move(places), std::move(hook)));
    // `places` has been moved from by now, so the paths must be read from the kept copy.
    const ResultPlaces& at = keeping->places_;
    keeping->journal_ = OpenJournal(at.journalPath, failure);
    if (!keeping->journal_) return nullptr;
    if (!at.server.empty()) {
        keeping->outbox_ = LineOutbox::Open(*keeping->journal_, at.server, warn, failure);
        if (!keeping->outbox_) return nullptr;
    }
    keeping->record_ = std::make_unique<AttemptRecord>(at.recordPath, at.imagePath, at.stationName,
                                                       warn, at.recordLockWait);
    // The callback holds a bare pointer to the outbox. `record_` is declared after `outbox_` and
    // so is destroyed first; swapping the two members would leave that pointer dangling while the
    // record still exists.
    if (LineOutbox* outbox = keeping->outbox_.get()) {
        keeping->record_->KeepIn(keeping->journal_.get(), outbox->ServerName(),
                                 [outbox] { outbox->Nudge(); });
    } else {
        keeping->record_->KeepIn(keeping->journal_.get());
    }
    // Boards an earlier program left half written: each told, and recorded.
    RecordInterruptedAttempts(*keeping->journal_, *keeping->record_, warn);
    return keeping;
}

const std::string& ResultKeeping::ServerName() const {
    // The function returns a reference, so the empty name needs storage that outlives the call.
    static const std::string kNone;
    return outbox_ ? outbox_->ServerName() : kNone;
}

std::unique_ptr<AttemptJournal> ResultKeeping::Journaled(WriteObserver& front,
                                                         const std::string& slot,
                                                         const std::string& imageSha256,
                                                         const std::string& operatorName,
                                                         const std::string& boardId) {
    return std::make_unique<AttemptJournal>(
        *journal_,
        JournaledAttempts{slot, places_.imagePath, imageSha256, operatorName, places_.recordPath,
                          boardId, ServerName()},
        front);
}

// The leading :: in the body selects the free function; unqualified, the name would find this
// member instead.
void ResultKeeping::TellResult(WriteObserver& observer, const EndedAttempt& attempt,
                               const RecordedRow& row, const std::string& slot) const {
    ::TellResult(observer, attempt, row, Hook(), slot);
}

std::optional<EarlierPass> ResultKeeping::FindPass(const std::string& boardId,
                                                   const std::string& imageSha256,
                                                   std::string* notice) {
    return outbox_ ? outbox_->FindPass(boardId, imageSha256, notice)
                   : FindPassInJournal(*journal_, boardId, imageSha256, notice);
}

void ResultKeeping::Finish() {
    if (outbox_) outbox_->Finish();
}
