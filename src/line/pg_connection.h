// One connection to a PostgreSQL server through libpq, whose every wait is
// bounded: connecting and each statement end by a deadline, or sooner when
// the caller stops, so that a server that is down, slow or unreachable never
// holds up whoever asked. libpq's own connect_timeout cannot go below two
// seconds, hence the non-blocking calls.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// When a wait ends at the latest, and what stops it sooner.
struct PgDeadline {
    std::chrono::steady_clock::time_point until;
    const std::atomic<bool>* stop = nullptr;  // set: give up at once

    static PgDeadline In(std::chrono::milliseconds wait, const std::atomic<bool>* stop = nullptr) {
        return {std::chrono::steady_clock::now() + wait, stop};
    }
};

// A statement's rows, as text; a NULL is an empty optional.
struct PgRows {
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::string commandTag;  // "INSERT 0 3"
};

// A statement's parameters, as text; an empty optional is NULL.
using PgParameters = std::vector<std::optional<std::string>>;

class PgConnection {
  public:
    // Connects with a libpq connection string (keywords or a
    // postgresql:// URI; libpq's environment and files fill in the rest).
    // nullptr, with *failure saying why (libpq's own words, never the
    // password), when it cannot by the deadline.
    static std::unique_ptr<PgConnection> Connect(const std::string& conninfo,
                                                 const PgDeadline& deadline, std::string* failure);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs one statement (or, without parameters, several separated by
    // semicolons: the rows are the last one's) and sets `*rows` to its rows;
    // `rows` is null when the caller reads none (BEGIN, COMMIT). False, with
    // *failure and *sqlState ("42501") set and `*rows` as it was, when the
    // server refuses it or the deadline passes first; after a deadline the
    // connection is closed, since what the server still does with the
    // statement is unknown. `sqlState` is an answer beside the failure, not
    // a failure: null when the caller does not look at which one it was.
    bool Run(const std::string& sql, const PgParameters& parameters, const PgDeadline& deadline,
             PgRows* rows, std::string* failure, std::string* sqlState = nullptr);

    // Whether the connection can still be used.
    bool Usable() const;
    // The role the server knows this connection as.
    std::string User() const;

  private:
    explicit PgConnection(pg_conn* connection) : connection_(connection) {}
    // Waits until the socket can be read (or written) or the deadline comes;
    // false at the deadline or a stop.
    bool AwaitSocket(bool forWriting, const PgDeadline& deadline) const;

    pg_conn* connection_;
};

// Sets `*name` to the connection string as far as it names the server, the
// database and the role: for people and for the journal, never with a
// password (empty: it names none of them, nor do libpq's defaults). False,
// with `*failure` set, when libpq cannot parse it.
bool ServerName(const std::string& conninfo, std::string* name, std::string* failure);

// Sets `*pointed` to `conninfo` pointed at the server that `server` names (as
// ServerName() gives it), its other settings (a password, TLS) kept. False,
// with `*failure` set, when libpq cannot read either.
bool ConninfoFor(const std::string& conninfo, const std::string& server, std::string* pointed,
                 std::string* failure);
