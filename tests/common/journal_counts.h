// The journal's counts and lists as a test compares them: the count or the
// list, or nullopt when the journal cannot say (with *failure set), so that
// one expectation holds both.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal.h"

// Turns calls that return a bool and fill an out-parameter into calls that return one optional
// value. The two counting functions do this by themselves; the list functions pass a lambda around
// one journal call to a shared template, which owns the vector being filled. Nothing is kept
// between calls, and the journal and `failure` are handed on as given, so the text to print beside
// a failed expectation is whatever the journal put there.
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
    // A count of 0 comes back as an optional holding 0, which is true in a condition: compare it
    // with 0 to learn whether anything waits.
    return count;
}

// The list that `read` sets, or nullopt when it fails.
template <typename T, typename Read>
std::optional<std::vector<T>> ListOf(const Read& read) {
    // `read` runs once, before this returns, so its lambda may capture the caller's arguments by
    // reference.
    std::vector<T> list;
    // On false, whatever `read` had already put in the list is dropped with it; on true, an empty
    // list is still a value, distinct from nullopt.
    if (!read(&list)) return std::nullopt;
    return list;
}

inline std::optional<std::vector<JournalAttempt>> TakeInterruptedOf(Journal& journal,
                                                                    const InterruptedRow& makeRow,
                                                                    std::string* failure) {
    // The element type must be named here, as it cannot be deduced from a lambda taking `auto*`;
    // `taken` becomes a `std::vector<JournalAttempt>*`.
    return ListOf<JournalAttempt>(
        [&](auto* taken) { return journal.TakeInterrupted(makeRow, taken, failure); });
}

inline std::optional<std::vector<JournalAttempt>> CutOffAttemptsOf(Journal& journal,
                                                                   std::string* failure) {
    return ListOf<JournalAttempt>(
        [&](auto* attempts) { return journal.CutOffAttempts(attempts, failure); });
}

inline std::optional<std::vector<JournalResult>> WaitingForRecordOf(Journal& journal,
                                                                    const std::string& recordPath,
                                                                    std::string* failure) {
    return ListOf<JournalResult>(
        [&](auto* waiting) { return journal.WaitingForRecord(recordPath, waiting, failure); });
}

inline std::optional<std::vector<JournalResult>> WaitingForServerOf(Journal& journal,
                                                                    const std::string& server,
                                                                    int count,
                                                                    std::string* failure) {
    // `count` goes to the journal unchecked, and the list's size is not compared with it.
    return ListOf<JournalResult>(
        [&](auto* waiting) { return journal.WaitingForServer(server, count, waiting, failure); });
}

inline std::optional<std::vector<JournalRefusal>> RefusedByServerOf(Journal& journal,
                                                                    std::string* failure) {
    return ListOf<JournalRefusal>(
        [&](auto* refused) { return journal.RefusedByServer(refused, failure); });
}

inline std::optional<std::vector<ServerWaiting>> WaitingByServerOf(Journal& journal,
                                                                   std::string* failure) {
    return ListOf<ServerWaiting>(
        [&](auto* servers) { return journal.WaitingByServer(servers, failure); });
}

inline std::optional<std::vector<JournalResult>> LastResultsOf(Journal& journal, int count,
                                                               std::string* failure) {
    return ListOf<JournalResult>(
        [&](auto* last) { return journal.LastResults(count, last, failure); });
}
