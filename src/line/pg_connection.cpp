#include "pg_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "conninfo.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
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

// The keywords that say where the server is and which database and role.
constexpr const char* kServerKeywords[] = {"host", "hostaddr", "port", "dbname", "user"};

// A value as a keyword=value string holds it: quoted when it must be.
std::string ConninfoValue(const std::string& value) {
    if (!value.empty() && value.find_first_of(" \t\n\r\f\v'\\") == std::string::npos) return value;
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The connection string's keywords as libpq reads them, with the values
// given (or, for where the server is, taken from libpq's environment).
struct ConnectOptions {
    std::vector<std::pair<std::string, std::string>> given;

    std::string Value(const std::string& keyword) const {
        for (const auto& [name, value] : given) {
            if (name == keyword) return value;
        }
        return {};
    }
    void Set(const std::string& keyword, const std::string& value) {
        for (auto& [name, old] : given) {
            if (name == keyword) {
                old = value;
                return;
            }
        }
        given.emplace_back(keyword, value);
    }
};

std::string ValueIn(const PQconninfoOption* options, const char* keyword) {
    for (const PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, keyword) == 0 && option->val) return option->val;
    }
    return {};
}

// Sets `*options` to libpq's reading of `conninfo`; false, with `*failure`
// set, when it cannot read it.
bool ReadOptions(const std::string& conninfo, ConnectOptions* options, std::string* failure) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &error);
    if (!parsed) {
        *failure = WithoutPassword(
            error ? Trimmed(error) : "cannot read the connection string: out of memory", conninfo);
        PQfreemem(error);
        return false;
    }
    options->given.clear();
    for (const PQconninfoOption* option = parsed; option->keyword; ++option) {
        if (option->val && *option->val) options->given.emplace_back(option->keyword, option->val);
    }
    PQconninfoFree(parsed);
    // Where the server is, when the string leaves it to PGHOST and the like:
    // its name is looked up here, within the deadline, like a given one.
    if (options->Value("host").empty() && options->Value("hostaddr").empty() &&
        options->Value("service").empty()) {
        PQconninfoOption* defaults = PQconndefaults();
        for (const char* keyword : {"host", "hostaddr", "port"}) {
            const std::string value = ValueIn(defaults, keyword);
            if (!value.empty() && options->Value(keyword).empty()) options->Set(keyword, value);
        }
        PQconninfoFree(defaults);
    }
    return true;
}

std::vector<std::string> SplitAtCommas(const std::string& list) {
    std::vector<std::string> items;
    std::size_t from = 0;
    for (std::size_t comma = list.find(','); comma != std::string::npos;
         comma = list.find(',', from)) {
        items.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    items.push_back(list.substr(from));
    return items;
}

std::string JoinedWithCommas(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
    return list;
}

// A host's name looked up on a thread of its own: the system's resolver
// cannot be bounded, and a caller that gives up leaves it to end alone.
class NameLookup {
  public:
    static std::shared_ptr<NameLookup> Start(const std::string& name) {
        auto lookup = std::make_shared<NameLookup>();
        std::thread([lookup, name] { lookup->Resolve(name); }).detach();
        return lookup;
    }
    // False when the deadline came (or a stop) first.
    bool Await(const PgDeadline& deadline) {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            if (Stopped(deadline) || steady_clock::now() >= deadline.until) return false;
            done_.wait_until(lock, std::min(deadline.until, steady_clock::now() + kStopLook));
        }
        return true;
    }
    // Once finished: sets `*addresses` to the name's addresses, as numbers
    // (empty: it has none); false, with none and *failure the resolver's
    // words, when the resolver could not look it up.
    bool Addresses(std::vector<std::string>* addresses, std::string* failure) const {
        std::lock_guard lock(mutex_);
        *addresses = addresses_;
        if (!resolved_) *failure = failure_;
        return resolved_;
    }

  private:
    void Resolve(const std::string& name) {
#ifdef _WIN32
        // libpq starts Winsock only once it connects; the lookup comes before.
        static const bool started = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        (void)started;
#endif
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        std::vector<std::string> addresses;
        for (const addrinfo* each = error == 0 ? found : nullptr; each; each = each->ai_next) {
            char number[NI_MAXHOST];
            if (getnameinfo(each->ai_addr, static_cast<socklen_t>(each->ai_addrlen), number,
                            sizeof number, nullptr, 0, NI_NUMERICHOST) == 0 &&
                std::find(addresses.begin(), addresses.end(), number) == addresses.end()) {
                addresses.emplace_back(number);
            }
        }
        if (found) freeaddrinfo(found);
        std::lock_guard lock(mutex_);
        addresses_ = std::move(addresses);
        resolved_ = error == 0;
        if (!resolved_) {
            failure_ =
                "could not translate host name \"" + name + "\" to address: " + gai_strerror(error);
        }
        finished_ = true;
        done_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::vector<std::string> addresses_;
    bool resolved_ = false;
    std::string failure_;  // why it was not resolved
};

// Looks up the names of the hosts by the deadline and gives libpq their
// addresses (hostaddr) beside them, so that libpq, whose own lookup blocks,
// has none left to do. A host that names a socket's folder needs none; a
// name without addresses is left out, as libpq would go on to the next.
bool ResolveHosts(ConnectOptions& options, const PgDeadline& deadline, std::string* failure) {
    const std::string hostList = options.Value("host");
    if (hostList.empty() || !options.Value("hostaddr").empty()) return true;
    const std::vector<std::string> hosts = SplitAtCommas(hostList);
    const std::vector<std::string> ports = SplitAtCommas(options.Value("port"));
    // Lists that do not match are libpq's to refuse.
    if (ports.size() != 1 && ports.size() != hosts.size()) return true;
    std::vector<std::shared_ptr<NameLookup>> lookups;
    for (const std::string& host : hosts) {
        const bool socketFolder =
            host.empty() || host[0] == '/' || host[0] == '@' || (host.size() > 1 && host[1] == ':');
        lookups.push_back(socketFolder ? nullptr : NameLookup::Start(host));
    }
    std::vector<std::string> newHosts, newAddresses, newPorts;
    std::string firstFailure;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::string port = ports.size() == hosts.size() ? ports[i] : ports[0];
        if (!lookups[i]) {
            newHosts.push_back(hosts[i]);
            newAddresses.emplace_back();
            newPorts.push_back(port);
            continue;
        }
        if (!lookups[i]->Await(deadline)) {
            *failure = Stopped(deadline) ? "stopped while connecting"
                                         : "the name of the server \"" + hosts[i] +
                                               "\" was not looked up in time";
            return false;
        }
        std::vector<std::string> addresses;
        std::string why;
        if (!lookups[i]->Addresses(&addresses, &why) && firstFailure.empty()) firstFailure = why;
        for (const std::string& address : addresses) {
            newHosts.push_back(hosts[i]);
            newAddresses.push_back(address);
            newPorts.push_back(port);
        }
    }
    if (newHosts.empty()) {
        *failure = firstFailure.empty() ? "the server's name has no address" : firstFailure;
        return false;
    }
    options.Set("host", JoinedWithCommas(newHosts));
    options.Set("hostaddr", JoinedWithCommas(newAddresses));
    if (!options.Value("port").empty()) options.Set("port", JoinedWithCommas(newPorts));
    return true;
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
    const auto fail = [&](const std::string& why) {
        *failure = WithoutPassword(why, conninfo);
        return nullptr;
    };
    ConnectOptions options;
    if (!ReadOptions(conninfo, &options, failure)) return fail(*failure);
    std::string why;
    if (!ResolveHosts(options, deadline, &why)) return fail(why);
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : options.given) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    pg_conn* started = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (!started) return fail("cannot connect: out of memory");
    std::unique_ptr<PgConnection> connection(new PgConnection(started));
    if (PQstatus(started) == CONNECTION_BAD) return fail(Trimmed(PQerrorMessage(started)));
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED) return fail(Trimmed(PQerrorMessage(started)));
        if (!connection->AwaitSocket(polling == PGRES_POLLING_WRITING, deadline)) {
            return fail(Stopped(deadline) ? "stopped while connecting"
                                          : "the server did not answer in time");
        }
        polling = PQconnectPoll(started);
    }
    // The server's notices ("terminating connection due to ...") are no
    // results; libpq would print them on standard error, amid the fronts'.
    PQsetNoticeProcessor(started, [](void*, const char*) {}, nullptr);
    // Statements are sent without blocking too, so that their waits stay bounded.
    if (PQsetnonblocking(started, 1) != 0) return fail(Trimmed(PQerrorMessage(started)));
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

bool PgConnection::Run(const std::string& sql, const PgParameters& parameters,
                       const PgDeadline& deadline, PgRows* rows, std::string* failure,
                       std::string* sqlState) {
    if (sqlState) sqlState->clear();
    if (!Usable()) {
        *failure = "the connection to the server was lost";
        return false;
    }
    auto giveUp = [&](std::string why) {
        *failure = std::move(why);
        PQfinish(connection_);
        connection_ = nullptr;
        return false;
    };

    std::vector<const char*> values;
    for (const auto& parameter : parameters) {
        values.push_back(parameter ? parameter->c_str() : nullptr);
    }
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

    PgRows found;
    std::string refusal;
    while (true) {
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
            found.rows.clear();
            found.commandTag = PQcmdStatus(result);
            for (int row = 0; row < PQntuples(result); ++row) {
                auto& values = found.rows.emplace_back();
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
        return false;
    }
    if (PQstatus(connection_) != CONNECTION_OK) {
        return giveUp(Trimmed(PQerrorMessage(connection_)));
    }
    if (rows) *rows = std::move(found);
    return true;
}

bool ServerName(const std::string& conninfo, std::string* name, std::string* failure) {
    char* error = nullptr;
    PQconninfoOption* given = PQconninfoParse(conninfo.c_str(), &error);
    if (!given) {
        *failure = WithoutPassword(
            error ? Trimmed(error) : "cannot read the connection string: out of memory", conninfo);
        PQfreemem(error);
        return false;
    }
    // What the string leaves out, libpq takes from its environment (PGHOST,
    // PGUSER...) and its defaults: the name says where rows really go.
    PQconninfoOption* defaults = PQconndefaults();
    name->clear();
    for (const char* keyword : kServerKeywords) {
        std::string value = ValueIn(given, keyword);
        if (value.empty()) value = ValueIn(defaults, keyword);
        if (value.empty()) continue;
        if (!name->empty()) *name += ' ';
        *name += std::string(keyword) + '=' + ConninfoValue(value);
    }
    PQconninfoFree(given);
    PQconninfoFree(defaults);
    return true;
}

bool ConninfoFor(const std::string& conninfo, const std::string& server, std::string* pointed,
                 std::string* failure) {
    ConnectOptions settings;
    ConnectOptions where;
    if (!ReadOptions(conninfo, &settings, failure) || !ReadOptions(server, &where, failure)) {
        return false;
    }
    const auto naming = [](const std::string& keyword) {
        return std::find(std::begin(kServerKeywords), std::end(kServerKeywords), keyword) !=
               std::end(kServerKeywords);
    };
    pointed->clear();
    for (const ConnectOptions* options : {&where, &settings}) {
        for (const auto& [keyword, value] : options->given) {
            if (naming(keyword) != (options == &where)) continue;
            *pointed += (pointed->empty() ? "" : " ") + keyword + '=' + ConninfoValue(value);
        }
    }
    return true;
}
