// A journal of attempts that holds the rows of a record's text as results,
// one per row, column by column, as the programs that write both keep them:
// the same attempts through either source.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"
#include "record_reader.h"

// Makes the journal at `path` and records each row of `csv` (its first line
// the header) in it. False, with *failure set, when the journal does not
// take them.
inline bool MakeJournalOfRecord(std::string_view csv, const std::string& path,
                                std::string* failure) {
    const std::vector<std::vector<std::string>> rows = ParseCsv(csv);
    if (rows.empty()) {
        *failure = "no header";
        return false;
    }
    const std::unique_ptr<Journal> journal = Journal::Open(path, failure);
    if (!journal) return false;
    for (std::size_t line = 1; line < rows.size(); ++line) {
        AttemptRow row;
        for (std::size_t i = 0; i < rows[0].size() && i < rows[line].size(); ++i) {
            row.emplace_back(rows[0][i], rows[line][i]);
        }
        JournalAttempt attempt;
        attempt.attemptId = ColumnOf(row, "attempt_id");
        attempt.began = ColumnOf(row, "time");
        if (!journal->Record(attempt, {attempt.attemptId, row}, failure)) return false;
    }
    return true;
}
