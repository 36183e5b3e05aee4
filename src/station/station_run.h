// One way to prepare and run the writes of several devices and the
// production station, for every front (the command line's `write` with
// several ports and `station`, the station window): the slots or ports are
// checked, the image is read and checked, and the record is opened before
// any port opens (every image, when there are several); a run writes "log.txt" and the serial error
// log as every write of several devices does, and leaves the error log as it found it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "attempt_journal.h"
#include "attempt_record.h"
#include "device_write.h"
#include "result_keeping.h"
#include "station.h"
#include "station_profile.h"
#include "station_slot.h"

// An image to write, as a front names it.
struct ImageToWrite {
    std::string path;
    std::optional<std::string> expectedSha256;  // the image is refused when it differs

    bool operator==(const ImageToWrite&) const = default;
};

// What a front asks for.
struct StationSetUp {
    std::vector<std::string> slotTexts = {};  // station slots, or ports, as typed
    // Every board gets each, in this order.
    std::vector<ImageToWrite> images = {};
    std::string recordPath = {};                     // empty: no record
    LoaderTimings timings = {};
    StationTimings stationTimings = {};
    BoardNaming naming = {};  // the operator in every row; a board ID before a wake-up
    std::optional<HookAfterResult> hook = {};  // run after each result
    std::string journalPath = {};              // the journal of attempts; empty: its default place
    std::string server = {};       // the line's database (a libpq connection string); empty: none
    bool rewrite = false;          // write boards that passed before without asking
    std::string stationName = {};  // in every row; empty: this computer's name
};

// `setUp` with what `profile` sets in place of the front's own: the slots,
// the images and their checksums always, in the profile's order; the record, settle, station name,
// journal, server and whether a board waits for its ID where the profile
// holds them. The profile's pattern for board IDs and its command after each
// result stay the front's to make (the command's program lies beside the
// profile, and a front has its own time limit for it).
// A settle time given in seconds (as --settle and a profile's `settle` give
// it), to the millisecond.
std::chrono::milliseconds SettleTime(double seconds);

void ApplyStationProfile(const StationProfile& profile, StationSetUp* setUp);

// Why a set-up cannot run; nothing was opened. For an image that is refused
// every device already has its row, to show that nothing was sent to it.
struct SetUpRefusal {
    enum class Kind {
        Usage,  // the slots or ports, the journal or the server's text cannot be used
        Image,  // the image file: Image() says why it is refused
    };
    Kind kind = Kind::Usage;
    std::string message;  // as the write shows it (a message may have two lines)
};

class StationRun {
  public:
    // What the set-up's texts name: station slots (a USB socket too), or
    // ports for a write of several devices.
    enum class Names { Slots, Ports };

    // Checks and reads everything; Refusal() says whether it may run.
    // `warn` gets the run's warnings from any thread: the record's, and
    // "log.txt" that cannot be made. USB sockets are looked up in what
    // `listPorts` lists.
    StationRun(StationSetUp setUp, Names names, RunWarning warn,
               PortLister listPorts = ComListPorts);
    ~StationRun();
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    const std::optional<SetUpRefusal>& Refusal() const { return refusal_; }
    // The devices (or slots) in the order given, as the engine names them.
    const std::vector<std::string>& Devices() const { return devices_; }
    // The first image, or the one refused.
    const PreparedImage& Image() const { return image_ ? *image_ : noImage_; }

    // The station: runs every slot until Stop(), one observer per slot;
    // `memory` keeps the boards written and not yet gone for the next run of
    // the same program. Returns once every port is closed.
    StationTotals RunStation(const std::vector<WriteObserver*>& observers, WrittenBoards& memory);
    // A write of several devices: each device once, at once; every attempt
    // has its row. With several images each device gets them all, in
    // order, settling between them as a station's board does; its attempts
    // follow each other in what is returned, up to the first that did not
    // pass; these are stopped by Stop() rather than `stopRequested`.
    std::vector<EndedAttempt> WriteOnce(const std::vector<WriteObserver*>& observers,
                                        const StopCheck& stopRequested);

    // From any thread, while RunStation runs.
    void Stop();
    void Confirm();
    void Confirm(std::size_t index);
    void NameBoard(std::size_t index, const std::string& id);
    std::optional<std::size_t> NameNextFreeBoard(const std::string& id);

    // Each of `observers` with the journal's own observer before it, which
    // commits each attempt as it begins (`slots`: the observers are the
    // slots', in the order of the devices).
    std::vector<WriteObserver*> Journaled(const std::vector<WriteObserver*>& observers, bool slots);

    // Results on their way to the line's database as last counted: 0
    // without a server, nullopt when unknown.
    std::optional<int> ResultsWaitingForServer() const {
        return keeping_ ? keeping_->ResultsWaitingForServer() : 0;
    }

    // After a run: the rows the record could not take even now, as CSV text
    // with its header, for the front to show whole; empty when every row is in.
    std::string UnwrittenRows();

  private:
    // WriteOnce of several images, through the station's own slots.
    std::vector<EndedAttempt> WriteSequences(const std::vector<WriteObserver*>& observers);

    std::vector<std::unique_ptr<AttemptJournal>> journaled_;
    const StationSetUp setUp_;
    const RunWarning warn_;
    const PortLister listPorts_;
    std::optional<SetUpRefusal> refusal_;
    std::vector<std::string> devices_;
    std::vector<StationImage> images_;      // each read and not refused
    const PreparedImage* image_ = nullptr;  // as Image() gives it; nullptr: none was read
    const PreparedImage noImage_;
    std::unique_ptr<ResultKeeping> keeping_;  // once the slots or ports are chosen

    std::mutex mutex_;
    Station* station_ = nullptr;  // while RunStation runs
    bool stopRequested_ = false;
    std::map<std::size_t, std::string> namedBeforeRun_;  // by slot, until the run starts
};
