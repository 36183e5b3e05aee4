// Everything that keeps a program's results, opened in one order for every
// write, the single one and the station's alike: the journal of attempts,
// the outbox for the line's database (with a server), the record, and the
// hook run after each result. Opening it records the attempts that earlier
// programs left in the middle.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "attempt_journal.h"
#include "attempt_record.h"
#include "hook_after_result.h"
#include "journal.h"
#include "line_outbox.h"
#include "write_events.h"

// Where the results go.
struct ResultPlaces {
    std::string journalPath;  // empty: the journal's default place
    std::string server;       // the line's database (a libpq connection string); empty: none
    std::string recordPath;   // empty: no record
    std::string imagePath;    // as every row names it
    std::string stationName;  // in every row; empty: this computer's name
    std::chrono::milliseconds recordLockWait = kRecordLockWait;
};

class ResultKeeping {
  public:
    // Opens the journal, then the outbox, then the record, and gives the
    // attempts that programs which ended left in the middle their rows (each
    // told through `warn`, which is also told of rows that cannot be written
    // and, from the sender's thread, when sending stops or starts). nullptr,
    // with *failure the message for the user, when the journal does not open
    // or libpq cannot read the server's text; nothing is kept open then.
    static std::unique_ptr<ResultKeeping> Open(ResultPlaces places,
                                               std::optional<HookAfterResult> hook,
                                               std::function<void(const std::string&)> warn,
                                               std::string* failure);

    Journal& JournalOfAttempts() { return *journal_; }
    AttemptRecord& Record() { return *record_; }
    // The hook run after each result; nullptr: none.
    const HookAfterResult* Hook() const { return hook_ ? &*hook_ : nullptr; }
    // The server's name as the journal keeps it (never with a password);
    // empty without a server.
    const std::string& ServerName() const;

    // The journal's observer in front of `front`, which commits each attempt
    // as it begins: the attempts of `slot` (empty outside a station), of the
    // image read with `imageSha256`, written by `operatorName`, of the board
    // `boardId` when the command names it (empty otherwise).
    std::unique_ptr<AttemptJournal> Journaled(WriteObserver& front, const std::string& slot,
                                              const std::string& imageSha256,
                                              const std::string& operatorName,
                                              const std::string& boardId);

    // Tells `observer` the result of an attempt whose row is recorded, then
    // runs the hook and tells how it went (`slot`: as typed, in the station).
    void TellResult(WriteObserver& observer, const EndedAttempt& attempt, const RecordedRow& row,
                    const std::string& slot = {}) const;

    // Whether a board passed before with this image: asked of the server
    // when there is one, else of the journal; *notice set when the answer is
    // the journal's for want of the server's, or when neither can say.
    std::optional<EarlierPass> FindPass(const std::string& boardId, const std::string& imageSha256,
                                        std::string* notice);

    // Results on their way to the line's database as last counted: 0
    // without a server, nullopt when unknown.
    std::optional<int> ResultsWaitingForServer() const {
        return outbox_ ? outbox_->Waiting() : 0;
    }
    // After a run: the rows the record could not take even now, as CSV text
    // with its header, for the front to show whole; empty when every row is in.
    std::string UnwrittenRows() { return record_->UnwrittenRows(); }
    // At a run's end: waits a while for the results on their way to the
    // server, and warns of those that stay in the journal.
    void Finish();

  private:
    ResultKeeping(ResultPlaces places, std::optional<HookAfterResult> hook)
        : places_(std::move(places)), hook_(std::move(hook)) {}

    const ResultPlaces places_;
    const std::optional<HookAfterResult> hook_;
    std::unique_ptr<Journal> journal_;
    std::unique_ptr<LineOutbox> outbox_;  // with a server
    std::unique_ptr<AttemptRecord> record_;
};
