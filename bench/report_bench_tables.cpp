// Makes the line database's tables, as a station does before its first
// result, so that report_bench.sh can load its rows into them with psql.
//   kxb_report_bench_tables CONNINFO
#include <cstdio>

#include "line_database.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxb_report_bench_tables CONNINFO\n");
        return 2;
    }
    const PgDeadline deadline = PgDeadline::In(std::chrono::seconds(30));
    std::string failure;
    const std::unique_ptr<LineDatabase> database =
        LineDatabase::Connect(argv[1], deadline, &failure);
    if (!database || !database->PrepareTables(deadline, &failure)) {
        std::fprintf(stderr, "kxb_report_bench_tables: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
