// Every attempt in the journal before its first byte to the board: follows a
// device's or a slot's events and commits each attempt as it begins. An
// attempt the journal cannot take is declined (the stop request), before
// anything that would change the board is sent; the front is told why.
#pragma once

#include <functional>
#include <string>

#include "attempt_record.h"
#include "journal.h"
#include "write_events.h"

// Opens the journal at `path` (empty: its default place); nullptr, with
// *failure the message for the user, when it cannot be.
std::unique_ptr<Journal> OpenJournal(const std::string& path, std::string* failure);

// The attempts that programs which ended left in the middle: each given its
// row in `record` (outcome "interrupted"), told through `warn`, and written
// to the record's file as far as it takes them. An attempt whose row its
// record holds (its program ended before the journal took its result) is
// not cut off: it gets that row as its result, untold.
void RecordInterruptedAttempts(Journal& journal, AttemptRecord& record,
                               const std::function<void(const std::string&)>& warn);

// What every attempt of one device or slot shares.
struct JournaledAttempts {
    std::string slot;  // empty outside a station
    std::string imagePath;
    std::string imageSha256;
    std::string operatorName;
    std::string recordPath;  // empty: no record
    std::string boardId;     // the board's ID when the command names it
    std::string server = {};  // the line's database, by its name; empty: none
};

class AttemptJournal final : public WriteObserver {
  public:
    AttemptJournal(Journal& journal, JournaledAttempts shared, WriteObserver& front);

    void OnEvent(const WriteEvent& event) override;
    void OnSequenceEnded(const SequenceEnd& end) override;
    bool StopRequested() override;

  private:
    Journal& journal_;
    const JournaledAttempts shared_;
    WriteObserver& front_;
    bool declined_ = false;  // the journal did not take the attempt going on
};
