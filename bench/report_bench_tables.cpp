// Makes the line database's tables, as a station does before its first
// result, so that report_bench.sh can load its rows into them with psql;
// or an empty journal of attempts, for sqlite3 to load them into.
//   kxb_report_bench_tables CONNINFO
//   kxb_report_bench_tables --journal PATH
#include <cstdio>
#include <cstring>

#include "journal.h"
#include "line_database.h"

int main(int argc, char** argv) {
    std::string failure;
    if (argc == 3 && std::strcmp(argv[1], "--journal") == 0) {
        if (Journal::Open(argv[2], &failure)) return 0;
        std::fprintf(stderr, "kxb_report_bench_tables: %s\n", failure.c_str());
        return 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxb_report_bench_tables CONNINFO | --journal PATH\n");
        return 2;
    }
    const PgDeadline deadline = PgDeadline::In(std::chrono::seconds(30));
    const std::unique_ptr<LineDatabase> database =
        LineDatabase::Connect(argv[1], deadline, &failure);
    if (!database || !database->PrepareTables(deadline, &failure)) {
        std::fprintf(stderr, "kxb_report_bench_tables: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
