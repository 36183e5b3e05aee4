// A journal of attempts with pages in its middle overwritten, as a failing
// disk or a stray program leaves one: its header is whole, so it opens as a
// database, and only a read of those pages finds them broken.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "journal.h"

// Makes the journal at `path` with `results` results in it, then overwrites
// two pages after its first few. False, with *failure set, when it cannot.
inline bool MakeDamagedJournal(const std::string& path, int results, std::string* failure) {
    {
        const std::unique_ptr<Journal> journal = Journal::Open(path, failure);
        if (!journal) return false;
        for (int n = 0; n < results; ++n) {
            JournalAttempt attempt;
            attempt.attemptId = "damaged-" + std::to_string(n);
            attempt.device = "/dev/ttyUSB0";
            const JournalResult result{
                attempt.attemptId, {{"outcome", "completed"}, {"message", std::string(200, 'm')}}};
            if (!journal->Record(attempt, result, failure)) return false;
        }
    }
    // SQLite's pages are 4096 bytes unless told otherwise; the journal's
    // last program put everything into the file as it closed.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * 3);
    file << std::string(4096 * 2, '\x5a');
    file.close();
    if (!file) {
        *failure = path + ": cannot overwrite its pages";
        return false;
    }
    return true;
}
