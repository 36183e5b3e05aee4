// A report of the line's database, summed by the server (LineDatabase::Sum):
// the same figures as a report of the same rows from a record, with only the
// groups coming over the network.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "line_database.h"
#include "report.h"
#include "report_output.h"

struct ServerReport {
    // The page's figures; of them only `asAsked` unless the page was asked for.
    ReportPageFigures figures;
    bool anyRows = false;  // whether the database holds a row at all, in the range or not
    // Rows that tell no attempt, as a report of the rows read one by one
    // tells them: "row 7: no time it can read".
    std::vector<std::string> skipped;
};

// The report of `options` from `database`, and the page's figures too when
// `withPage`. Each statement waits for the server at most `statementWait`.
// False, with *failure set, when the server could not give them.
bool ReportFromServer(LineDatabase& database, const ReportOptions& options, bool withPage,
                      std::chrono::milliseconds statementWait, ServerReport* report,
                      std::string* failure);
