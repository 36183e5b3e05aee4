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

int LineSender::Drain(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // A round that begins from now on sees every result there is now.
    const std::uint64_t next = roundsBegun_ + 1;
    cutShort_ = nudged_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, wait, [&] { return lastRoundEnded_ >= next || stop_; });
    lock.unlock();
    return journal_.CountWaitingForServer(server_);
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
        waiting_ = journal_.CountWaitingForServer(server_);
        lock.lock();
    }
    nudged_ = cutShort_ = false;
}

void LineSender::Tell(bool sending, const std::string& reason) {
    if (sending == sending_) return;
    sending_ = sending;
    report_({sending, reason, std::max(0, waiting_.load())});
}

bool LineSender::SendSome(bool* empty, std::string* failure) {
    const std::vector<JournalResult> results =
        journal_.WaitingForServer(server_, timings_.batch, failure);
    if (!failure->empty()) return false;
    *empty = results.empty();
    if (results.empty()) return true;
    if (!database_ || !database_->Usable()) {
        database_ = LineDatabase::Connect(conninfo_, PgDeadline::In(timings_.connectWait, &stop_),
                                          failure);
        if (database_ && !database_->PrepareTables(
                             PgDeadline::In(timings_.statementWait, &stop_), failure)) {
            database_.reset();
        }
        if (!database_) return false;
    }
    if (!database_->Send(results, PgDeadline::In(timings_.statementWait, &stop_), failure)) {
        // A server that refused the rows may refuse them anew on the same
        // connection: the next try starts afresh.
        database_.reset();
        return false;
    }
    std::vector<std::string> sent;
    for (const JournalResult& result : results) sent.push_back(result.attemptId);
    // Not marked, they are sent again: the server keeps the first of each.
    return journal_.MarkSent(sent, failure);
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
        waiting_ = journal_.CountWaitingForServer(server_);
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
