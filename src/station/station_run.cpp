#include "station_run.h"

#include <chrono>
#include <cmath>

#include "messages.h"
#include "traffic_history.h"
#include "write_attempt.h"
#include "write_record.h"

namespace {

// A run of several devices keeps every device's report in the serial error
// log; a single write after it rewrites the log again, as it always has.
class EveryReportWhileRunning {
  public:
    EveryReportWhileRunning() : before_(SetSerialErrorLogMode(ErrorLogMode::EveryReport)) {}
    ~EveryReportWhileRunning() { SetSerialErrorLogMode(before_); }
    EveryReportWhileRunning(const EveryReportWhileRunning&) = delete;
    EveryReportWhileRunning& operator=(const EveryReportWhileRunning&) = delete;

  private:
    const ErrorLogMode before_;
};

// The board that a slot's last result in the journal tells of, as a slot
// that wrote it holds it: one that passed settles for the rest of `settle`
// after its row's time, by the wall clock, which is all that outlives the
// program that wrote it.
WrittenBoards::Board BoardOfResult(const JournalResult& result, std::chrono::milliseconds settle) {
    using namespace std::chrono;
    WrittenBoards::Board board;
    board.passed = ColumnOf(result.row, "outcome") == OutcomeName(WriteOutcome::Completed);
    board.writtenAt = ColumnOf(result.row, "time");
    board.settledAt = steady_clock::now();
    const std::optional<sys_seconds> written = ParseMoment(board.writtenAt, true);
    if (board.passed && written) {
        // A clock set back since then settles no longer than the whole time.
        const auto left = std::min<system_clock::duration>(
            *written + settle - system_clock::now(), settle);
        if (left > system_clock::duration::zero()) board.settledAt += left;
    }
    return board;
}

}  // namespace

void ApplyStationProfile(const StationProfile& profile, StationSetUp* setUp) {
    setUp->slotTexts = profile.ports;
    setUp->imagePath = profile.image;
    setUp->expectedSha256 = profile.sha256;
    if (ProfileSets(profile, "record")) setUp->recordPath = profile.record;
    if (ProfileSets(profile, "settle")) {
        setUp->stationTimings.settle =
            std::chrono::milliseconds(std::llround(*profile.settleSeconds * 1000));
    }
    if (ProfileSets(profile, "station")) setUp->stationName = profile.station;
    if (ProfileSets(profile, "journal")) setUp->journalPath = profile.journal;
    if (ProfileSets(profile, "server")) setUp->server = profile.server;
    if (ProfileSets(profile, "require_board_id")) {
        setUp->naming.requireBoardId = profile.requireBoardId;
    }
}

StationRun::StationRun(StationSetUp setUp, Names names, RunWarning warn, PortLister listPorts)
    : setUp_(std::move(setUp)), warn_(std::move(warn)), listPorts_(std::move(listPorts)) {
    DeviceChoice choice = names == Names::Slots ? ChooseSlots(setUp_.slotTexts, listPorts_)
                                                : ChooseDevices(setUp_.slotTexts);
    if (!choice.refusal.empty()) {
        refusal_ = SetUpRefusal{kExitUsage, choice.refusal};
        return;
    }
    devices_ = std::move(choice.devices);
    std::string refusal;
    journal_ = OpenJournal(setUp_.journalPath, &refusal);
    if (!journal_) {
        refusal_ = SetUpRefusal{kExitUsage, refusal};
        return;
    }
    if (!setUp_.server.empty()) {
        outbox_ = LineOutbox::Open(*journal_, setUp_.server, warn_, &refusal);
        if (!outbox_) {
            refusal_ = SetUpRefusal{kExitUsage, refusal};
            return;
        }
    }
    record_ =
        std::make_unique<AttemptRecord>(setUp_.recordPath, setUp_.imagePath, setUp_.stationName,
                                        warn_, setUp_.stationTimings.recordLockWait);
    if (outbox_) {
        record_->KeepIn(journal_.get(), outbox_->ServerName(), [this] { outbox_->Nudge(); });
    } else {
        record_->KeepIn(journal_.get());
    }
    // Boards an earlier program left half written: each told, and recorded.
    RecordInterruptedAttempts(*journal_, *record_, warn_);
    image_ = PrepareImageFile(setUp_.imagePath, setUp_.expectedSha256);
    if (image_.refusal) {
        record_->AddRefusedImage(devices_, image_);
        refusal_ = SetUpRefusal{ExitCodeFor(*image_.refusal), image_.message};
    }
}

StationRun::~StationRun() = default;

std::vector<WriteObserver*> StationRun::Journaled(const std::vector<WriteObserver*>& observers,
                                                  bool slots) {
    journaled_.clear();
    std::vector<WriteObserver*> journaled;
    for (std::size_t i = 0; i < observers.size(); ++i) {
        journaled.push_back(
            journaled_
                .emplace_back(std::make_unique<AttemptJournal>(
                    *journal_,
                    JournaledAttempts{slots ? devices_[i] : std::string(), setUp_.imagePath,
                                      image_.sha256, setUp_.naming.operatorName, setUp_.recordPath,
                                      std::string(), outbox_ ? outbox_->ServerName() : ""},
                    *observers[i]))
                .get());
    }
    return journaled;
}

StationTotals StationRun::RunStation(const std::vector<WriteObserver*>& observers,
                                     WrittenBoards& memory) {
    const EveryReportWhileRunning errorLog;
    const TraceLog traceLog(warn_);
    // A slot this program has written nothing in holds the board its last
    // result tells of (from an earlier program too: one that was stopped,
    // killed or lost its power), until that board goes.
    for (const std::string& slot : devices_) {
        if (memory.Knows(slot)) continue;
        std::string failure;
        if (const std::optional<JournalResult> last = journal_->LastResultOfSlot(slot, &failure)) {
            memory.Remember(slot, BoardOfResult(*last, setUp_.stationTimings.settle));
        } else if (!failure.empty()) {
            warn_(LastBoardUnknownWarning(slot, failure));
        }
    }
    Station station(devices_, Journaled(observers, true), image_, setUp_.timings,
                    setUp_.stationTimings, *record_, memory, setUp_.naming, listPorts_);
    if (setUp_.hook) station.RunAfterEachResult(&*setUp_.hook);
    if (!setUp_.rewrite) {
        station.CheckEarlierPasses([this](const std::string& boardId, std::string* notice) {
            return outbox_ ? outbox_->FindPass(boardId, image_.sha256, notice)
                           : FindPassInJournal(*journal_, boardId, image_.sha256, notice);
        });
    }
    {
        const std::lock_guard lock(mutex_);
        if (stopRequested_) station.Stop();
        // IDs scanned while the run was starting name the slots' first boards.
        for (const auto& [index, id] : namedBeforeRun_) station.NameBoard(index, id);
        namedBeforeRun_.clear();
        station_ = &station;
    }
    const StationTotals totals = station.Run();
    {
        const std::lock_guard lock(mutex_);
        station_ = nullptr;
    }
    if (outbox_) outbox_->Finish();
    return totals;
}

std::vector<EndedAttempt> StationRun::WriteOnce(const std::vector<WriteObserver*>& observers,
                                                const StopCheck& stopRequested) {
    const EveryReportWhileRunning errorLog;
    const TraceLog traceLog(warn_);
    // Each device's row, and its hook, as soon as it ended.
    const std::vector<WriteObserver*> journaled = Journaled(observers, false);
    std::vector<EndedAttempt> ended =
        WriteDevices(devices_, journaled, image_, setUp_.timings, stopRequested, listPorts_,
                     [&](std::size_t index, EndedAttempt& attempt) {
                         attempt.operatorName = setUp_.naming.operatorName;
                         const RecordedRow row = record_->Add(attempt);
                         TellResult(*journaled[index], attempt, row,
                                    setUp_.hook ? &*setUp_.hook : nullptr);
                     });
    if (outbox_) outbox_->Finish();
    return ended;
}

void StationRun::Stop() {
    const std::lock_guard lock(mutex_);
    stopRequested_ = true;
    if (station_) station_->Stop();
}

void StationRun::Confirm() {
    const std::lock_guard lock(mutex_);
    if (station_) station_->Confirm();
}

void StationRun::Confirm(std::size_t index) {
    const std::lock_guard lock(mutex_);
    if (station_) station_->Confirm(index);
}

void StationRun::NameBoard(std::size_t index, const std::string& id) {
    const std::lock_guard lock(mutex_);
    if (station_) {
        station_->NameBoard(index, id);
    } else if (index < devices_.size()) {
        namedBeforeRun_[index] = id;
    }
}

std::optional<std::size_t> StationRun::NameNextFreeBoard(const std::string& id) {
    const std::lock_guard lock(mutex_);
    if (station_) return station_->NameNextFreeBoard(id);
    // Before the run no slot writes: the lowest one without an ID takes it.
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        if (namedBeforeRun_.emplace(index, id).second) return index;
    }
    return std::nullopt;
}

std::string StationRun::UnwrittenRows() {
    return record_ ? record_->UnwrittenRows() : std::string();
}
