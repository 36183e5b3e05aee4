#include "line_database.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <span>

#include "event_words.h"
#include "write_record.h"

namespace {

// The record's columns as the table keeps them, in the record's order.
const std::span<const RecordColumn> kColumns = RecordColumnTable();

// A moment's column: the table keeps a time, the record its text.
bool IsTime(const RecordColumn& column) { return column.sqlType == "timestamptz"; }

// Any number that both programs agree on: the lock of making the tables.
constexpr std::int64_t kMakeTablesLock = 0x4B58423731300001;

// Rows go in batches of at most this many per statement; PostgreSQL takes
// up to 65535 parameters in one.
constexpr std::size_t kLongestBatch = 1000;

std::string TableColumns() {
    std::string columns;
    for (const RecordColumn& column : kColumns) {
        columns += "    " + std::string(column.name) + ' ' + std::string(column.sqlType) +
                   (column.name == "attempt_id" ? " PRIMARY KEY" : "") + ",\n";
    }
    return columns + "    received_at timestamptz NOT NULL DEFAULT now()\n";
}

// The database's name for itself, made once with its tables: whatever name a
// program reaches it by, the journal knows it as one. Made from the server's
// randomness, as gen_random_uuid() is not in every version.
constexpr char kNewDatabaseId[] = "md5(random()::text || clock_timestamp()::text)";

// The name for a table made before the database had one. A volatile default
// is evaluated for the row there is.
std::string AddDatabaseId() {
    return "SELECT pg_advisory_xact_lock(" + std::to_string(kMakeTablesLock) +
           ");\n"
           "ALTER TABLE kxb710_schema ADD COLUMN IF NOT EXISTS database_id text NOT NULL "
           "DEFAULT " +
           kNewDatabaseId + ";\n";
}

// Whether a statement that adds rows was refused for what one of the rows
// holds (a text the database cannot take, a value out of range, one too
// long for an index): it would be refused again, whenever it is sent.
bool RefusedForItsValues(const std::string& sqlState) {
    return sqlState.starts_with("22") || sqlState.starts_with("23") || sqlState.starts_with("54");
}

// Run as one statement list: one transaction, which the lock is held for.
std::string MakeTables() {
    return "SELECT pg_advisory_xact_lock(" + std::to_string(kMakeTablesLock) +
           ");\n"
           "CREATE TABLE IF NOT EXISTS kxb710_schema (\n"
           "    one_row boolean PRIMARY KEY DEFAULT true CHECK (one_row),\n"
           "    version integer NOT NULL,\n"
           "    database_id text NOT NULL DEFAULT " +
           std::string(kNewDatabaseId) +
           "\n"
           ");\n"
           "INSERT INTO kxb710_schema (version) VALUES (" +
           std::to_string(kLineSchemaVersion) +
           ") ON CONFLICT (one_row) DO NOTHING;\n"
           "CREATE TABLE IF NOT EXISTS kxb710_record (\n" +
           TableColumns() +
           ");\n"
           "CREATE INDEX IF NOT EXISTS kxb710_record_board_id ON kxb710_record (board_id);\n"
           "CREATE INDEX IF NOT EXISTS kxb710_record_time ON kxb710_record (time);\n";
}

// Each moves kxb710_record of the layout before it on by one: the first
// that of version 1 to version 2. Its rows get nothing in what it adds.
constexpr const char* kLayoutSteps[] = {
    // Each attempt's place in its board's pass through the images.
    "ALTER TABLE kxb710_record ADD COLUMN IF NOT EXISTS step text, "
    "ADD COLUMN IF NOT EXISTS sequence_id uuid",
};
static_assert(std::size(kLayoutSteps) + 1 == kLineSchemaVersion);

// Moves the table of the layout `version` on to today's, in one transaction
// under the lock of making the tables: stations that move it at once add
// each column once.
std::string MoveTablesOn(int version) {
    std::string statements =
        "SELECT pg_advisory_xact_lock(" + std::to_string(kMakeTablesLock) + ");\n";
    for (int from = std::max(version, 1); from < kLineSchemaVersion; ++from) {
        statements += std::string(kLayoutSteps[from - 1]) + ";\n";
    }
    return statements + "UPDATE kxb710_schema SET version = " +
           std::to_string(kLineSchemaVersion) + " WHERE version < " +
           std::to_string(kLineSchemaVersion) + ";\n";
}

// The value of column `name` in `row`: NULL when the row has no such column,
// and for an empty number or time.
std::optional<std::string> ValueOf(const AttemptRow& row, const RecordColumn& column) {
    for (const auto& [name, value] : row) {
        if (name != column.name) continue;
        if (value.empty() && column.sqlType != "text") return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string InsertOf(std::size_t rowCount) {
    std::string names;
    for (const RecordColumn& column : kColumns) {
        names += (names.empty() ? "" : ", ") + std::string(column.name);
    }
    std::string rows;
    std::size_t parameter = 1;
    for (std::size_t row = 0; row < rowCount; ++row) {
        rows += row == 0 ? "(" : ", (";
        for (std::size_t i = 0; i < kColumns.size(); ++i) {
            rows += (i == 0 ? "$" : ", $") + std::to_string(parameter++) + "::" +
                    std::string(kColumns[i].sqlType);
        }
        rows += ')';
    }
    return "INSERT INTO kxb710_record (" + names + ") VALUES " + rows +
           " ON CONFLICT (attempt_id) DO NOTHING";
}

std::string Quoted(const std::string& name) { return '"' + name + '"'; }

}  // namespace

std::unique_ptr<LineDatabase> LineDatabase::Connect(const std::string& conninfo,
                                                    const PgDeadline& deadline,
                                                    std::string* failure) {
    std::unique_ptr<PgConnection> connection = PgConnection::Connect(conninfo, deadline, failure);
    if (!connection) return nullptr;
    return std::unique_ptr<LineDatabase>(new LineDatabase(std::move(connection)));
}

bool LineDatabase::PrepareTables(const PgDeadline& deadline, std::string* failure) {
    // Tables that are there need no right to make them: a role that may only
    // add rows works as well.
    PgRows present;
    if (!connection_->Run(
            "SELECT to_regclass('kxb710_record') IS NOT NULL, to_regclass('kxb710_schema') IS NOT "
            "NULL",
            {}, deadline, &present, failure)) {
        return false;
    }
    const auto& flags = present.rows.at(0);
    if (flags[0] != "t" || flags[1] != "t") {
        std::string state;
        if (!connection_->Run(MakeTables(), {}, deadline, nullptr, failure, &state)) {
            if (state == "42501") {
                *failure = "the role " + Quoted(connection_->User()) +
                           " may not make the table kxb710_record (" + *failure +
                           "): the database's owner can grant it with GRANT CREATE ON SCHEMA "
                           "public TO " +
                           Quoted(connection_->User()) +
                           ", or make the table once by running kxb710 as a role that may";
            }
            return false;
        }
    }
    constexpr char kReadSchema[] = "SELECT version, database_id FROM kxb710_schema";
    std::string state;
    PgRows version;
    bool read = connection_->Run(kReadSchema, {}, deadline, &version, failure, &state);
    if (!read && state == "42703") {
        // Tables of an earlier program: the database gets its name now, when
        // the role may give it one; else results go by the server's name only.
        if (connection_->Run(AddDatabaseId(), {}, deadline, nullptr, failure, &state)) {
            read = connection_->Run(kReadSchema, {}, deadline, &version, failure);
        } else if (state == "42501") {
            read = connection_->Run("SELECT version, '' FROM kxb710_schema", {}, deadline, &version,
                                    failure);
        }
    }
    if (!read) return false;
    databaseId_ = version.rows.empty() ? "" : version.rows[0][1].value_or("");
    const int found =
        version.rows.empty() || !version.rows[0][0] ? 0 : std::stoi(*version.rows[0][0]);
    if (found > kLineSchemaVersion) {
        *failure = "the table kxb710_record has the layout of a later program (version " +
                   std::to_string(found) + "; this one writes version " +
                   std::to_string(kLineSchemaVersion) + ")";
        return false;
    }
    if (found < kLineSchemaVersion &&
        !connection_->Run(MoveTablesOn(found), {}, deadline, nullptr, failure, &state)) {
        if (state == "42501") {
            *failure = "the table kxb710_record has the layout of an earlier program (version " +
                       std::to_string(found) + ") and the role " + Quoted(connection_->User()) +
                       " may not move it on (" + *failure +
                       "): run kxb710 once as the table's owner, which moves it on to version " +
                       std::to_string(kLineSchemaVersion);
        }
        return false;
    }
    return true;
}

bool LineDatabase::Send(const std::vector<JournalResult>& results, const PgDeadline& deadline,
                        std::vector<JournalRefusal>* refused, std::string* failure) {
    const auto insert = [&](std::size_t first, std::size_t count, std::string* state) {
        PgParameters parameters;
        for (std::size_t i = first; i < first + count; ++i) {
            for (const RecordColumn& column : kColumns) {
                parameters.push_back(ValueOf(results[i].row, column));
            }
        }
        return connection_->Run(InsertOf(count), parameters, deadline, nullptr, failure, state);
    };
    for (std::size_t first = 0; first < results.size(); first += kLongestBatch) {
        const std::size_t count = std::min(kLongestBatch, results.size() - first);
        std::string state;
        if (insert(first, count, &state)) continue;
        if (!RefusedForItsValues(state)) return false;
        // One row spoils the statement: each row alone tells which, and the
        // others go in.
        for (std::size_t i = first; i < first + count; ++i) {
            if (insert(i, 1, &state)) continue;
            if (!RefusedForItsValues(state)) return false;
            refused->push_back({results[i].attemptId, "", *failure});
        }
        failure->clear();
    }
    return true;
}

bool LineDatabase::FindPass(const std::string& boardId, const std::string& imageSha256,
                            const PgDeadline& deadline, std::optional<EarlierPass>* pass,
                            std::string* failure) {
    pass->reset();
    std::string state;
    std::string refusal;
    PgRows last;
    if (!connection_->Run(
            "SELECT coalesce(nullif(station, ''), host), extract(epoch FROM time)::bigint "
            "FROM kxb710_record WHERE board_id = $1 AND image_sha256 = $2 AND outcome = $3 "
            "ORDER BY time DESC LIMIT 1",
            {boardId, imageSha256, OutcomeName(WriteOutcome::Completed)}, deadline, &last, &refusal,
            &state)) {
        // No table yet: no station has sent a row.
        if (state == "42P01") return true;
        *failure = refusal;
        return false;
    }
    if (last.rows.empty()) return true;
    const auto& row = last.rows[0];
    const std::chrono::sys_seconds when{std::chrono::seconds(row[1] ? std::stoll(*row[1]) : 0)};
    *pass = EarlierPass{row[0].value_or(""), Iso8601(LocalTimeAt(when))};
    return true;
}

bool LineDatabase::EachRow(std::chrono::milliseconds turnWait,
                           const std::function<void(const AttemptRow&)>& each, std::string* failure,
                           int batch) {
    return ReadRows(
        turnWait,
        [&](const AttemptRow& row) {
            each(row);
            return true;
        },
        failure, batch);
}

bool LineRows::EachRow(const RowVisitor& visit, std::string* failure) {
    std::size_t number = 0;
    return database_.ReadRows(
        turnWait_,
        [&](const AttemptRow& row) { return visit(row, RowPlace{.number = ++number, .key = {}}); },
        failure, kLineRowsBatch);
}

bool LineDatabase::ReadRows(std::chrono::milliseconds turnWait,
                            const std::function<bool(const AttemptRow&)>& each,
                            std::string* failure, int batch) {
    const auto deadline = [turnWait] { return PgDeadline::In(turnWait); };
    std::string select;
    for (const RecordColumn& column : kColumns) {
        const std::string name(column.name);
        if (!select.empty()) select += ", ";
        select += IsTime(column) ? "extract(epoch FROM " + name + ")::bigint" : name + "::text";
    }
    std::string state;
    // A cursor lives in its transaction; a failed one is rolled back.
    const auto fail = [&] {
        std::string ignored;
        connection_->Run("ROLLBACK", {}, deadline(), nullptr, &ignored);
        return false;
    };
    if (!connection_->Run("BEGIN READ ONLY", {}, deadline(), nullptr, failure)) return false;
    if (!connection_->Run("DECLARE kxb710_rows NO SCROLL CURSOR FOR SELECT " + select +
                              " FROM kxb710_record ORDER BY time, received_at",
                          {}, deadline(), nullptr, failure, &state)) {
        // No table yet: no station has sent a row.
        if (state == "42P01") {
            failure->clear();
            fail();
            return true;
        }
        return fail();
    }
    for (;;) {
        PgRows found;
        if (!connection_->Run("FETCH " + std::to_string(batch) + " FROM kxb710_rows", {},
                              deadline(), &found, failure)) {
            return fail();
        }
        AttemptRow row;
        bool stopped = false;
        for (const auto& values : found.rows) {
            row.clear();
            for (std::size_t i = 0; i < kColumns.size(); ++i) {
                std::string value = values[i].value_or("");
                if (IsTime(kColumns[i]) && !value.empty()) {
                    value = Iso8601(LocalTimeAt(
                        std::chrono::sys_seconds{std::chrono::seconds(std::stoll(value))}));
                }
                row.emplace_back(std::string(kColumns[i].name), std::move(value));
            }
            stopped = !each(row);
            if (stopped) break;
        }
        if (stopped || found.rows.size() < std::size_t(batch)) break;
    }
    return connection_->Run("COMMIT", {}, deadline(), nullptr, failure) || fail();
}
