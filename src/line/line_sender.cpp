#include "line_sender.h"

#include <algorithm>

#include "line_database.h"
#include "pg_connection.h"

LineSender::LineSender(Journal& journal, std::string conninfo, std::string server,
                       std::function<void(const LineSenderChange&)> report,
                       LineSenderTimings timings)
    : journal_(journal),
      conninfo_(std::move(conninfo)),
      server_(std::move(server)),
      report_(std::move(report)),
      timings_(timings),
      thread_([this] { Run(); }) {}

LineSender::~LineSender() {
    stop_ = true;
    changed_.notify_all();
    thread_.join();
}

void LineSender::Nudge() {
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
    }
    changed_.notify_all();
}

std::optional<int> LineSender::CountWaiting() {
    // The reason the journal cannot count is not the count's to show.
    std::string failure;
    int count = 0;
    if (!journal_.CountWaitingForServer(server_, &count, &failure)) return std::nullopt;
    return count;
}

std::optional<int> LineSender::Drain(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // A round that begins from now on sees every result there is now.
    const std::uint64_t next = roundsBegun_ + 1;
    cutShort_ = nudged_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, wait, [&] { return lastRoundEnded_ >= next || stop_; });
    lock.unlock();
    return CountWaiting();
}

void LineSender::Pause(std::chrono::milliseconds wait, bool evenNudged) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mutex_);
    while (changed_.wait_until(lock, until, [&] { return stop_ || cutShort_ || nudged_; }) &&
           !stop_ && !cutShort_ && !evenNudged) {
        // A result came while the server is away: the count says so at once,
        // the next try keeps its time.
        nudged_ = false;
        lock.unlock();
        waiting_ = CountWaiting();
        lock.lock();
    }
    nudged_ = cutShort_ = false;
}

void LineSender::Tell(bool sending, const std::string& reason) {
    if (sending == sending_) return;
    sending_ = sending;
    report_({sending, reason, waiting_.load().value_or(0)});
}

bool LineSender::Connected(std::string* failure) {
    if (database_ && database_->Usable()) return true;
    database_ =
        LineDatabase::Connect(conninfo_, PgDeadline::In(timings_.connectWait, &stop_), failure);
    if (database_ &&
        !database_->PrepareTables(PgDeadline::In(timings_.statementWait, &stop_), failure)) {
        database_.reset();
    }
    if (!database_) return false;
    if (database_->DatabaseId().empty()) return true;
    return journal_.NameServer(server_, database_->DatabaseId(), failure);
}

void LineSender::FindOtherNames(const std::vector<ServerWaiting>& unknown) {
    // All of them within one wait: a name whose server is gone for good
    // holds up the sending once, and not for long.
    const PgDeadline deadline = PgDeadline::In(timings_.connectWait, &stop_);
    for (const ServerWaiting& other : unknown) {
        tried_.insert(other.server);
        std::string failure;
        std::string conninfo;
        if (!ConninfoFor(conninfo_, other.server, &conninfo, &failure)) continue;
        auto database = LineDatabase::Connect(conninfo, deadline, &failure);
        // A server that cannot say is asked again by a later program.
        if (database && database->PrepareTables(deadline, &failure) &&
            !database->DatabaseId().empty()) {
            journal_.NameServer(other.server, database->DatabaseId(), &failure);
        }
    }
}

bool LineSender::OtherNamesToAsk(std::vector<ServerWaiting>* unknown, std::string* failure) {
    if (!journal_.WaitingByServer(unknown, failure)) return false;
    std::erase_if(*unknown, [this](const ServerWaiting& waiting) {
        return !waiting.databaseId.empty() || waiting.server == server_ ||
               tried_.contains(waiting.server);
    });
    return true;
}

bool LineSender::SendSome(bool* empty, std::string* failure) {
    std::vector<JournalResult> results;
    if (!journal_.WaitingForServer(server_, timings_.batch, &results, failure)) return false;
    if (results.empty()) {
        // With nothing of its own to send: results that wait for another name
        // not reached yet may be this database's.
        std::vector<ServerWaiting> unknown;
        if (!OtherNamesToAsk(&unknown, failure)) return false;
        // A server that is away now is no failure of sending, as nothing of
        // its own waits: the names are asked once it is back.
        std::string away;
        if (!unknown.empty() && Connected(&away)) {
            FindOtherNames(unknown);
            if (!journal_.WaitingForServer(server_, timings_.batch, &results, failure)) {
                return false;
            }
        }
        *empty = results.empty();
        if (results.empty()) return true;
    } else if (!Connected(failure)) {
        return false;
    }
    std::vector<JournalRefusal> refused;
    if (!database_->Send(results, PgDeadline::In(timings_.statementWait, &stop_), &refused,
                         failure)) {
        // A server that refused the rows may refuse them anew on the same
        // connection: the next try starts afresh.
        database_.reset();
        return false;
    }
    std::vector<std::string> sent;
    for (const JournalResult& result : results) {
        const bool wasRefused = std::any_of(refused.begin(), refused.end(), [&](const auto& r) {
            return r.attemptId == result.attemptId;
        });
        if (!wasRefused) sent.push_back(result.attemptId);
    }
    // Not marked, they are sent again: the server keeps the first of each,
    // and refuses the refused again.
    if (!journal_.MarkSent(sent, failure) || !journal_.MarkRefused(refused, failure)) return false;
    for (JournalRefusal& refusal : refused) {
        refusal.server = server_;
        report_({true, {}, waiting_.load().value_or(0), refusal});
    }
    return true;
}

void LineSender::Run() {
    std::chrono::milliseconds retry = timings_.firstRetry;
    while (!stop_) {
        std::uint64_t round = 0;
        {
            std::lock_guard lock(mutex_);
            round = ++roundsBegun_;
        }
        bool empty = false;
        std::string failure;
        const bool sent = SendSome(&empty, &failure);
        waiting_ = CountWaiting();
        if (stop_) break;
        if (!sent) Tell(false, failure);
        // A round ends when nothing is left to send, or nothing can be now.
        if (!sent || empty) {
            {
                std::lock_guard lock(mutex_);
                lastRoundEnded_ = round;
            }
            changed_.notify_all();
        }
        if (!sent) {
            Pause(retry, false);
            retry = std::min(retry * 2, timings_.longestRetry);
            continue;
        }
        retry = timings_.firstRetry;
        if (!empty) {
            Tell(true, {});
            continue;
        }
        Pause(timings_.lookAgain, true);
    }
}
