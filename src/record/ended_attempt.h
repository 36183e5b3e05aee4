// An attempt as it ended, as the record takes it, and the row the record
// made of it: what the events tell of a result, the journal keeps and the
// JSON Lines and the hook after it show.
#pragma once

#include <optional>
#include <string>

#include "attempt_row.h"
#include "write_events.h"

struct PreparedImage;  // write_attempt.h

// The USB adapter of a port as the system lists it; both empty for a port
// that is not USB, or not listed.
struct ListedAdapter {
    std::string usbId;         // "0403:6001"
    std::string serialNumber;  // may be empty
};

// How one device's attempt ended.
struct EndedAttempt {
    std::string device;                    // DeviceName()
    const PreparedImage* image = nullptr;  // nullptr: the file was not read
    WriteOutcome outcome = WriteOutcome::Stopped;
    double seconds = 0;
    std::string message;  // as shown
    // A warning of the attempt that its row names after the message (the
    // device never fell silent after the image); empty for none.
    std::string note;
    // Looked up when the port opened; unset when it did not open (the record
    // then looks the port up as it writes the row).
    std::optional<ListedAdapter> adapter;
    std::string attemptId;     // NewAttemptId() of attempt_id.h; empty when none was made
    std::string boardId;       // the board's ID as the operator gave it; empty when none
    std::string operatorName;  // who wrote the board; empty when nobody said
    SequenceStep step = {};    // at a station, the attempt's place in its board's pass
};

// How a board counts: a PASS is a completed write.
bool BoardPassed(const EndedAttempt& attempt);

// An attempt's row as the record made it.
struct RecordedRow {
    bool inFile = false;
    AttemptRow columns;  // today's layout

    explicit operator bool() const { return inFile; }
    // The text of the column `name`; empty when the row has none.
    std::string Column(const std::string& name) const;
};
