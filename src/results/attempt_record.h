// The record of writes (--record FILE): one row per device attempt, filled
// from what the write knows.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal.h"
#include "serial_port.h"
#include "write_attempt.h"
#include "ended_attempt.h"
#include "write_record.h"

// The serial ports present, as ComListPorts() lists them; tests list their own.
using PortLister = std::function<std::vector<SerialPortInfo>()>;

// The adapter listed for `device` now; both fields empty when it is not listed.
ListedAdapter LookUpAdapter(const std::string& device, const PortLister& listPorts = ComListPorts);

// Rows may be added from several threads at once. With a journal, each
// attempt's result is committed to it before it counts as recorded, and the
// file is fed from it: a row the file does not take (another program holds
// its lock too long, the disk is full) waits in the journal, in order, and is
// written before the next row, also by the next program. Without one, or
// when the journal fails, such a row is kept in memory instead. A result the
// journal does not take (another program holds it longer than its busy
// wait, its disk is full) is kept in memory too, and committed, in the order
// the results came, before the next result and once more at the end of the
// run. What still waits at the end of a run, for the file or for the
// journal, is the front's to show (UnwrittenRows).
class AttemptRecord {
  public:
    // An empty path records nothing. Every row names the station
    // `stationName`; empty: this computer's name. `warn` tells the user why a
    // row could not be written, once for one reason. A row waits at most
    // `lockWait` for another program's lock on the file. Adapters are looked
    // up in what `listPorts` lists, rows stamped with the time `clock` gives.
    AttemptRecord(const std::string& path, std::string imagePath, const std::string& stationName,
                  std::function<void(const std::string&)> warn,
                  std::chrono::milliseconds lockWait = kRecordLockWait,
                  PortLister listPorts = ComListPorts,
                  std::function<LocalTime()> clock = LocalTimeNow);

    // Stamps the attempt's row with the time now and appends it, after the
    // rows kept before it. Its `inFile` is true when it is in the file; false
    // when nothing is recorded, or when the row is kept (a warning, shown
    // once for one reason; so is a row that keeps the older layout of the
    // file). Its columns are the row whole, a file or not.
    RecordedRow Add(const EndedAttempt& attempt);
    // Before the first row: results are committed to `journal` and the file
    // is fed from it, each row once: where the file's header has an
    // attempt_id column, a row it holds already (written by a program that
    // ended before the journal noted it) is not written again. A journal is
    // used by one record at a time. With a `server` (its name as the journal
    // keeps it), results wait there for the line's database too, and
    // `committed` is called after each.
    void KeepIn(Journal* journal, std::string server = {}, std::function<void()> committed = {}) {
        journal_ = journal;
        server_ = std::move(server);
        committed_ = std::move(committed);
    }
    // The row of an attempt whose program ended in the middle of it, as the
    // journal found it: outcome "interrupted", at the time it began.
    AttemptRow InterruptedRow(const JournalAttempt& attempt) const;
    // Writes what waits for the file now: true when nothing waits any more
    // (or nothing is recorded); false, with `*failure` set (and warned of),
    // when a row still waits.
    bool WriteWaiting(std::string* failure);
    // A row for each of `devices` that the refused `image` was not written to.
    void AddRefusedImage(const std::vector<std::string>& devices, const PreparedImage& image);

    // For a front at the end of a run: tries once more to commit the results
    // the journal did not take (waiting its busy time at most) and to write
    // the kept rows. Empty when every row is in the file and every result in
    // the journal; otherwise the header of the full layout and the rows
    // still kept for either, each once, CRLF lines, to be shown whole so that
    // no row is lost unseen.
    std::string UnwrittenRows();
    // How many rows wait for the file, in memory or in the journal.
    std::size_t KeptRows() const;

  private:
    // The attempt's row, without its time.
    WriteRecordRow RowOf(const EndedAttempt& attempt) const;
    // Appends the rows kept in memory, then those waiting in the journal,
    // and forgets them once they are in the file. Under mutex_; false, with
    // `*failure` set, when the file did not take them.
    bool WriteKept(std::string* failure);
    // The results waiting in the journal for the file, less those in it
    // already. Under mutex_.
    std::vector<JournalResult> WaitingInJournal() const;
    // Tells the journal of the rows in the file that it has not noted yet.
    // Under mutex_.
    void NoteRecorded();
    // Commits the results the journal did not take when they came, in
    // order, up to the first it does not take now (warned of). Under mutex_;
    // true when none is left.
    bool CommitToJournal();
    // Warns of `failure` unless it was the last one told.
    void WarnOnce(const std::string& failure, std::string (*warning)(const std::string&));

    mutable std::mutex mutex_;
    std::function<void(const std::string&)> warn_;
    std::string path_;
    std::optional<WriteRecord> record_;
    std::string imagePath_;
    PortLister listPorts_;
    std::function<LocalTime()> clock_;
    std::string hostName_;
    std::string stationName_;
    std::vector<StampedRow> kept_;
    // A result the journal has not taken yet, with its attempt.
    struct NotInJournal {
        JournalAttempt attempt;
        JournalResult result;
        bool keptForFile = false;  // its row was kept for the file (kept_), or is in it
    };
    std::vector<NotInJournal> notInJournal_;
    Journal* journal_ = nullptr;
    std::string server_;
    std::function<void()> committed_;
    RecordReadSoFar readSoFar_;
    // Attempts whose rows are in the file but not yet noted in the journal.
    std::set<std::string> inFileNotNoted_;
    std::string lastFailure_;
    bool layoutWarned_ = false;
};
