/*
 * Drives libpq's non-blocking calls so that a deadline or a stop flag ends each wait for the
 * socket. Connect steps through the handshake, and Run sends a statement and collects its results;
 * both wait in AwaitSocket, which polls in short slices. A statement the server refuses leaves the
 * connection open, while a timeout or a lost link during Run closes it for good, and the caller
 * must connect anew. ServerName works without a connection.
 */
#include "pg_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often a wait looks at its stop.
constexpr milliseconds kStopLook{50};

// libpq ends its messages with a newline; line breaks inside a message stay. Null gives an empty
// string.
std::string Trimmed(const char* text) {
    std::string trimmed = text ? text : "";
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) {
        trimmed.pop_back();
    }
    return trimmed;
}

bool Stopped(const PgDeadline& deadline) {
    return deadline.stop && deadline.stop->load();
}

// Waits for the socket; true when it is ready, false when `wait` passed.
bool PollSocket(int socket, bool forWriting, milliseconds wait) {
#ifdef _WIN32
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
    entry.events = forWriting ? POLLWRNORM : POLLRDNORM;
    return WSAPoll(&entry, 1, static_cast<INT>(wait.count())) > 0;
#else
    // A timeout (0) and an interrupted call (-1) both read as not ready; AwaitSocket then checks
    // the clock and polls again.
    pollfd entry{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    return poll(&entry, 1, static_cast<int>(wait.count())) > 0;
#endif
}

}  // namespace

bool PgConnection::AwaitSocket(bool forWriting, const PgDeadline& deadline) const {
    // Asked for on each call, because libpq may change to another socket while connecting, for
    // instance for a host's next address.
    const int socket = PQsocket(connection_);
    if (socket < 0) return false;
    while (!Stopped(deadline)) {
        // With 120 ms left the polls last about 50, 50 and 20 ms, so a stop is seen within one
        // slice. The check below also keeps a negative timeout, which poll takes as endless, from
        // being passed on.
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline.until - steady_clock::now());
        if (left <= milliseconds(0)) return false;
        // A socket that reports an error is ready too: libpq then says what.
        if (PollSocket(socket, forWriting, std::min(left, kStopLook))) return true;
    }
    return false;
}

std::unique_ptr<PgConnection> PgConnection::Connect(const std::string& conninfo,
                                                    const PgDeadline& deadline,
                                                    std::string* failure) {
    pg_conn* started = PQconnectStart(conninfo.c_str());
    if (!started) {
        *failure = "cannot connect: out of memory";
        return nullptr;
    }
    // Owned from here on, so that every early return below runs PQfinish, which libpq requires
    // even for a failed attempt.
    std::unique_ptr<PgConnection> connection(new PgConnection(started));
    if (PQstatus(started) == CONNECTION_BAD) {
        *failure = Trimmed(PQerrorMessage(started));
        return nullptr;
    }
    // libpq's rule: before the first PQconnectPoll, wait as if it had asked for writing.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED) {
            *failure = Trimmed(PQerrorMessage(started));
            return nullptr;
        }
        if (!connection->AwaitSocket(polling == PGRES_POLLING_WRITING, deadline)) {
            *failure = Stopped(deadline) ? "stopped while connecting"
                                         : "the server did not answer in time";
            return nullptr;
        }
        polling = PQconnectPoll(started);
    }
    // The server's notices ("terminating connection due to ...") are no
    // results; libpq would print them on standard error, amid the fronts'.
    PQsetNoticeProcessor(started, [](void*, const char*) {}, nullptr);
    // Statements are sent without blocking too, so that their waits stay bounded.
    if (PQsetnonblocking(started, 1) != 0) {
        *failure = Trimmed(PQerrorMessage(started));
        return nullptr;
    }
    return connection;
}

PgConnection::~PgConnection() {
    if (connection_) PQfinish(connection_);
}

// PQstatus tells what libpq last noticed: a link that broke while idle still looks usable until
// the next statement.
bool PgConnection::Usable() const {
    return connection_ && PQstatus(connection_) == CONNECTION_OK;
}

std::string PgConnection::User() const { return connection_ ? PQuser(connection_) : ""; }

std::optional<PgRows> PgConnection::Run(const std::string& sql, const PgParameters& parameters,
                                        const PgDeadline& deadline, std::string* failure,
                                        std::string* sqlState) {
    if (sqlState) sqlState->clear();
    if (!Usable()) {
        *failure = "the connection to the server was lost";
        return std::nullopt;
    }
    // The reason is passed as a string of its own, because the text of PQerrorMessage belongs to
    // the connection and goes with PQfinish.
    auto giveUp = [&](std::string why) -> std::optional<PgRows> {
        *failure = std::move(why);
        PQfinish(connection_);
        connection_ = nullptr;
        return std::nullopt;
    };

    // Pointers into `parameters`, needed only until the send call below returns; a null pointer is
    // SQL NULL.
    std::vector<const char*> values;
    for (const auto& parameter : parameters) {
        values.push_back(parameter ? parameter->c_str() : nullptr);
    }
    // PQsendQuery takes several statements, PQsendQueryParams only one. No parameter types are
    // passed, so the server infers them or takes them from casts; the final 0 asks for results as
    // text.
    const int sent =
        parameters.empty()
            ? PQsendQuery(connection_, sql.c_str())
            : PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(values.size()),
                                nullptr, values.data(), nullptr, nullptr, 0);
    if (!sent) {
        return giveUp(Trimmed(PQerrorMessage(connection_)));
    }
    const char* late = "the server did not answer in time";
    // The statement may not fit the socket at once.
    for (int flushed = PQflush(connection_); flushed != 0; flushed = PQflush(connection_)) {
        if (flushed < 0) return giveUp(Trimmed(PQerrorMessage(connection_)));
        if (!AwaitSocket(false, deadline)) return giveUp(late);
        if (!PQconsumeInput(connection_)) return giveUp(Trimmed(PQerrorMessage(connection_)));
    }

    PgRows rows;
    std::string refusal;
    // Read until PQgetResult gives null, even after a refusal: libpq accepts no new statement
    // before that.
    while (true) {
        // PQgetResult would block while libpq is busy, and no deadline could end that.
        while (PQisBusy(connection_)) {
            if (!AwaitSocket(false, deadline)) return giveUp(late);
            if (!PQconsumeInput(connection_)) {
                return giveUp(Trimmed(PQerrorMessage(connection_)));
            }
        }
        pg_result* result = PQgetResult(connection_);
        if (!result) break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            // Each successful result replaces the one before, so a list of statements returns the
            // last one's rows and tag.
            rows.rows.clear();
            rows.commandTag = PQcmdStatus(result);
            for (int row = 0; row < PQntuples(result); ++row) {
                auto& values = rows.rows.emplace_back();
                for (int column = 0; column < PQnfields(result); ++column) {
                    if (PQgetisnull(result, row, column)) {
                        values.emplace_back();
                    } else {
                        values.emplace_back(PQgetvalue(result, row, column));
                    }
                }
            }
        } else if (refusal.empty()) {
            refusal = Trimmed(PQresultErrorMessage(result));
            if (refusal.empty()) refusal = PQresStatus(status);
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            if (sqlState && state) *sqlState = state;
        }
        PQclear(result);
    }
    if (!refusal.empty()) {
        *failure = refusal;
        return std::nullopt;
    }
    // The link can fail without an error result; the rows gathered so far are then not passed off
    // as a success.
    if (PQstatus(connection_) != CONNECTION_OK) {
        return giveUp(Trimmed(PQerrorMessage(connection_)));
    }
    return rows;
}

std::string ServerName(const std::string& conninfo, std::string* failure) {
    char* error = nullptr;
    PQconninfoOption* given = PQconninfoParse(conninfo.c_str(), &error);
    if (!given) {
        *failure = error ? Trimmed(error) : "cannot read the connection string: out of memory";
        PQfreemem(error);
        return {};
    }
    // What the string leaves out, libpq takes from its environment (PGHOST,
    // PGUSER...) and its defaults: the name says where rows really go.
    PQconninfoOption* defaults = PQconndefaults();
    // An empty value counts as absent, and a null list, which PQconndefaults gives when memory
    // runs out, yields nothing.
    auto valueOf = [](const PQconninfoOption* options, const char* keyword) -> std::string {
        for (const PQconninfoOption* option = options; option && option->keyword; ++option) {
            if (std::strcmp(option->keyword, keyword) == 0 && option->val && *option->val) {
                return option->val;
            }
        }
        return {};
    };
    std::string name;
    // The fixed order gives equal settings equal names, however the string was ordered, and the
    // password stays out because it is not listed. Given host=db1 dbname=line, with port 5432 and
    // user kiosk as defaults, the name is "host=db1 port=5432 dbname=line user=kiosk".
    for (const char* keyword : {"host", "hostaddr", "port", "dbname", "user"}) {
        std::string value = valueOf(given, keyword);
        if (value.empty()) value = valueOf(defaults, keyword);
        if (value.empty()) continue;
        if (!name.empty()) name += ' ';
        name += std::string(keyword) + '=' + value;
    }
    PQconninfoFree(given);
    PQconninfoFree(defaults);
    return name;
}
