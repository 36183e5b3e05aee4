#include "journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "attempt_id.h"
#include "event_words.h"
#include "journal_system.h"
#include "utf8_path.h"
#include "write_record.h"

namespace {

// "KXJ1" in the file's header: a SQLite file that some other program made
// is not taken for a journal.
constexpr int kApplicationId = 0x4B584A31;
// The layout of the tables; a later layout raises it and moves older
// journals on when it opens them.
constexpr int kSchemaVersion = 4;

// The tables of the first layout, which a new journal is made with and then
// moved on to today's, as an older journal is: one definition of each
// table. The results are the record's rows column by column, so that a row
// reads back without a CSV parser, whichever columns a later record has.
constexpr const char* kFirstLayout = R"sql(
CREATE TABLE programs (
    program_id TEXT PRIMARY KEY NOT NULL,
    host TEXT NOT NULL,
    process_id INTEGER NOT NULL,
    started TEXT NOT NULL
);
CREATE TABLE attempts (
    sequence INTEGER PRIMARY KEY,
    attempt_id TEXT NOT NULL UNIQUE,
    program_id TEXT NOT NULL REFERENCES programs (program_id),
    began TEXT NOT NULL,
    slot TEXT NOT NULL,
    device TEXT NOT NULL,
    board_id TEXT NOT NULL,
    image TEXT NOT NULL,
    image_sha256 TEXT NOT NULL,
    operator TEXT NOT NULL,
    record_path TEXT NOT NULL
);
CREATE INDEX attempts_of_program ON attempts (program_id);
CREATE TABLE results (
    sequence INTEGER PRIMARY KEY,
    attempt_id TEXT NOT NULL UNIQUE REFERENCES attempts (attempt_id),
    program_id TEXT NOT NULL REFERENCES programs (program_id),
    interrupted INTEGER NOT NULL
);
CREATE TABLE result_columns (
    attempt_id TEXT NOT NULL REFERENCES results (attempt_id),
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (attempt_id, position)
) WITHOUT ROWID;
CREATE TABLE recorded (
    attempt_id TEXT NOT NULL REFERENCES results (attempt_id),
    record_path TEXT NOT NULL,
    PRIMARY KEY (attempt_id, record_path)
) WITHOUT ROWID;
)sql";

// What the first layout lacks: the line's database each attempt's result is
// sent to, and what has been sent.
constexpr const char* kFromVersion1 = R"sql(
ALTER TABLE attempts ADD COLUMN server TEXT NOT NULL DEFAULT '';
CREATE INDEX attempts_of_board ON attempts (board_id);
CREATE TABLE sent (
    attempt_id TEXT NOT NULL PRIMARY KEY REFERENCES results (attempt_id)
) WITHOUT ROWID;
PRAGMA user_version = 2;
)sql";

// What the second layout lacks: the results the line's database refused for
// what they hold, and which database each server's name was found to be.
constexpr const char* kFromVersion2 = R"sql(
CREATE TABLE refused (
    attempt_id TEXT NOT NULL PRIMARY KEY REFERENCES results (attempt_id),
    reason TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE servers (
    server TEXT NOT NULL PRIMARY KEY,
    database_id TEXT NOT NULL
) WITHOUT ROWID;
PRAGMA user_version = 3;
)sql";

// What the third layout lacks: each attempt's place in its board's pass
// through the images. An attempt made before has the one image of its pass.
constexpr const char* kFromVersion3 = R"sql(
ALTER TABLE attempts ADD COLUMN step INTEGER NOT NULL DEFAULT 1;
ALTER TABLE attempts ADD COLUMN steps INTEGER NOT NULL DEFAULT 1;
ALTER TABLE attempts ADD COLUMN sequence_id TEXT NOT NULL DEFAULT '';
PRAGMA user_version = 4;
)sql";

// Each moves a journal of the layout before it on by one: the first that of
// version 1 to version 2.
constexpr const char* kLayoutSteps[] = {kFromVersion1, kFromVersion2, kFromVersion3};
static_assert(std::size(kLayoutSteps) + 1 == kSchemaVersion);

// Moves the tables of a journal of the layout `version` on to today's.
bool MoveOn(sqlite3* db, int version) {
    for (int from = std::max(version, 1); from < kSchemaVersion; ++from) {
        if (sqlite3_exec(db, kLayoutSteps[from - 1], nullptr, nullptr, nullptr) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

// The same tables, empty and of the connection alone, for reading a journal
// of the second layout without changing it.
constexpr const char* kEmptyOfVersion3 = R"sql(
PRAGMA query_only = OFF;
CREATE TEMP TABLE refused (attempt_id TEXT PRIMARY KEY, reason TEXT NOT NULL);
CREATE TEMP TABLE servers (server TEXT PRIMARY KEY, database_id TEXT NOT NULL);
PRAGMA query_only = ON;
)sql";

// Whether attempt `a`'s result goes to the database that the server's name
// ?1 is: by that name, or by another found to be the same database.
constexpr const char* kForServer =
    "(a.server = ?1 OR a.server IN (SELECT o.server FROM servers o JOIN servers t "
    "ON t.database_id = o.database_id WHERE t.server = ?1))";
// Whether result `r` waits for its server still: neither sent nor refused.
constexpr const char* kNotYetSent =
    "NOT EXISTS (SELECT 1 FROM sent s WHERE s.attempt_id = r.attempt_id) "
    "AND NOT EXISTS (SELECT 1 FROM refused f WHERE f.attempt_id = r.attempt_id)";

// One file by one name, however a program named it: absolute, and through
// the links of the part of it that is there.
std::string FileKey(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(PathOf(path), error);
    if (error) return path;
    // A link to a file not made yet (a record before its first row) names
    // that file already.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(absolute, error); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(absolute, error);
        if (error) break;
        absolute = absolute.parent_path() / target;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return Utf8Of(error ? absolute.lexically_normal() : resolved);
}

// The file at `path` as SQLite's URI names it: absolute, with forward
// slashes, each byte but the plainest percent-encoded.
std::string FileUri(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(PathOf(path), error);
    if (error) absolute = PathOf(path);
    const std::u8string text = absolute.generic_u8string();
    // "file:///C:/..." on Windows, "file:///home/..." elsewhere.
    std::string uri = text.starts_with(u8"/") ? "file://" : "file:///";
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char8_t c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '.' ||
            byte == '_' || byte == '~' || byte == ':') {
            uri += static_cast<char>(byte);
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xf];
        }
    }
    return uri;
}

// A prepared statement. A bind or step that fails leaves it failed: the
// caller checks once, at the end, and the connection's message tells why.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        // Compiles one statement; text after the first would be left out. On failure statement_
        // stays null, which sqlite3_finalize accepts, and failed_ keeps the other methods from
        // stepping or binding it.
        failed_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::string_view text) {
        if (!failed_) {
            // SQLITE_TRANSIENT makes SQLite copy the text at once, so a caller may bind a
            // temporary string. Parameters count from 1, while the columns read below count from
            // 0.
            failed_ = sqlite3_bind_text64(statement_, index, text.data(), text.size(),
                                          SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK;
        }
        return *this;
    }
    Statement& Bind(int index, std::int64_t number) {
        if (!failed_) failed_ = sqlite3_bind_int64(statement_, index, number) != SQLITE_OK;
        return *this;
    }

    // True while there is a row; false at the end and when it failed.
    bool Next() {
        // The done_ check matters: stepping a finished statement again would restart it, and an
        // INSERT would run a second time.
        if (failed_ || done_) return false;
        const int stepped = sqlite3_step(statement_);
        if (stepped == SQLITE_ROW) return true;
        done_ = true;
        // Whatever is neither a row nor the regular end counts as a failure, a busy database
        // included. Next then returns false just as at the end, so a caller that must tell the two
        // apart asks Failed.
        failed_ = stepped != SQLITE_DONE;
        return false;
    }
    // Runs it to its end.
    bool Run() {
        while (Next()) {
        }
        return !failed_;
    }
    // Binds anew, for the next run.
    bool Reset() {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so loops
        // call this between runs. Clearing sets the parameters to NULL, so a value left unbound in
        // the next run cannot carry over from the last. A failed statement stays failed.
        if (failed_) return false;
        done_ = false;
        return sqlite3_reset(statement_) == SQLITE_OK &&
               sqlite3_clear_bindings(statement_) == SQLITE_OK;
    }

    std::string Text(int column) const {
        // The text is fetched before its size, since fetching may convert the value and change its
        // length. NULL reads as an empty string; where the difference matters, ask IsNull.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        const int size = sqlite3_column_bytes(statement_, column);
        return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(size));
    }
    std::int64_t Number(int column) const { return sqlite3_column_int64(statement_, column); }
    bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    bool Failed() const { return failed_; }

  private:
    sqlite3_stmt* statement_ = nullptr;
    bool failed_ = false;
    bool done_ = false;
};

// Gives `each` the results read by `statement`, which gives rows of
// (attempt ID, column name, column value) in the results' order, each
// result's columns in turn, until `each` returns false.
template <typename Each>
void ForEachResultOf(Statement& statement, Each&& each) {
    std::optional<JournalResult> current;
    while (statement.Next()) {
        std::string attemptId = statement.Text(0);
        if (current && current->attemptId != attemptId) {
            if (!each(std::move(*current))) return;
            current.reset();
        }
        if (!current) current = JournalResult{std::move(attemptId), {}};
        // A result of no columns has one row, without a column.
        if (!statement.IsNull(1)) current->row.emplace_back(statement.Text(1), statement.Text(2));
    }
    if (current && !statement.Failed()) each(std::move(*current));
}

std::vector<JournalResult> ResultsOf(Statement& statement) {
    std::vector<JournalResult> results;
    ForEachResultOf(statement,
                    [&](JournalResult&& result) {
                        results.push_back(std::move(result));
                        return true;
                    });
    return results;
}

// What a database's header and catalogue tell of it, read in the caller's
// transaction.
struct Layout {
    int applicationId = 0;
    int version = 0;
    int objects = 0;  // tables and indexes

    // The object count keeps out a database that has tables but set neither number: it is refused,
    // not filled with the journal's tables. A file just created has zero in all three.
    bool Fresh() const { return applicationId == 0 && version == 0 && objects == 0; }
};

std::optional<Layout> ReadLayout(sqlite3* db) {
    Statement id(db, "PRAGMA application_id");
    Statement user(db, "PRAGMA user_version");
    Statement schema(db, "SELECT count(*) FROM sqlite_schema");
    // Each of the three queries gives one row, so a missing row means that the read failed. The
    // statements end with this function and do not stay open into the caller's later steps.
    if (!id.Next() || !user.Next() || !schema.Next()) return std::nullopt;
    return Layout{static_cast<int>(id.Number(0)), static_cast<int>(user.Number(0)),
                  static_cast<int>(schema.Number(0))};
}

// Why a database of `layout` is no journal that this program can use; empty
// when it is one.
std::string Refusal(const Layout& layout) {
    // The application ID comes first, because a version number tells nothing about a database of
    // another kind. Version 1 passes here; moving it on is left to Open.
    if (layout.applicationId != kApplicationId)
        return "not a journal of attempts (another program's database)";
    if (layout.version > kSchemaVersion) {
        return "made by a later version of the program (journal version " +
               std::to_string(layout.version) + ")";
    }
    return {};
}

// Sets *failure to `why` the journal at `path` cannot be opened; a null
// journal.
std::nullptr_t Refused(const std::string& path, const std::string& why, std::string* failure) {
    *failure = path + ": " + why;
    return nullptr;
}

// Opens the SQLite connection to `path`; false, with `*failure` the reason,
// when it cannot.
bool OpenConnection(const std::string& path, int flags, sqlite3** db, std::string* failure) {
    if (sqlite3_open_v2(path.c_str(), db, flags, nullptr) == SQLITE_OK) {
        sqlite3_extended_result_codes(*db, 1);
        return true;
    }
    *failure =
        std::string("cannot open it: ") + (*db != nullptr ? sqlite3_errmsg(*db) : "out of memory");
    return false;
}

bool IsBusy(sqlite3* db) {
    const int code = sqlite3_errcode(db) & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Runs `step` until it succeeds, fails otherwise than busy, or `deadline`
// passes. SQLite gives up at once, without waiting its busy time, where a
// wait could deadlock: as a connection turns a new file to the write-ahead
// log while others open it, or reads the log while another program takes it
// away as it closes. Those are over in moments.
template <typename Step>
bool UntilNotBusy(sqlite3* db, std::chrono::steady_clock::time_point deadline, Step&& step) {
    while (!step()) {
        if (!IsBusy(db) || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// How long an opening checks the journal's pages at most: a journal of
// years is checked as far as it gets in that time.
constexpr std::chrono::milliseconds kPageCheckTime{2000};

// Checks the journal's pages with SQLite's quick check, so that a damaged
// journal is refused before any board is written rather than found in the
// middle of a write. False, with *failure set, when they are damaged or
// cannot be read; a check that runs out of its time first passes. Busy as
// UntilNotBusy() tells it.
bool CheckPages(sqlite3* db, std::chrono::steady_clock::time_point busyDeadline,
                std::string* failure) {
    auto checkEnd = std::chrono::steady_clock::now() + kPageCheckTime;
    sqlite3_progress_handler(
        db, 1000,
        [](void* end) {
            return static_cast<int>(std::chrono::steady_clock::now() >=
                                    *static_cast<std::chrono::steady_clock::time_point*>(end));
        },
        &checkEnd);
    std::string found;
    const bool checked = UntilNotBusy(db, busyDeadline, [&] {
        Statement check(db, "PRAGMA quick_check(1)");
        if (!check.Next()) return false;
        found = check.Text(0);
        return true;
    });
    const int code = sqlite3_errcode(db) & 0xff;
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (checked ? found == "ok" : code == SQLITE_INTERRUPT) return true;
    if (checked || code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
        *failure = "damaged (" + (checked ? found : std::string(sqlite3_errmsg(db))) +
                   "): move it aside (rename it) and start again; a new journal is made in its "
                   "place";
    } else {
        *failure = std::string("cannot read it: ") + sqlite3_errmsg(db);
    }
    return false;
}

}  // namespace

// One call on the journal: holds its connection, for no longer than the
// busy wait in all, and rolls back whatever transaction it leaves open.
class Journal::Call {
  public:
    Call(Journal& journal, std::string* failure)
        : journal_(journal), failure_(failure), lock_(journal.connectionInUse_, std::defer_lock) {
        // One deadline covers both waits, for other threads and for other programs. With a wait of
        // 5000 ms of which a thread's call used 1200, about 3800 remain for SQLite. The steady
        // clock keeps a change of the system time from stretching or cutting it.
        const auto deadline = std::chrono::steady_clock::now() + journal.busyWait_;
        if (!lock_.try_lock_until(deadline)) {
            // Without SQLite's reason, since the connection is in another thread's use and its
            // message would concern that thread's work. The Call is left without the lock, and
            // Write or Read then returns false.
            Fail("busy: another thread held it longer than " +
                     std::to_string(journal.busyWait_.count()) + " ms",
                 false);
            return;
        }
        // What is left of the wait is SQLite's, for other programs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // At least 1 ms, because zero or less would switch SQLite's waiting off, and the rest can
        // be negative if the deadline has just passed.
        sqlite3_busy_timeout(journal.db_, static_cast<int>(std::max<long long>(1, left.count())));
    }
    ~Call() {
        // The members go after this body, so the rollback still runs under the lock. Statements
        // are declared after the Call in the journal's methods and so are finalized before it.
        if (inTransaction_) sqlite3_exec(journal_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // A transaction that writes: it takes the journal's write lock at once,
    // so that what it reads stays true until it commits.
    bool Write() { return Start("BEGIN IMMEDIATE"); }
    // A transaction that only reads: what it reads is of one moment.
    bool Read() { return Start("BEGIN"); }
    // When the commit fails, inTransaction_ stays set and the destructor rolls back, so a caller
    // that gets false knows its changes are not kept.
    bool Commit() {
        if (sqlite3_exec(journal_.db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return Fail("cannot commit");
        }
        inTransaction_ = false;
        return true;
    }

    // Sets the failure, with SQLite's reason when `withReason`; false.
    bool Fail(const std::string& what, bool withReason = true) {
        if (failed_) return false;
        failed_ = true;
        *failure_ = journal_.path_ + ": " + what;
        if (withReason) *failure_ += std::string(": ") + sqlite3_errmsg(journal_.db_);
        return false;
    }
    // Sets `*results` to those `statement` reads (ResultsOf); false, with
    // none, when it fails.
    bool Results(Statement& statement, std::vector<JournalResult>* results) {
        *results = ResultsOf(statement);
        if (!statement.Failed()) return true;
        results->clear();
        return Fail("cannot read the results");
    }
    bool Held() const { return lock_.owns_lock(); }
    sqlite3* Db() const { return journal_.db_; }

  private:
    bool Start(const char* begin) {
        // The constructor has already set the failure when the lock was not had.
        if (!Held()) return false;
        if (sqlite3_exec(journal_.db_, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return Fail("busy or locked");
        }
        inTransaction_ = true;
        return true;
    }

    Journal& journal_;
    // May be null, when the caller does not want the reason.
    std::string* failure_;
    std::unique_lock<std::timed_mutex> lock_;
    bool inTransaction_ = false;
    bool failed_ = false;
};

namespace {

// Adds the result of `attemptId`, given by `programId`, in the caller's
// transaction.
bool InsertResult(sqlite3* db, const std::string& attemptId, const AttemptRow& row,
                  const std::string& programId, bool interrupted) {
    Statement result(
        db, "INSERT INTO results (attempt_id, program_id, interrupted) VALUES (?1, ?2, ?3)");
    if (!result.Bind(1, attemptId).Bind(2, programId).Bind(3, std::int64_t{interrupted}).Run()) {
        return false;
    }
    Statement column(
        db,
        "INSERT INTO result_columns (attempt_id, position, name, value) VALUES (?1, ?2, ?3, ?4)");
    for (std::size_t i = 0; i < row.size(); ++i) {
        column.Bind(1, attemptId)
            .Bind(2, static_cast<std::int64_t>(i))
            .Bind(3, row[i].first)
            .Bind(4, row[i].second);
        if (!column.Run() || !column.Reset()) return false;
    }
    return true;
}

// The low byte is the primary code: a UNIQUE violation is 2067, and 2067 & 0xff is 19,
// SQLITE_CONSTRAINT. It reads the connection's latest error, so it has to be asked before further
// SQLite calls.
bool IsConstraint(sqlite3* db) { return (sqlite3_errcode(db) & 0xff) == SQLITE_CONSTRAINT; }

}  // namespace

// Opens nothing: the opening methods fill in the connection and, for a writing journal, the
// program's ID and lock.
Journal::Journal(std::string path, std::chrono::milliseconds busyWait)
    : path_(std::move(path)), busyWait_(busyWait) {}

Journal::~Journal() {
    // The connection closes before the lock goes, so other programs see this one as running for as
    // long as it could still write. Closing a null connection does nothing, which covers a journal
    // whose opening failed early.
    sqlite3_close_v2(db_);
    lock_.reset();
}

std::unique_ptr<Journal> Journal::Open(const std::string& path, std::string* failure,
                                       std::chrono::milliseconds busyWait) {
    const auto fail = [&](const std::string& why) { return Refused(path, why, failure); };
    std::error_code error;
    const std::filesystem::path folder = PathOf(path).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) return fail("cannot make its folder: " + error.message());
    }

    std::unique_ptr<Journal> journal(new Journal(path, busyWait));
    if (std::string refused; !OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                             &journal->db_, &refused)) {
        return fail(refused);
    }
    sqlite3* db = journal->db_;
    sqlite3_busy_timeout(db, static_cast<int>(busyWait.count()));
    auto reason = [db] { return std::string(sqlite3_errmsg(db)); };
    const auto busyDeadline = std::chrono::steady_clock::now() + busyWait;

    // The first read of the file: where a file that is no database shows.
    std::string mode;
    if (!UntilNotBusy(db, busyDeadline, [&] {
            Statement set(db, "PRAGMA journal_mode = WAL");
            if (!set.Next()) return false;
            mode = set.Text(0);
            return true;
        })) {
        return fail("cannot open it: " + reason());
    }
    if (mode != "wal") return fail("cannot keep a write-ahead log (journal mode " + mode + ")");
    if (std::string damage; !CheckPages(db, busyDeadline, &damage)) return fail(damage);
    if (sqlite3_exec(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        return fail("cannot set it up: " + reason());
    }

    // The lock before the registration: no program is in the journal
    // without its lock.
    journal->programId_ = NewAttemptId();
    // Beside the file itself, whatever link or name led to it: every name of
    // one journal shares one set of program locks.
    journal->programsFolder_ = FileKey(path) + ".programs";
    const std::filesystem::path programs = PathOf(journal->programsFolder_);
    std::filesystem::create_directories(programs, error);
    if (error) return fail("cannot make " + Utf8Of(programs) + ": " + error.message());
    std::string lockFailure;
    journal->lock_ = ProgramLock::Take(journal->LockPath(journal->programId_), &lockFailure);
    if (!journal->lock_) return fail("cannot lock: " + lockFailure);

    Call call(*journal, failure);
    if (!call.Write()) return nullptr;
    const std::optional<Layout> layout = ReadLayout(db);
    if (!layout) return (call.Fail("cannot read it"), nullptr);
    if (layout->Fresh()) {
        if (sqlite3_exec(db, kFirstLayout, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db,
                         ("PRAGMA application_id = " + std::to_string(kApplicationId) +
                          "; PRAGMA user_version = 1")
                             .c_str(),
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            !MoveOn(db, 1)) {
            return (call.Fail("cannot make its tables"), nullptr);
        }
    } else if (const std::string refusal = Refusal(*layout); !refusal.empty()) {
        return (call.Fail(refusal, false), nullptr);
    } else if (!MoveOn(db, layout->version)) {
        return (call.Fail("cannot move it on to this version's layout"), nullptr);
    }

    Statement program(db,
                      "INSERT INTO programs (program_id, host, process_id, started) "
                      "VALUES (?1, ?2, ?3, ?4)");
    program.Bind(1, journal->programId_)
        .Bind(2, ThisHostName())
        .Bind(3, ThisProcessId())
        .Bind(4, Iso8601(LocalTimeNow()));
    if (!program.Run()) return (call.Fail("cannot register this program"), nullptr);
    journal->RemoveLocksOfEndedPrograms();
    if (!call.Commit()) return nullptr;
    return journal;
}

std::string Journal::LockPath(const std::string& programId) const {
    return Utf8Of(PathOf(programsFolder_) / (programId + ".lock"));
}

void Journal::RemoveLocksOfEndedPrograms() {
    // Only of programs in the journal: a program takes its lock before it
    // registers, so a registered program's file is locked for as long as it
    // runs, while a file not yet locked may be a program's that is starting.
    std::error_code error;
    std::filesystem::directory_iterator files(PathOf(programsFolder_), error);
    if (error) return;
    Statement registered(db_, "SELECT 1 FROM programs WHERE program_id = ?1");
    for (const std::filesystem::directory_entry& file : files) {
        const std::filesystem::path name = file.path().filename();
        if (name.extension() != ".lock") continue;
        const std::string program = Utf8Of(name.stem());
        if (program == programId_) continue;
        const bool known = registered.Bind(1, program).Next();
        if (!registered.Reset()) return;
        // ProgramRunning() removes the file when its lock is free.
        if (known) ProgramRunning(LockPath(program));
    }
}

std::unique_ptr<Journal> Journal::OpenToRead(const std::string& path, std::string* failure,
                                             std::chrono::milliseconds busyWait) {
    const auto fail = [&](const std::string& why) { return Refused(path, why, failure); };
    // SQLite's own "unable to open database file" would not say why.
    std::error_code error;
    if (!std::filesystem::exists(PathOf(path), error)) {
        return fail(error ? "cannot open it: " + error.message()
                          : std::string("no journal there (no such file)"));
    }
    std::unique_ptr<Journal> journal(new Journal(path, busyWait));
    // Read-only, so that a reader may be another user, on a mount or in a
    // folder it may only read. While a program has the journal open, its
    // write-ahead log and the log's index are there, and the reader shares
    // them. Without them, it reads the file as it is (immutable) rather than
    // make them: files of its own beside the journal would stop the programs
    // of the journal's user from writing it. A program that opens the
    // journal meanwhile writes to a log of its own and leaves the file as it
    // was until it closes.
    const bool logThere = std::filesystem::exists(PathOf(path + "-wal"), error);
    const std::string uri = FileUri(path) + (logThere ? "?mode=ro" : "?mode=ro&immutable=1");
    if (std::string refused;
        !OpenConnection(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &journal->db_, &refused)) {
        return fail(refused);
    }
    Call call(*journal, failure);
    if (!call.Read()) return nullptr;
    const std::optional<Layout> layout = ReadLayout(journal->db_);
    if (!layout) return (call.Fail("cannot read it"), nullptr);
    const std::string refusal =
        layout->Fresh() ? "not a journal of attempts (an empty database)" : Refusal(*layout);
    if (!refusal.empty()) return (call.Fail(refusal, false), nullptr);
    if (!call.Commit()) return nullptr;
    journal->attemptsHaveSteps_ = layout->version >= 4;
    // A journal of the second layout, read as it is: what it lacks is
    // empty, in tables of this connection's own that never reach its file.
    if (layout->version == 2 &&
        sqlite3_exec(journal->db_, kEmptyOfVersion3, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(std::string("cannot read it: ") + sqlite3_errmsg(journal->db_));
    }
    return journal;
}

bool Journal::Begin(const JournalAttempt& attempt, std::string* failure) {
    Call call(*this, failure);
    if (!call.Write()) return false;
    if (!InsertAttempt(attempt)) {
        // A constraint failure here is taken as a repeated attempt ID. SQLite's own text is left
        // out then, as the message already says what happened.
        return call.Fail(IsConstraint(db_) ? "attempt " + attempt.attemptId + " began already"
                                           : "cannot begin attempt " + attempt.attemptId,
                         !IsConstraint(db_));
    }
    return call.Commit();
}

// Stores attempt and result in one transaction, for an attempt that Begin may not have stored. An
// attempt already present is left as it was begun; the fields given here do not change it.
bool Journal::Record(const JournalAttempt& attempt, const JournalResult& result,
                     std::string* failure) {
    Call call(*this, failure);
    if (!call.Write()) return false;
    Statement began(db_, "SELECT EXISTS (SELECT 1 FROM attempts WHERE attempt_id = ?1)");
    // SELECT EXISTS gives one row whatever it finds, so no row means a failure and not an absent
    // attempt.
    if (!began.Bind(1, attempt.attemptId).Next()) {
        return call.Fail("cannot record attempt " + attempt.attemptId);
    }
    if (began.Number(0) == 0 && !InsertAttempt(attempt)) {
        return call.Fail("cannot record attempt " + attempt.attemptId);
    }
    if (!InsertResult(db_, result.attemptId, result.row, programId_, false)) {
        return call.Fail(IsConstraint(db_)
                             ? "attempt " + attempt.attemptId + " has its result already"
                             : "cannot record attempt " + attempt.attemptId,
                         !IsConstraint(db_));
    }
    return call.Commit();
}

bool Journal::InsertAttempt(const JournalAttempt& attempt) {
    Statement insert(db_,
                     "INSERT INTO attempts (attempt_id, program_id, began, slot, device, board_id, "
                     "image, image_sha256, operator, record_path, server, step, steps, "
                     "sequence_id) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    insert.Bind(1, attempt.attemptId)
        .Bind(2, programId_)
        .Bind(3, attempt.began)
        .Bind(4, attempt.slot)
        .Bind(5, attempt.device)
        .Bind(6, attempt.boardId)
        .Bind(7, attempt.image)
        .Bind(8, attempt.imageSha256)
        .Bind(9, attempt.operatorName)
        .Bind(10, attempt.recordPath.empty() ? std::string() : FileKey(attempt.recordPath))
        .Bind(11, attempt.server)
        .Bind(12, std::int64_t{attempt.step})
        .Bind(13, std::int64_t{attempt.steps})
        .Bind(14, attempt.sequenceId);
    return insert.Run();
}

// Unlike Record it does not add a missing attempt. Both conditions are tested under the write
// lock, so no other program can store a result between the test and the insert.
bool Journal::Finish(const JournalResult& result, std::string* failure) {
    Call call(*this, failure);
    if (!call.Write()) return false;
    Statement began(db_,
                    "SELECT EXISTS (SELECT 1 FROM attempts WHERE attempt_id = ?1), "
                    "EXISTS (SELECT 1 FROM results WHERE attempt_id = ?1)");
    if (!began.Bind(1, result.attemptId).Next()) {
        return call.Fail("cannot finish attempt " + result.attemptId);
    }
    if (began.Number(0) == 0) {
        return call.Fail("attempt " + result.attemptId + " never began", false);
    }
    if (began.Number(1) != 0) {
        return call.Fail("attempt " + result.attemptId + " has its result already", false);
    }
    if (!InsertResult(db_, result.attemptId, result.row, programId_, false)) {
        return call.Fail("cannot finish attempt " + result.attemptId);
    }
    return call.Commit();
}

bool Journal::AttemptsOfEndedPrograms(Call& call, std::vector<JournalAttempt>* attempts) {
    // A journal of an older layout, read as it is, has one image to a pass.
    const std::string steps =
        attemptsHaveSteps_ ? "a.step, a.steps, a.sequence_id " : "1, 1, '' ";
    Statement open(db_,
                   ("SELECT a.attempt_id, a.program_id, a.began, a.slot, a.device, a.board_id, "
                    "a.image, a.image_sha256, a.operator, a.record_path, a.server, " +
                    steps +
                    "FROM attempts a "
                    "WHERE a.program_id <> ?1 AND NOT EXISTS "
                    "(SELECT 1 FROM results r WHERE r.attempt_id = a.attempt_id) "
                    "ORDER BY a.sequence")
                       .c_str());
    open.Bind(1, programId_);
    attempts->clear();
    // Each program's lock is tested once.
    std::map<std::string, bool> running;
    while (open.Next()) {
        const std::string program = open.Text(1);
        auto known = running.find(program);
        if (known == running.end()) {
            known = running.emplace(program, ProgramRunning(LockPath(program))).first;
        }
        if (known->second) continue;
        attempts->push_back(JournalAttempt{
            open.Text(0), open.Text(2), open.Text(3), open.Text(4), open.Text(5), open.Text(6),
            open.Text(7), open.Text(8), open.Text(9), open.Text(10),
            static_cast<int>(open.Number(11)), static_cast<int>(open.Number(12)), open.Text(13)});
    }
    if (!open.Failed()) return true;
    attempts->clear();
    return call.Fail("cannot read the open attempts");
}

bool Journal::CutOffAttempts(std::vector<JournalAttempt>* attempts, std::string* failure) {
    attempts->clear();
    Call call(*this, failure);
    return call.Read() && AttemptsOfEndedPrograms(call, attempts);
}

bool Journal::TakeInterrupted(const InterruptedRow& makeRow, std::vector<JournalAttempt>* taken,
                              std::string* failure) {
    taken->clear();
    Call call(*this, failure);
    if (!call.Write()) return false;
    // Under the journal's write lock: what is found stays true until the
    // results are in.
    std::vector<JournalAttempt> found;
    if (!AttemptsOfEndedPrograms(call, &found)) return false;
    for (const JournalAttempt& attempt : found) {
        if (!InsertResult(db_, attempt.attemptId, makeRow(attempt), programId_, true)) {
            return call.Fail("cannot finish interrupted attempt " + attempt.attemptId);
        }
    }
    if (!call.Commit()) return false;
    *taken = std::move(found);
    return true;
}

bool Journal::WaitingForRecord(const std::string& recordPath, std::vector<JournalResult>* waiting,
                               std::string* failure) {
    waiting->clear();
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement statement(
        db_,
        "SELECT r.attempt_id, c.name, c.value FROM results r "
        "JOIN attempts a ON a.attempt_id = r.attempt_id "
        "LEFT JOIN result_columns c ON c.attempt_id = r.attempt_id "
        "WHERE a.record_path = ?1 AND a.record_path <> '' AND NOT EXISTS (SELECT 1 FROM recorded d "
        "WHERE d.attempt_id = r.attempt_id AND d.record_path = a.record_path) "
        "ORDER BY r.sequence, c.position");
    statement.Bind(1, FileKey(recordPath));
    return call.Results(statement, waiting);
}

bool Journal::MarkRecorded(const std::vector<std::string>& attemptIds,
                           const std::string& recordPath, std::string* failure) {
    Call call(*this, failure);
    if (!call.Write()) return false;
    const std::string record = FileKey(recordPath);
    Statement has(db_, "SELECT 1 FROM results WHERE attempt_id = ?1");
    Statement mark(db_, "INSERT OR IGNORE INTO recorded (attempt_id, record_path) VALUES (?1, ?2)");
    for (const std::string& attemptId : attemptIds) {
        if (!has.Bind(1, attemptId).Next()) {
            return has.Failed() ? call.Fail("cannot read attempt " + attemptId)
                                : call.Fail("attempt " + attemptId + " has no result", false);
        }
        if (!has.Reset()) return call.Fail("cannot read attempt " + attemptId);
        if (!mark.Bind(1, attemptId).Bind(2, record).Run() || !mark.Reset()) {
            return call.Fail("cannot mark attempt " + attemptId + " recorded");
        }
    }
    return call.Commit();
}

bool Journal::ReadResults(const std::function<bool(const JournalResult&)>& each,
                          std::string* failure) {
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement all(db_,
                  "SELECT r.attempt_id, c.name, c.value FROM results r "
                  "LEFT JOIN result_columns c ON c.attempt_id = r.attempt_id "
                  "ORDER BY r.sequence, c.position");
    ForEachResultOf(all, each);
    if (all.Failed()) return call.Fail("cannot read the results");
    return call.Commit();
}

bool Journal::LastResults(int count, std::vector<JournalResult>* last, std::string* failure) {
    last->clear();
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement newest(
        db_,
        "SELECT r.attempt_id, c.name, c.value FROM results r "
        "LEFT JOIN result_columns c ON c.attempt_id = r.attempt_id "
        "WHERE r.sequence IN (SELECT sequence FROM results ORDER BY sequence DESC LIMIT ?1) "
        "ORDER BY r.sequence DESC, c.position");
    newest.Bind(1, std::int64_t{std::max(count, 0)});
    return call.Results(newest, last);
}

bool Journal::CountWaitingForRecord(int* count, std::string* failure) {
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement waiting(
        db_,
        "SELECT count(*) FROM results r JOIN attempts a ON a.attempt_id = r.attempt_id "
        "WHERE a.record_path <> '' AND NOT EXISTS (SELECT 1 FROM recorded d "
        "WHERE d.attempt_id = r.attempt_id AND d.record_path = a.record_path)");
    if (!waiting.Next()) return call.Fail("cannot count the results");
    *count = static_cast<int>(waiting.Number(0));
    return true;
}

bool Journal::WaitingForServer(const std::string& server, int count,
                               std::vector<JournalResult>* waiting, std::string* failure) {
    waiting->clear();
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement statement(
        db_,
        (std::string("SELECT r.attempt_id, c.name, c.value FROM results r "
                     "LEFT JOIN result_columns c ON c.attempt_id = r.attempt_id "
                     "WHERE r.sequence IN (SELECT r.sequence FROM results r "
                     "JOIN attempts a ON a.attempt_id = r.attempt_id WHERE a.server <> '' AND ") +
         kForServer + " AND " + kNotYetSent +
         " ORDER BY r.sequence LIMIT ?2) ORDER BY r.sequence, c.position")
            .c_str());
    statement.Bind(1, server).Bind(2, std::int64_t{std::max(count, 0)});
    return call.Results(statement, waiting);
}

bool Journal::MarkSent(const std::vector<std::string>& attemptIds, std::string* failure) {
    Call call(*this, failure);
    if (!call.Write()) return false;
    // OR IGNORE passes over an ID already marked, but not a foreign key violation: an ID without a
    // result still fails, and the whole list is rolled back.
    Statement mark(db_, "INSERT OR IGNORE INTO sent (attempt_id) VALUES (?1)");
    for (const std::string& attemptId : attemptIds) {
        if (!mark.Bind(1, attemptId).Run() || !mark.Reset()) {
            return call.Fail("cannot mark attempt " + attemptId + " sent");
        }
    }
    return call.Commit();
}

bool Journal::MarkRefused(const std::vector<JournalRefusal>& refusals, std::string* failure) {
    Call call(*this, failure);
    if (!call.Write()) return false;
    Statement mark(db_, "INSERT OR IGNORE INTO refused (attempt_id, reason) VALUES (?1, ?2)");
    for (const JournalRefusal& refusal : refusals) {
        if (!mark.Bind(1, refusal.attemptId).Bind(2, refusal.reason).Run() || !mark.Reset()) {
            return call.Fail("cannot mark attempt " + refusal.attemptId + " refused");
        }
    }
    return call.Commit();
}

bool Journal::RefusedByServer(std::vector<JournalRefusal>* refused, std::string* failure) {
    refused->clear();
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement statement(db_,
                        "SELECT f.attempt_id, a.server, f.reason FROM refused f "
                        "JOIN attempts a ON a.attempt_id = f.attempt_id "
                        "JOIN results r ON r.attempt_id = f.attempt_id ORDER BY r.sequence");
    while (statement.Next()) {
        refused->push_back({statement.Text(0), statement.Text(1), statement.Text(2)});
    }
    if (!statement.Failed()) return true;
    refused->clear();
    return call.Fail("cannot read the refused results");
}

bool Journal::NameServer(const std::string& server, const std::string& databaseId,
                         std::string* failure) {
    Call call(*this, failure);
    if (!call.Write()) return false;
    Statement name(db_, "INSERT OR REPLACE INTO servers (server, database_id) VALUES (?1, ?2)");
    if (!name.Bind(1, server).Bind(2, databaseId).Run()) {
        return call.Fail("cannot keep which database " + server + " is");
    }
    return call.Commit();
}

bool Journal::WaitingByServer(std::vector<ServerWaiting>* servers, std::string* failure) {
    servers->clear();
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement waiting(db_,
                      (std::string("SELECT a.server, coalesce(v.database_id, ''), count(*) "
                                   "FROM results r JOIN attempts a ON a.attempt_id = r.attempt_id "
                                   "LEFT JOIN servers v ON v.server = a.server "
                                   "WHERE a.server <> '' AND ") +
                       kNotYetSent + " GROUP BY a.server ORDER BY min(r.sequence)")
                          .c_str());
    while (waiting.Next()) {
        servers->push_back({waiting.Text(0), waiting.Text(1), static_cast<int>(waiting.Number(2))});
    }
    if (!waiting.Failed()) return true;
    servers->clear();
    return call.Fail("cannot count the results");
}

bool Journal::CountWaitingForServer(const std::string& server, int* count, std::string* failure) {
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement waiting(db_, (std::string("SELECT count(*) FROM results r JOIN attempts a "
                                        "ON a.attempt_id = r.attempt_id WHERE a.server <> '' AND "
                                        "(?1 = '' OR ") +
                            kForServer + ") AND " + kNotYetSent)
                               .c_str());
    if (!waiting.Bind(1, server).Next()) return call.Fail("cannot count the results");
    *count = static_cast<int>(waiting.Number(0));
    return true;
}

bool Journal::FindPass(const std::string& boardId, const std::string& imageSha256,
                       std::optional<EarlierPass>* pass, std::string* failure) {
    pass->reset();
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement last(
        db_,
        "SELECT (SELECT value FROM result_columns WHERE attempt_id = r.attempt_id "
        "AND name = 'station'), "
        "(SELECT value FROM result_columns WHERE attempt_id = r.attempt_id AND name = 'host'), "
        "(SELECT value FROM result_columns WHERE attempt_id = r.attempt_id AND name = 'time') "
        "FROM attempts a JOIN results r ON r.attempt_id = a.attempt_id "
        "WHERE a.board_id = ?1 AND a.image_sha256 = ?2 AND EXISTS (SELECT 1 FROM result_columns o "
        "WHERE o.attempt_id = r.attempt_id AND o.name = 'outcome' AND o.value = ?3) "
        "ORDER BY r.sequence DESC LIMIT 1");
    if (!last.Bind(1, boardId)
             .Bind(2, imageSha256)
             .Bind(3, OutcomeName(WriteOutcome::Completed))
             .Next()) {
        if (last.Failed()) return call.Fail("cannot look for the board's results");
        return true;  // none
    }
    const std::string station = last.Text(0);
    *pass = EarlierPass{station.empty() ? last.Text(1) : station, last.Text(2)};
    return true;
}

// Empty when there is no user data folder, which the caller has to check before opening. The
// folder in between need not exist, since Open makes it.
std::string Journal::DefaultPath() {
    const std::string folder = UserDataFolder();
    if (folder.empty()) return {};
    return Utf8Of(PathOf(folder) / "kxb710" / "journal.sqlite3");
}

bool Journal::LastResultOfSlot(const std::string& slot, std::optional<JournalResult>* last,
                               std::string* failure) {
    last->reset();
    Call call(*this, failure);
    if (!call.Read()) return false;
    Statement ofSlot(db_,
                     "SELECT r.attempt_id, c.name, c.value FROM results r "
                     "LEFT JOIN result_columns c ON c.attempt_id = r.attempt_id "
                     "WHERE r.sequence = (SELECT max(r2.sequence) FROM results r2 "
                     "JOIN attempts a ON a.attempt_id = r2.attempt_id "
                     "WHERE a.slot = ?1 AND a.slot <> '') "
                     "ORDER BY c.position");
    ofSlot.Bind(1, slot);
    std::vector<JournalResult> results = ResultsOf(ofSlot);
    if (ofSlot.Failed()) return call.Fail("cannot read the results");
    if (!results.empty()) *last = std::move(results.front());
    return true;
}

bool JournalRows::EachRow(const RowVisitor& visit, std::string* failure) {
    std::size_t number = 0;
    return journal_.ReadResults(
        [&](const JournalResult& result) {
            return visit(result.row, RowPlace{++number, result.attemptId});
        },
        failure);
}
