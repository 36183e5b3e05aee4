// The line's database: every station's results in one PostgreSQL table,
// kxb710_record, with the record's columns in SQL types, the station that
// wrote the row, and when the server received it. The program makes the
// table when it is absent; a one-row table, kxb710_schema, holds the
// layout's version, so that a later program can move it on, and the
// database's name for itself, by which a station knows it under any name.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal.h"
#include "line_sums.h"
#include "pg_connection.h"
#include "row_source.h"

// The layout of kxb710_record this program writes.
inline constexpr int kLineSchemaVersion = 2;
// How many rows a reader of the table fetches at a time.
inline constexpr int kLineRowsBatch = 10000;

class LineDatabase {
  public:
    // Connects by the deadline; nullptr, with *failure saying why.
    static std::unique_ptr<LineDatabase> Connect(const std::string& conninfo,
                                                 const PgDeadline& deadline, std::string* failure);

    // Makes the tables when they are absent, under an advisory lock, so that
    // stations starting at once do not collide, and moves a table of an
    // earlier program on to this layout; refuses a layout of a later
    // version. A role that may not make them, or move them on, is told what
    // to do.
    bool PrepareTables(const PgDeadline& deadline, std::string* failure);

    // The database's name for itself, once the tables are prepared; empty
    // when a table of an earlier program has none and the role may not add
    // it.
    const std::string& DatabaseId() const { return databaseId_; }

    // Adds the results, in their order, in one statement: all or none. A
    // result the table has already (the same attempt) is left as it is, so
    // that sending again after an answer that never came doubles nothing.
    // Results the server refuses for what they hold go into *refused (with
    // the server's words; their server left empty) and hold up none of the
    // others; false only when the server took none for another reason.
    bool Send(const std::vector<JournalResult>& results, const PgDeadline& deadline,
              std::vector<JournalRefusal>* refused, std::string* failure);

    // Sets `*pass` to the last PASS of the board with this image, nullopt
    // when there is none (or no table yet); false, with `*failure` set, when
    // the server could not say.
    bool FindPass(const std::string& boardId, const std::string& imageSha256,
                  const PgDeadline& deadline, std::optional<EarlierPass>* pass,
                  std::string* failure);

    // Every row, oldest first, each as its columns in the record's layout
    // (with `station` last); its time as the local clock shows it. No rows,
    // not a failure, where no station has made the table yet. Each is given
    // to `each` as it arrives, `batch` at a time through a cursor, so that a
    // reader of a long table keeps only what it sums; each turn waits for
    // the server at most `turnWait`, however long the table. False, with
    // *failure set, when the server could not give them all.
    bool EachRow(std::chrono::milliseconds turnWait,
                 const std::function<void(const AttemptRow&)>& each, std::string* failure,
                 int batch = kLineRowsBatch);

    // The sums `asked` names, made by the server from one snapshot of the
    // table (line_sums.cpp), so that only the groups cross the network. No
    // rows, not a failure, where no station has made the table yet. Each
    // statement waits for the server at most `statementWait`: a sum of a
    // long table is one long statement. False, with *failure set, when the
    // server could not give them.
    bool Sum(const LineSumsAsked& asked, std::chrono::milliseconds statementWait, LineSums* sums,
             std::string* failure);

    bool Usable() const { return connection_->Usable(); }

  private:
    friend class LineRows;

    // EachRow(), until `each` returns false.
    bool ReadRows(std::chrono::milliseconds turnWait,
                  const std::function<bool(const AttemptRow&)>& each, std::string* failure,
                  int batch);

    explicit LineDatabase(std::unique_ptr<PgConnection> connection)
        : connection_(std::move(connection)) {}

    std::unique_ptr<PgConnection> connection_;
    std::string databaseId_;
};

// The rows of the line's database, oldest first, as LineDatabase::EachRow()
// gives them, each turn waiting at most `turnWait`.
class LineRows final : public RowSource {
  public:
    LineRows(LineDatabase& database, std::chrono::milliseconds turnWait)
        : database_(database), turnWait_(turnWait) {}

    bool EachRow(const RowVisitor& visit, std::string* failure) override;

  private:
    LineDatabase& database_;
    std::chrono::milliseconds turnWait_;
};
