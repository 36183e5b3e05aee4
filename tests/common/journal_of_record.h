// A journal of attempts that holds the rows of a record's text as results,
// one per row, column by column, as the programs that write both keep them:
// the same attempts through either source.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"
#include "record_rows.h"

// Makes the journal at `path` and records each row of `csv` (its first line
// the header) in it. False, with *failure set, when the journal does not
// take them.
inline bool MakeJournalOfRecord(std::string_view csv, const std::string& path,
                                std::string* failure) {
    const std::unique_ptr<Journal> journal = Journal::Open(path, failure);
    if (!journal) return false;
    RecordTextRows rows = RecordTextOf(csv);
    bool recorded = true;
    const bool read = rows.EachRow(
        [&](const AttemptRow& row, const RowPlace& place) {
            if (place.broken) return true;
            JournalAttempt attempt;
            attempt.attemptId = ColumnOf(row, "attempt_id");
            attempt.began = ColumnOf(row, "time");
            recorded = journal->Record(attempt, {attempt.attemptId, row}, failure);
            return recorded;
        },
        failure);
    if (read && recorded && rows.Header().empty()) *failure = "no header";
    return read && recorded && !rows.Header().empty();
}
