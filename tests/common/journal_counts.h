// The journal's counts as a test compares them: the count, or nullopt when
// the journal cannot say (with *failure set), so that one expectation holds
// both.
#pragma once

#include <optional>
#include <string>

#include "journal.h"

inline std::optional<int> WaitingForRecord(Journal& journal, std::string* failure) {
    int count = 0;
    if (!journal.CountWaitingForRecord(&count, failure)) return std::nullopt;
    return count;
}

// Waiting for `server`; empty: for any.
inline std::optional<int> WaitingForServer(Journal& journal, const std::string& server,
                                           std::string* failure) {
    int count = 0;
    if (!journal.CountWaitingForServer(server, &count, failure)) return std::nullopt;
    return count;
}
