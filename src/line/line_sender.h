// The journal is the line database's outbox: one thread per program sends
// the results meant for the line's database, in the order they came, and
// marks them sent only once the server has committed them. A server that is
// down, slow or restarting holds up nobody: results wait in the journal and
// go when it is back, tried again after a wait that grows to a limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "journal.h"

struct LineSenderTimings {
    std::chrono::milliseconds connectWait{5000};
    std::chrono::milliseconds statementWait{15000};
    // The wait after a failure, doubled with each failure that follows, up
    // to the longest.
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds longestRetry{30000};
    // How often the journal is looked at unasked: other programs that share
    // it add results too.
    std::chrono::milliseconds lookAgain{2000};
    int batch = 200;  // results per statement
};

// How sending goes, when it changes: the server stopped taking results
// (with libpq's or the journal's reason), or took them again; or it refused
// one result for what it holds, told once.
struct LineSenderChange {
    bool sending = false;
    std::string reason;  // why not; empty while sending
    int waiting = 0;     // results in the journal for the server then
    std::optional<JournalRefusal> refused = {};  // the result refused; empty otherwise
};

class LineSender {
  public:
    // Sends what `journal` holds for the line's database `server` (its name
    // as ServerName() gives it), reached by `conninfo`; `report` is called
    // on the sender's own thread when sending stops or starts again.
    LineSender(Journal& journal, std::string conninfo, std::string server,
               std::function<void(const LineSenderChange&)> report, LineSenderTimings timings = {});
    // Stops at once: what is not sent stays in the journal.
    ~LineSender();
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;

    // A result went into the journal: send it now.
    void Nudge();
    // Results in the journal for the server as last counted; nullopt until
    // the journal could count them.
    std::optional<int> Waiting() const { return waiting_.load(); }
    // Waits, at most `wait`, until a round of sending that began after the
    // call has found nothing left to send, or could send nothing (the server
    // is away): what is left then (nullopt when the journal cannot say). A
    // wait before the next try is cut short for it.
    std::optional<int> Drain(std::chrono::milliseconds wait);

  private:
    void Run();
    // How many results wait for this sender's server; nullopt when the
    // journal cannot say.
    std::optional<int> CountWaiting();
    // Sends one batch; false, with *failure, when the server or the journal
    // did not take it. *empty when nothing was waiting.
    bool SendSome(bool* empty, std::string* failure);
    // Connects, when not connected, and keeps in the journal which database
    // the server's name reaches.
    bool Connected(std::string* failure);
    // Sets `*unknown` to the other names of servers that results wait for,
    // not reached yet and not asked by this sender (empty: none); false,
    // with *failure, when the journal cannot say.
    bool OtherNamesToAsk(std::vector<ServerWaiting>* unknown, std::string* failure);
    // Asks the servers that those names reach which database they are, each
    // once, with this sender's other settings.
    void FindOtherNames(const std::vector<ServerWaiting>& unknown);
    // Until stopped, `wait` passed, a drain began or (with `evenNudged`) a
    // nudge; without, a nudge only counts what waits anew.
    void Pause(std::chrono::milliseconds wait, bool evenNudged);
    void Tell(bool sending, const std::string& reason);

    Journal& journal_;
    const std::string conninfo_;
    const std::string server_;
    const std::function<void(const LineSenderChange&)> report_;
    const LineSenderTimings timings_;

    std::atomic<bool> stop_ = false;
    std::atomic<std::optional<int>> waiting_;  // nullopt until counted
    std::mutex mutex_;
    std::condition_variable changed_;
    bool nudged_ = false;
    bool cutShort_ = false;  // a drain began: the next pause ends at once
    std::uint64_t roundsBegun_ = 0;
    std::uint64_t lastRoundEnded_ = 0;  // the last round that found nothing (more) to send
    bool sending_ = true;            // as last told
    std::unique_ptr<class LineDatabase> database_;
    std::set<std::string> tried_;  // other names asked which database they are
    std::thread thread_;
};
