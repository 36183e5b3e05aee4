/*
 * Connects the journal to the line's database: results waiting in the journal are sent by a
 * LineSender, and earlier passes of a board are looked up in both places. Open() checks the
 * server's name, then builds the outbox and its sender; Finish() gives the sender a last span of
 * time to empty the queue. Trouble with sending is told through `warn_`, trouble with a lookup
 * through the caller's `notice`.
 */
#include "line_outbox.h"

#include "line_database.h"
#include "messages.h"
#include "pg_connection.h"

LineOutbox::LineOutbox(Journal& journal, std::string conninfo, std::string serverName,
                       std::function<void(const std::string&)> warn)
    : journal_(journal),
      conninfo_(std::move(conninfo)),
      serverName_(std::move(serverName)),
      warn_(std::move(warn)) {}

bool NameServerToSendTo(const std::string& conninfo, std::string* name, std::string* failure) {
    if (!ServerName(conninfo, name, failure)) return false;
    // A conninfo can be well formed and still name no server, which is refused too.
    if (!name->empty()) return true;
    *failure = "it names no server";
    return false;
}

std::unique_ptr<LineOutbox> LineOutbox::Open(Journal& journal, const std::string& conninfo,
                                             std::function<void(const std::string&)> warn,
                                             std::string* failure, LineSenderTimings timings) {
    std::string reason;
    std::string name;
    if (!NameServerToSendTo(conninfo, &name, &reason)) {
        *failure = ServerRefusal(reason);
        return nullptr;
    }
    std::unique_ptr<LineOutbox> outbox(
        new LineOutbox(journal, conninfo, std::move(name), std::move(warn)));
    // `name` was moved into the outbox, so the server's name is read from there. The callback
    // holds its own copy of `warn` and does not refer to the outbox.
    outbox->sender_ = std::make_unique<LineSender>(
        journal, conninfo, outbox->serverName_,
        [warn = outbox->warn_](const LineSenderChange& change) {
            // A refused result is told by itself; only other changes say whether the database is
            // back or down.
            if (change.refused) {
                warn(LineResultRefusedWarning(change.refused->attemptId, change.refused->reason));
            } else {
                warn(change.sending ? std::string(kLineDatabaseBackNotice)
                                    : LineDatabaseDownWarning(change.reason, change.waiting));
            }
        },
        timings);
    return outbox;
}

void LineOutbox::Finish(std::chrono::milliseconds wait) {
    const std::optional<int> left = sender_->Drain(wait);
    // An empty `left` also differs from 0, so an unknown number of results is warned of like a
    // known one.
    if (left != 0) warn_(LineResultsStayWarning(left));
}

std::optional<EarlierPass> LineOutbox::FindPass(const std::string& boardId,
                                                const std::string& imageSha256,
                                                std::string* notice,
                                                std::chrono::milliseconds wait) {
    // One deadline covers both connecting and asking, so a slow connection leaves less time for
    // the question.
    const PgDeadline deadline = PgDeadline::In(wait);
    std::string failure;
    bool asked = false;
    if (auto database = LineDatabase::Connect(conninfo_, deadline, &failure)) {
        std::optional<EarlierPass> pass;
        asked = database->FindPass(boardId, imageSha256, deadline, &pass, &failure);
        if (pass) return pass;
    }
    // The server's "no" does not cover this station's own results that are
    // still on their way to it: the journal is asked either way.
    if (!asked) *notice = JournalAnswerStandsWarning(failure);
    std::string journalNotice;
    std::optional<EarlierPass> pass = FindPassInJournal(journal_, boardId, imageSha256, &journalNotice);
    // Appended to, so `*notice` should come in empty. When server and journal both fail, it holds
    // two lines, the server's first.
    if (!journalNotice.empty()) *notice += (notice->empty() ? "" : "\n") + journalNotice;
    return pass;
}

// No pass and no notice means the journal holds none; no pass with a notice means it could not be
// asked.
std::optional<EarlierPass> FindPassInJournal(Journal& journal, const std::string& boardId,
                                             const std::string& imageSha256, std::string* notice) {
    std::string failure;
    std::optional<EarlierPass> pass;
    if (!journal.FindPass(boardId, imageSha256, &pass, &failure)) {
        *notice = EarlierPassUnknownWarning(failure);
    }
    return pass;
}
