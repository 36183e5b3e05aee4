// The tests' own PostgreSQL servers (scripts/test-postgres.sh): "shared",
// started once for a suite by CTest, and servers of a test's own for the
// cases that stop, kill or restart theirs. Each test takes a database of its
// own, so that tests running at once never see each other's rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pg_connection.h"

class TestPostgres {
  public:
    // A server started before the test, by name; a test fails when there is none.
    static TestPostgres Running(const std::string& name = "shared") { return TestPostgres(name); }
    // A server of the caller's own, started now, removed with the object.
    static TestPostgres Own() {
        TestPostgres server("own-" + std::to_string(std::random_device()()));
        server.owned_ = true;
        server.Script("start");
        return server;
    }
    TestPostgres(TestPostgres&& other) noexcept
        : name_(std::move(other.name_)), owned_(std::exchange(other.owned_, false)) {}
    ~TestPostgres() {
        if (owned_) Script("remove");
    }

    // A database of its own, owned by the role kxb.
    std::string NewDatabase() const {
        static std::atomic<int> count = 0;
        const std::string database =
            "test_" + std::to_string(std::random_device()()) + "_" + std::to_string(++count);
        Script("database " + database);
        return database;
    }
    // A libpq connection string to `database` as `user`. GSSAPI is left out:
    // the server has none, and its library's allocations would only trouble
    // the leak checker.
    std::string Conninfo(const std::string& database, const std::string& user = "kxb") const {
        return "host=127.0.0.1 port=" + Port() + " dbname=" + database + " user=" + user +
               " gssencmode=disable";
    }
    std::string Port() const {
        std::ifstream file(Folder() + "/" + name_ + "/port");
        std::string port;
        file >> port;
        EXPECT_FALSE(port.empty()) << "no test server " << name_ << " runs";
        return port;
    }

    // pg_ctl's modes: "fast", "immediate" (as a crash would).
    void Stop(const std::string& mode = "fast") const { Script("stop " + mode); }
    void Start() const { Script("restart"); }

    // What `sql` reads over `conninfo`, one line per row, its values joined
    // by "|" (NULL for a null).
    static std::vector<std::string> Lines(const std::string& conninfo, const std::string& sql) {
        std::string failure;
        const PgDeadline deadline = PgDeadline::In(std::chrono::seconds(10));
        auto connection = PgConnection::Connect(conninfo, deadline, &failure);
        EXPECT_NE(connection, nullptr) << failure;
        if (!connection) return {};
        PgRows found;
        const bool read = connection->Run(sql, {}, deadline, &found, &failure);
        EXPECT_TRUE(read) << failure;
        if (!read) return {};
        std::vector<std::string> lines;
        for (const auto& row : found.rows) {
            std::string line;
            for (const auto& value : row) line += (line.empty() ? "" : "|") + value.value_or("NULL");
            lines.push_back(line);
        }
        return lines;
    }

    static std::string Folder() {
        const char* folder = std::getenv("KXB_TEST_POSTGRES");
        return folder ? folder : "";
    }

  private:
    explicit TestPostgres(std::string name) : name_(std::move(name)) {}

    void Script(const std::string& arguments) const {
        const std::string command = "'" KXB_TEST_POSTGRES_SCRIPT "' " + ExceptFirst(arguments);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // "start" -> "start NAME"; "database D" -> "database NAME D".
    std::string ExceptFirst(const std::string& arguments) const {
        const auto space = arguments.find(' ');
        if (space == std::string::npos) return arguments + " " + name_ + " >/dev/null";
        return arguments.substr(0, space) + " " + name_ + arguments.substr(space) + " >/dev/null";
    }

    std::string name_;
    bool owned_ = false;
};
