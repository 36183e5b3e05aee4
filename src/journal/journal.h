// The journal of attempts: a durable local store, beside the CSV record, of
// every attempt a program makes on a board. An attempt is in it before its
// first byte goes to the board, and its result, with its record row, before
// the attempt counts as recorded; an attempt whose program died in the
// middle of its board is found there by the next program that starts, which
// gives it the result "interrupted".
//
// Paths are UTF-8, on Windows as well.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attempt_row.h"
#include "row_source.h"

struct sqlite3;
class ProgramLock;  // journal_system.h

// What is known when an attempt begins.
struct JournalAttempt {
    std::string attemptId;  // NewAttemptId() of attempt_id.h: the attempt's key
    std::string began;      // Iso8601() of write_record.h
    std::string slot;       // the station's slot; empty outside a station
    std::string device;     // as the record names it
    std::string boardId;
    std::string image;
    std::string imageSha256;
    std::string operatorName;
    std::string recordPath;  // the record its row goes into; empty: none
    std::string server = {};  // the line's database its row goes to (never with a password); empty: none
    // Its image's place in the board's pass through the images: the `step`th
    // of `steps`, of the pass `sequenceId` (empty in a journal of an older
    // layout).
    int step = 1;
    int steps = 1;
    std::string sequenceId = {};

    bool operator==(const JournalAttempt&) const = default;
};

// An attempt's result: its record row.
struct JournalResult {
    std::string attemptId;
    AttemptRow row;

    bool operator==(const JournalResult&) const = default;
};

// A result that the line's database refused for what it holds (a text it
// cannot take): it stays in the journal and is not sent again.
struct JournalRefusal {
    std::string attemptId;
    std::string server;  // the name its attempt gave the server
    std::string reason;  // the server's words
};

// Results waiting for one server's name.
struct ServerWaiting {
    std::string server;      // as ServerName() gives it
    std::string databaseId;  // the database it was found to be; empty: not reached yet
    int count = 0;
};

// A board that passed before with the same image.
struct EarlierPass {
    std::string station;  // the station that wrote it (its host when it had no name)
    std::string time;     // when, as its row says
};

// Gives an attempt that was cut off its row (outcome "interrupted").
using InterruptedRow = std::function<AttemptRow(const JournalAttempt& attempt)>;

// How long a call waits, by default, for another program's write to the
// journal before it gives up.
inline constexpr std::chrono::milliseconds kJournalBusyWait{5000};

// One program's handle on the journal. The threads of a program share one:
// it has one connection, which a call holds for the whole of its
// transaction, so that a call never sees another thread's half-done one.
// Each call waits at most the busy wait in all, for the other threads and
// for other programs together, and then fails.
class Journal {
  public:
    // Opens the journal at `path`, or makes it (and its folder) when missing,
    // checks its pages (for as long as a couple of seconds allow), and
    // registers this program in it under an ID of its own, with a lock that
    // the operating system holds for as long as the program runs, on
    // "<file>.programs/<program id>.lock" beside the file itself, whichever
    // link led to it: so that another program can tell whether this one
    // still runs. The lock files that killed programs left are removed.
    // Opening waits for other programs as a call does. nullptr when it
    // cannot, with *failure naming the path and the reason (a damaged
    // journal: the way out).
    static std::unique_ptr<Journal> Open(const std::string& path, std::string* failure,
                                         std::chrono::milliseconds busyWait = kJournalBusyWait);
    // Opens the journal at `path` to read it, beside the programs that write
    // it, read-only: it makes nothing (no journal, no folder, no lock file,
    // no program in it, no write-ahead log's files of its own), so that it
    // reads as another user, on a read-only mount or in a folder it may only
    // read; the calls that would write fail. nullptr when there is no
    // journal at `path` or it cannot be read, with *failure naming the path
    // and the reason.
    static std::unique_ptr<Journal> OpenToRead(
        const std::string& path, std::string* failure,
        std::chrono::milliseconds busyWait = kJournalBusyWait);
    // Lets the lock go: the program has ended, as far as the journal can
    // tell. Attempts it began and never finished are now interrupted.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Each is committed before it returns, or fails, with *failure set, and
    // leaves nothing behind. An attempt begins once; an attempt that began
    // (in any program) gets one result.
    bool Begin(const JournalAttempt& attempt, std::string* failure);
    bool Finish(const JournalResult& result, std::string* failure);
    // An attempt's result, whether it began or ended before it could (an
    // image refused, a port that did not open, a journal that could not
    // take its beginning): one that did not begin begins with it.
    bool Record(const JournalAttempt& attempt, const JournalResult& result, std::string* failure);

    // Each call below that sets a list sets it empty when there is none;
    // false, with `*failure` set and the list empty, when the journal cannot
    // read it.
    //
    // Sets `*taken` to the attempts without a result whose program no longer
    // runs, oldest first, each given the row that `makeRow` makes of it in
    // the same transaction: of programs that start at once, one takes each
    // attempt. `makeRow` runs while the journal is locked: it must not wait.
    // When it fails, none is taken.
    bool TakeInterrupted(const InterruptedRow& makeRow, std::vector<JournalAttempt>* taken,
                         std::string* failure);
    // Sets `*attempts` to those that TakeInterrupted() would take now; it
    // takes none.
    bool CutOffAttempts(std::vector<JournalAttempt>* attempts, std::string* failure);

    // Sets `*waiting` to the results meant for the record at `recordPath`
    // (as their attempts began) that are not in it yet, in the order they
    // came; and telling that they are now in it. A result of a program that
    // kept no record waits for none, and one never goes into another
    // program's record.
    bool WaitingForRecord(const std::string& recordPath, std::vector<JournalResult>* waiting,
                          std::string* failure);
    bool MarkRecorded(const std::vector<std::string>& attemptIds, const std::string& recordPath,
                      std::string* failure);

    // Sets `*waiting` to the first `count` results meant for the line's
    // database `server` (as their attempts began, or by another name that
    // NameServer() found to be the same database) that it has neither taken
    // nor refused yet, in the order they came; and telling that it has taken
    // them, or refused them for good.
    bool WaitingForServer(const std::string& server, int count, std::vector<JournalResult>* waiting,
                          std::string* failure);
    bool MarkSent(const std::vector<std::string>& attemptIds, std::string* failure);
    bool MarkRefused(const std::vector<JournalRefusal>& refusals, std::string* failure);
    // Sets `*count` to how many results wait for `server` (empty: for any);
    // false, with `*failure` set, when the journal cannot say.
    bool CountWaitingForServer(const std::string& server, int* count, std::string* failure);
    // Sets `*refused` to the refused results, oldest first.
    bool RefusedByServer(std::vector<JournalRefusal>* refused, std::string* failure);
    // Keeps that the server's name `server` reaches the database
    // `databaseId` (as the database names itself): results for any name of
    // it go to it.
    bool NameServer(const std::string& server, const std::string& databaseId, std::string* failure);
    // Sets `*servers` to the names of servers that results wait for, each
    // with their count, in the order of their oldest result.
    bool WaitingByServer(std::vector<ServerWaiting>* servers, std::string* failure);

    // Sets `*pass` to the last PASS of the board `boardId` with the image of
    // `imageSha256`, nullopt when there is none; false, with `*failure` set,
    // when the journal cannot say.
    bool FindPass(const std::string& boardId, const std::string& imageSha256,
                  std::optional<EarlierPass>* pass, std::string* failure);

    // Gives every result to `each`, oldest first, one at a time, as one
    // moment of the journal has them, until `each` returns false: the
    // journal of a busy line holds more than one wants in memory at once.
    // `each` runs while the journal is held and must not call it. False,
    // with *failure set, when the results cannot be read to their end.
    bool ReadResults(const std::function<bool(const JournalResult&)>& each, std::string* failure);
    // Sets `*last` to the last `count` results, newest first.
    bool LastResults(int count, std::vector<JournalResult>* last, std::string* failure);
    // Sets `*count` to how many results are not yet in the record they are
    // meant for; false, with `*failure` set, when the journal cannot say.
    bool CountWaitingForRecord(int* count, std::string* failure);

    // Sets `*last` to the last result of the station slot `slot` (the slot
    // text its attempts began with), whichever program recorded it: what a
    // station that starts again knows of the board left in that slot;
    // nullopt when the slot has none. False, with `*failure` set, when the
    // journal cannot say.
    bool LastResultOfSlot(const std::string& slot, std::optional<JournalResult>* last,
                          std::string* failure);

    // This program's ID in the journal; empty when opened to read.
    const std::string& ProgramId() const { return programId_; }
    const std::string& Path() const { return path_; }

    // $XDG_DATA_HOME/kxb710/journal.sqlite3 (~/.local/share when unset) on
    // Linux; %LOCALAPPDATA%\kxb710\journal.sqlite3 on Windows. Empty when
    // the system names no such folder.
    static std::string DefaultPath();

  private:
    class Call;

    // Under a call's write transaction.
    bool InsertAttempt(const JournalAttempt& attempt);
    // Sets `*attempts` to the attempts without a result whose program no
    // longer runs, oldest first; false, with `call` failed and none, when they
    // cannot be read. Under the transaction of `call`.
    bool AttemptsOfEndedPrograms(Call& call, std::vector<JournalAttempt>* attempts);
    // Removes the lock files of the programs in the journal that ended
    // without removing their own (killed): each once its lock is free.
    // Under a call's transaction.
    void RemoveLocksOfEndedPrograms();
    // The lock file of the program `programId`.
    std::string LockPath(const std::string& programId) const;

    Journal(std::string path, std::chrono::milliseconds busyWait);

    std::string path_;
    std::chrono::milliseconds busyWait_;
    std::string programId_;
    std::string programsFolder_;  // where the programs' locks are; empty when opened to read
    std::unique_ptr<ProgramLock> lock_;
    // Whether its attempts keep their steps: false for a journal of an older
    // layout opened to read.
    bool attemptsHaveSteps_ = true;
    std::timed_mutex connectionInUse_;
    sqlite3* db_ = nullptr;
};

// The journal's results as rows, oldest first (Journal::ReadResults), each
// placed by its attempt ID.
class JournalRows final : public RowSource {
  public:
    explicit JournalRows(Journal& journal) : journal_(journal) {}

    bool EachRow(const RowVisitor& visit, std::string* failure) override;

  private:
    Journal& journal_;
};
