#include "line_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pg_connection.h"
#include "write_record.h"
#include "test_postgres.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::milliseconds;

std::string IdOf(int n) {
    std::string number = std::to_string(n);
    return "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
}

// A row as the record makes it; `n` tells them apart.
JournalResult ResultOf(int n, const std::string& outcome = "completed",
                       const std::string& sha = "ab12") {
    return JournalResult{IdOf(n),
                         {{"time", "2026-12-14T10:15:3" + std::to_string(n % 10) + "+09:00"},
                          {"host", "line3-a"},
                          {"port", "/dev/ttyUSB0"},
                          {"usb_vid_pid", "0403:6001"},
                          {"usb_serial", ""},
                          {"image", "fw, \"new\".k7d"},
                          {"image_bytes", outcome == "port failed" ? "" : "262144"},
                          {"blocks", outcome == "port failed" ? "" : "1024"},
                          {"crc32", "9C4E21A7"},
                          {"outcome", outcome},
                          {"exit_code", outcome == "completed" ? "0" : "7"},
                          {"seconds", "22.8"},
                          {"message", "Done."},
                          {"image_sha256", sha},
                          {"attempt_id", IdOf(n)},
                          {"board_id", "B-" + std::to_string(n)},
                          {"operator", "Ana"},
                          {"station", n % 2 ? "line3-west" : ""}}};
}

PgDeadline Soon() { return PgDeadline::In(milliseconds(10000)); }

class LineDatabaseTest : public ::testing::Test {
  protected:
    TestPostgres server_ = TestPostgres::Running();
    std::string database_ = server_.NewDatabase();

    std::unique_ptr<LineDatabase> Connect(const std::string& user = "kxb") {
        std::string failure;
        auto database = LineDatabase::Connect(server_.Conninfo(database_, user), Soon(), &failure);
        EXPECT_NE(database, nullptr) << failure;
        return database;
    }
    std::unique_ptr<LineDatabase> Prepared() {
        auto database = Connect();
        std::string failure;
        EXPECT_TRUE(database->PrepareTables(Soon(), &failure)) << failure;
        return database;
    }
    // What the table holds, as text, one line per row.
    std::vector<std::string> Query(const std::string& sql) {
        return TestPostgres::Lines(server_.Conninfo(database_), sql);
    }
};

TEST(ServerName, NamesTheServerAndRoleButNeverThePassword) {
    struct Case {
        std::string conninfo;
        std::string name;
    };
    for (const Case& c : {
             Case{"postgresql://ana:s3cret@db.line3:6543/plant",
                  "host=db.line3 port=6543 dbname=plant user=ana"},
             Case{"postgres://ana@10.0.0.5/plant?sslmode=require",
                  "host=10.0.0.5 port=5432 dbname=plant user=ana"},
             Case{"host=db port=5433 dbname=plant user=ana password=s3cret",
                  "host=db port=5433 dbname=plant user=ana"},
         }) {
        std::string name;
        std::string failure;
        EXPECT_TRUE(ServerName(c.conninfo, &name, &failure)) << c.conninfo;
        EXPECT_EQ(name, c.name) << c.conninfo;
        EXPECT_EQ(failure, "");
    }
    std::string name;
    std::string failure;
    EXPECT_FALSE(ServerName("host=db passwrd=x", &name, &failure));
    EXPECT_THAT(failure, HasSubstr("passwrd"));
}

TEST(ServerName, NeverShowsThePasswordOfAStringLibpqCannotRead) {
    const std::string conninfo = "postgresql://kxb:SeCrEt@[::1]x/line";
    std::string name;
    std::string failure;
    EXPECT_FALSE(ServerName(conninfo, &name, &failure));
    EXPECT_THAT(failure, HasSubstr("postgresql://kxb:********@[::1]x/line"));
    failure.clear();
    EXPECT_EQ(PgConnection::Connect(conninfo, Soon(), &failure), nullptr);
    EXPECT_THAT(failure, HasSubstr("postgresql://kxb:********@[::1]x/line"));
    EXPECT_THAT(failure, Not(HasSubstr("SeCrEt")));
}

TEST_F(LineDatabaseTest, MakesItsTablesOnceEvenWhenStationsStartAtOnce) {
    std::vector<std::thread> stations;
    std::vector<std::string> failures(4);
    for (std::string& failure : failures) {
        stations.emplace_back([&] {
            auto database = LineDatabase::Connect(server_.Conninfo(database_), Soon(), &failure);
            if (database) database->PrepareTables(Soon(), &failure);
        });
    }
    for (std::thread& station : stations) station.join();
    EXPECT_THAT(failures, ::testing::Each(""));
    EXPECT_THAT(Query("SELECT version FROM kxb710_schema"),
                ElementsAre(std::to_string(kLineSchemaVersion)));
    EXPECT_THAT(Query("SELECT column_name || ' ' || data_type FROM information_schema.columns "
                      "WHERE table_name = 'kxb710_record' AND column_name IN "
                      "('attempt_id', 'time', 'blocks', 'image_bytes', 'station', 'received_at') "
                      "ORDER BY ordinal_position"),
                ElementsAre("time timestamp with time zone", "image_bytes bigint",
                            "blocks integer", "attempt_id uuid", "station text",
                            "received_at timestamp with time zone"));
    EXPECT_THAT(Query("SELECT indexname FROM pg_indexes WHERE tablename = 'kxb710_record' "
                      "ORDER BY indexname"),
                ElementsAre("kxb710_record_board_id", "kxb710_record_pkey", "kxb710_record_time"));
}

TEST_F(LineDatabaseTest, TellsARoleThatMayNotMakeTheTablesWhatToGrant) {
    auto visitor = Connect("kxb_visitor");
    std::string failure;
    EXPECT_FALSE(visitor->PrepareTables(Soon(), &failure));
    EXPECT_THAT(failure, HasSubstr("GRANT CREATE ON SCHEMA public TO \"kxb_visitor\""));
    EXPECT_THAT(failure, HasSubstr("permission denied"));

    // Once the tables are there, a role that may only add rows needs no more.
    Prepared();
    Query("GRANT INSERT, SELECT ON kxb710_record, kxb710_schema TO kxb_visitor");
    EXPECT_TRUE(Connect("kxb_visitor")->PrepareTables(Soon(), &failure)) << failure;
}

TEST_F(LineDatabaseTest, RefusesTheTableOfALaterProgram) {
    Prepared();
    const std::string later = std::to_string(kLineSchemaVersion + 1);
    Query("UPDATE kxb710_schema SET version = " + later);
    std::string failure;
    EXPECT_FALSE(Connect()->PrepareTables(Soon(), &failure));
    EXPECT_THAT(failure, HasSubstr("later program (version " + later));
}

// A table of an earlier program, before the steps of a board's pass, is
// moved on by the first program that may: its rows get no step, new rows
// carry theirs. A role that may only add rows is told who can move it on.
TEST_F(LineDatabaseTest, MovesOnATableOfAnEarlierProgramAndTakesRowsWithTheirSteps) {
    std::string failure;
    std::vector<JournalRefusal> refused;
    ASSERT_TRUE(Prepared()->Send({ResultOf(1)}, Soon(), &refused, &failure)) << failure;
    Query("ALTER TABLE kxb710_record DROP COLUMN step, DROP COLUMN sequence_id");
    Query("UPDATE kxb710_schema SET version = 1");
    Query("GRANT INSERT, SELECT ON kxb710_record, kxb710_schema TO kxb_visitor");

    EXPECT_FALSE(Connect("kxb_visitor")->PrepareTables(Soon(), &failure));
    EXPECT_THAT(failure, HasSubstr("layout of an earlier program (version 1) and the role "
                                   "\"kxb_visitor\" may not move it on"));
    EXPECT_THAT(failure, HasSubstr("run kxb710 once as the table's owner"));

    auto database = Prepared();
    EXPECT_THAT(Query("SELECT version FROM kxb710_schema"),
                ElementsAre(std::to_string(kLineSchemaVersion)));
    JournalResult stepped = ResultOf(2);
    stepped.row.insert(stepped.row.end(), {{"step", "2/2"}, {"sequence_id", IdOf(20)}});
    ASSERT_TRUE(database->Send({stepped}, Soon(), &refused, &failure)) << failure;
    EXPECT_THAT(Query("SELECT attempt_id, step, sequence_id FROM kxb710_record ORDER BY attempt_id"),
                ElementsAre(IdOf(1) + "|NULL|NULL", IdOf(2) + "|2/2|" + IdOf(20)));
    // Moved on once: the next program finds it as it is.
    EXPECT_TRUE(Connect("kxb_visitor")->PrepareTables(Soon(), &failure)) << failure;
}

TEST_F(LineDatabaseTest, KeepsEachResultOnceInItsColumnsTypes) {
    auto database = Prepared();
    std::string failure;
    std::vector<JournalRefusal> refused;
    const std::vector<JournalResult> results = {ResultOf(1), ResultOf(2, "port failed"),
                                                ResultOf(3, "line lost")};
    ASSERT_TRUE(database->Send(results, Soon(), &refused, &failure)) << failure;
    // Sent again, as after an answer that never came: nothing doubles.
    ASSERT_TRUE(database->Send({results[1], results[2], ResultOf(4)}, Soon(), &refused, &failure))
        << failure;
    EXPECT_THAT(
        Query("SELECT attempt_id, extract(epoch FROM time)::bigint, image, image_bytes, blocks, "
              "exit_code, seconds, outcome, station FROM kxb710_record ORDER BY attempt_id"),
        ElementsAre(IdOf(1) + "|1797210931|fw, \"new\".k7d|262144|1024|0|22.8|completed|line3-west",
                    IdOf(2) + "|1797210932|fw, \"new\".k7d|NULL|NULL|7|22.8|port failed|",
                    IdOf(3) + "|1797210933|fw, \"new\".k7d|262144|1024|7|22.8|line lost|line3-west",
                    IdOf(4) + "|1797210934|fw, \"new\".k7d|262144|1024|0|22.8|completed|"));

    // A row of an older record, without the station's column, goes in too.
    JournalResult older = ResultOf(5);
    older.row.pop_back();
    ASSERT_TRUE(database->Send({older}, Soon(), &refused, &failure)) << failure;
    EXPECT_THAT(Query("SELECT station FROM kxb710_record WHERE attempt_id = '" + IdOf(5) + "'"),
                ElementsAre("NULL"));
}

// The table is made from the record's one table of columns, each in its
// type, and its rows come back by those names: a column added there reaches
// the line's database with no other edit.
TEST_F(LineDatabaseTest, HoldsEveryColumnOfTheRecordInItsTypeAndGivesThemBack) {
    auto database = Prepared();
    std::vector<std::string> names;
    std::string typed;  // (name, type) pairs, as SQL values
    for (const RecordColumn& column : RecordColumnTable()) {
        names.emplace_back(column.name);
        typed += std::string(typed.empty() ? "" : ", ") + "('" + std::string(column.name) + "', '" +
                 std::string(column.sqlType) + "')";
    }
    std::vector<std::string> kept = names;
    kept.push_back("received_at");
    EXPECT_EQ(Query("SELECT attname FROM pg_attribute WHERE attrelid = 'kxb710_record'::regclass "
                    "AND attnum > 0 AND NOT attisdropped ORDER BY attnum"),
              kept);
    EXPECT_THAT(Query("SELECT count(*) FROM (VALUES " + typed +
                      ") AS t (name, type) JOIN pg_attribute a ON a.attname = t.name AND "
                      "a.atttypid = t.type::regtype WHERE a.attrelid = 'kxb710_record'::regclass"),
                ElementsAre(std::to_string(names.size())));

    std::string failure;
    std::vector<JournalRefusal> refused;
    ASSERT_TRUE(database->Send({ResultOf(1)}, Soon(), &refused, &failure)) << failure;
    std::vector<std::string> given;
    ASSERT_TRUE(database->EachRow(
        milliseconds(10000),
        [&](const AttemptRow& row) {
            for (const auto& [name, value] : row) given.push_back(name);
        },
        &failure))
        << failure;
    EXPECT_EQ(given, names);
}

// One row the server cannot take spoils no other row of its statement.
TEST_F(LineDatabaseTest, RefusesARowForWhatItHoldsAndTakesTheOthers) {
    struct Case {
        std::string column;
        std::string value;
        std::string says;
    };
    auto database = Prepared();
    int n = 0;
    for (const Case& c : {
             Case{"operator", "op\xff", "invalid byte sequence for encoding \"UTF8\": 0xff"},
             Case{"time", "not a time", "invalid input syntax for type timestamp"},
             Case{"blocks", "99999999999", "out of range for type integer"},
         }) {
        JournalResult spoilt = ResultOf(n + 2);
        for (auto& [name, value] : spoilt.row) {
            if (name == c.column) value = c.value;
        }
        std::vector<JournalRefusal> refused;
        std::string failure;
        ASSERT_TRUE(
            database->Send({ResultOf(n + 1), spoilt, ResultOf(n + 3)}, Soon(), &refused, &failure))
            << failure;
        ASSERT_EQ(refused.size(), 1u) << c.value;
        EXPECT_EQ(refused[0].attemptId, IdOf(n + 2));
        EXPECT_THAT(refused[0].reason, HasSubstr(c.says));
        EXPECT_EQ(failure, "");
        n += 3;
    }
    EXPECT_THAT(Query("SELECT count(*) FROM kxb710_record"), ElementsAre("6"));
    EXPECT_THAT(Query("SELECT count(*) FROM kxb710_record WHERE attempt_id IN ('" + IdOf(2) +
                      "', '" + IdOf(5) + "', '" + IdOf(8) + "')"),
                ElementsAre("0"));
}

// The database names itself, made with its tables or given to the tables of
// an earlier program; every connection to it reads the same name.
TEST_F(LineDatabaseTest, NamesItselfTheSameByEveryConnection) {
    auto first = Prepared();
    EXPECT_THAT(first->DatabaseId(), ::testing::SizeIs(32));
    EXPECT_EQ(Prepared()->DatabaseId(), first->DatabaseId());

    Query("ALTER TABLE kxb710_schema DROP COLUMN database_id");
    auto earlier = Prepared();
    EXPECT_THAT(earlier->DatabaseId(), ::testing::SizeIs(32));
    EXPECT_NE(earlier->DatabaseId(), first->DatabaseId());
    EXPECT_EQ(Prepared()->DatabaseId(), earlier->DatabaseId());

    // A role that may not give it a name still sends, by the server's name only.
    Query("ALTER TABLE kxb710_schema DROP COLUMN database_id");
    Query("GRANT INSERT, SELECT ON kxb710_record, kxb710_schema TO kxb_visitor");
    auto visitor = Connect("kxb_visitor");
    std::string failure;
    ASSERT_TRUE(visitor->PrepareTables(Soon(), &failure)) << failure;
    EXPECT_EQ(visitor->DatabaseId(), "");
}

TEST_F(LineDatabaseTest, FindsTheLastPassOfABoardWithTheSameImage) {
    std::string failure;
    std::optional<EarlierPass> pass;
    // Before any station made the table, no board passed.
    EXPECT_TRUE(Connect()->FindPass("B-1", "ab12", Soon(), &pass, &failure)) << failure;
    EXPECT_EQ(pass, std::nullopt);
    EXPECT_EQ(failure, "");

    auto database = Prepared();
    JournalResult failedLater = ResultOf(11, "line lost");
    failedLater.row[15].second = "B-1";
    std::vector<JournalRefusal> refused;
    ASSERT_TRUE(database->Send({ResultOf(1), failedLater, ResultOf(2, "completed", "cd34")}, Soon(),
                               &refused, &failure))
        << failure;
    ASSERT_TRUE(database->FindPass("B-1", "ab12", Soon(), &pass, &failure)) << failure;
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->station, "line3-west");
    EXPECT_THAT(pass->time, ::testing::StartsWith("2026-12-14T"));
    for (const char* none : {"B-2" /* other image */, "B-11" /* failed */}) {
        EXPECT_TRUE(database->FindPass(none, "ab12", Soon(), &pass, &failure)) << failure;
        EXPECT_EQ(pass, std::nullopt) << none;
    }
    // A station without a name is named by its host.
    ASSERT_TRUE(database->FindPass("B-2", "cd34", Soon(), &pass, &failure)) << failure;
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->station, "line3-a");
}

TEST(PgConnection, GivesUpOnAServerThatDoesNotAnswerByItsDeadlineOrAtAStop) {
    // A socket that listens and never answers: the connection's first
    // message goes unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                                 " user=kxb dbname=kxb gssencmode=disable sslmode=disable";

    std::string failure;
    EXPECT_EQ(PgConnection::Connect(conninfo, PgDeadline::In(milliseconds(100)), &failure),
              nullptr);
    EXPECT_EQ(failure, "the server did not answer in time");

    std::atomic<bool> stop = true;
    EXPECT_EQ(PgConnection::Connect(conninfo, PgDeadline::In(milliseconds(600000), &stop), &failure),
              nullptr);
    EXPECT_EQ(failure, "stopped while connecting");
    ::close(listener);
}

TEST(PgConnection, SaysWhyItCannotConnect) {
    struct Case {
        std::string conninfo;
        std::string says;
    };
    TestPostgres server = TestPostgres::Running();
    const std::string database = server.NewDatabase();
    for (const Case& c : {
             Case{"host=127.0.0.1 port=" + server.Port() + " dbname=" + database +
                      " user=kxb_secret password=wrong-password gssencmode=disable",
                  "password authentication failed for user \"kxb_secret\""},
             Case{"host=no-such-host.invalid dbname=x gssencmode=disable",
                  "no-such-host.invalid"},
             Case{"host=127.0.0.1 port=1 dbname=x gssencmode=disable", "127.0.0.1"},
         }) {
        std::string failure;
        EXPECT_EQ(PgConnection::Connect(c.conninfo, Soon(), &failure), nullptr) << c.conninfo;
        EXPECT_THAT(failure, HasSubstr(c.says));
        EXPECT_THAT(failure, Not(HasSubstr("wrong-password")));
    }
}

}  // namespace
