/*
 * Looks up a recorded column and tells whether an attempt passed.
 */
#include "ended_attempt.h"

std::string RecordedRow::Column(const std::string& name) const { return ColumnOf(columns, name); }

bool BoardPassed(const EndedAttempt& attempt) { return attempt.outcome == WriteOutcome::Completed; }
