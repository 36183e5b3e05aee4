#include "station_run.h"

#include <chrono>
#include <cmath>

#include "event_words.h"
#include "messages.h"
#include "traffic_history.h"
#include "write_attempt.h"
#include "write_record.h"

namespace {

// A run of several devices keeps every device's report in the serial error
// log; a single write after it rewrites the log again, as it always has.
class EveryReportWhileRunning {
  public:
    // The setter hands back the mode it replaces, which the destructor puts back however the scope
    // is left.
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
// program that wrote it. One that passed a step of a pass through as many
// images as `images` before its last was between two of them: the slot
// decides whether it gets the next one, in the same pass. A row without a
// step (of an older program) is of a pass of one image.
WrittenBoards::Board BoardOfResult(const JournalResult& result, std::chrono::milliseconds settle,
                                   const std::vector<StationImage>& images) {
    using namespace std::chrono;
    WrittenBoards::Board board;
    board.passed = ColumnOf(result.row, "outcome") == OutcomeName(WriteOutcome::Completed);
    board.writtenAt = ColumnOf(result.row, "time");
    board.boardId = ColumnOf(result.row, "board_id");
    board.sequenceId = ColumnOf(result.row, "sequence_id");
    const std::string step = ColumnOf(result.row, "step");
    for (std::size_t done = 1; board.passed && done < images.size(); ++done) {
        if (step == StepName(static_cast<int>(done), static_cast<int>(images.size())))
            board.nextImage = done;
    }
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

std::chrono::milliseconds SettleTime(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

void ApplyStationProfile(const StationProfile& profile, StationSetUp* setUp) {
    setUp->slotTexts = profile.ports;
    setUp->images.clear();
    for (const ProfileImage& image : profile.images) {
        setUp->images.push_back({image.file, image.sha256});
    }
    if (ProfileSets(profile, "record")) setUp->recordPath = profile.record;
    if (ProfileSets(profile, "settle")) {
        setUp->stationTimings.settle = SettleTime(*profile.settleSeconds);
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
        refusal_ = SetUpRefusal{SetUpRefusal::Kind::Usage, choice.refusal};
        return;
    }
    devices_ = std::move(choice.devices);
    if (setUp_.images.empty()) {
        refusal_ = SetUpRefusal{SetUpRefusal::Kind::Usage, kNoImageGiven};
        return;
    }
    // Every image is read and checked before anything is recorded: the
    // first refused one ends the set-up, and its rows name it.
    const int steps = static_cast<int>(setUp_.images.size());
    std::optional<PreparedImage> refused;
    std::string refusedPath;
    for (const ImageToWrite& choice : setUp_.images) {
        PreparedImage image = PrepareImageFile(choice.path, choice.expectedSha256);
        if (image.refusal) {
            if (steps > 1) {
                image.message = ImageOfSequenceRefusal(static_cast<int>(images_.size()) + 1, steps,
                                                       choice.path, image.message);
            }
            refused = std::move(image);
            refusedPath = choice.path;
            break;
        }
        images_.push_back({choice.path, std::move(image)});
    }
    std::string refusal;
    keeping_ = ResultKeeping::Open(
        {setUp_.journalPath, setUp_.server, setUp_.recordPath,
         refused ? refusedPath : setUp_.images.front().path, setUp_.stationName,
         setUp_.stationTimings.recordLockWait},
        setUp_.hook, warn_, &refusal);
    if (!keeping_) {
        refusal_ = SetUpRefusal{SetUpRefusal::Kind::Usage, refusal};
        return;
    }
    if (refused) {
        images_.push_back({refusedPath, std::move(*refused)});
        image_ = &images_.back().prepared;
        keeping_->Record().AddRefusedImage(devices_, *image_);
        refusal_ = SetUpRefusal{SetUpRefusal::Kind::Image, image_->message};
        return;
    }
    image_ = &images_.front().prepared;
}

StationRun::~StationRun() = default;

std::vector<WriteObserver*> StationRun::Journaled(const std::vector<WriteObserver*>& observers,
                                                  bool slots) {
    journaled_.clear();
    std::vector<WriteObserver*> journaled;
    for (std::size_t i = 0; i < observers.size(); ++i) {
        journaled.push_back(journaled_
                                .emplace_back(keeping_->Journaled(
                                    *observers[i], slots ? devices_[i] : std::string(),
                                    image_->sha256, setUp_.naming.operatorName, std::string()))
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
        std::optional<JournalResult> last;
        if (!keeping_->JournalOfAttempts().LastResultOfSlot(slot, &last, &failure)) {
            warn_(LastBoardUnknownWarning(slot, failure));
        } else if (last) {
            memory.Remember(slot, BoardOfResult(*last, setUp_.stationTimings.settle, images_));
        }
    }
    Station station(devices_, Journaled(observers, true), images_, setUp_.timings,
                    setUp_.stationTimings, keeping_->Record(), memory, setUp_.naming, listPorts_);
    if (const HookAfterResult* hook = keeping_->Hook()) station.RunAfterEachResult(hook);
    if (!setUp_.rewrite) {
        station.CheckEarlierPasses([this](const std::string& boardId,
                                          const std::string& imageSha256, std::string* notice) {
            return keeping_->FindPass(boardId, imageSha256, notice);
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
    keeping_->Finish();
    return totals;
}

std::vector<EndedAttempt> StationRun::WriteOnce(const std::vector<WriteObserver*>& observers,
                                                const StopCheck& stopRequested) {
    const EveryReportWhileRunning errorLog;
    const TraceLog traceLog(warn_);
    // Each device's row, and its hook, as soon as it ended.
    const std::vector<WriteObserver*> journaled = Journaled(observers, false);
    if (images_.size() > 1) {
        std::vector<EndedAttempt> ended = WriteSequences(journaled);
        keeping_->Finish();
        return ended;
    }
    std::vector<EndedAttempt> ended =
        WriteDevices(devices_, journaled, *image_, setUp_.timings, stopRequested, listPorts_,
                     [&](std::size_t index, EndedAttempt& attempt) {
                         attempt.operatorName = setUp_.naming.operatorName;
                         const RecordedRow row = keeping_->Record().Add(attempt);
                         keeping_->TellResult(*journaled[index], attempt, row);
                     });
    keeping_->Finish();
    return ended;
}

std::vector<EndedAttempt> StationRun::WriteSequences(const std::vector<WriteObserver*>& observers) {
    // Each device is a slot of its own that writes its one board, image
    // after image, as the station writes every board.
    WrittenBoards memory;
    Station station(devices_, observers, images_, setUp_.timings, setUp_.stationTimings,
                    keeping_->Record(), memory, setUp_.naming, listPorts_);
    station.WriteOneBoardEach();
    if (const HookAfterResult* hook = keeping_->Hook()) station.RunAfterEachResult(hook);
    {
        const std::lock_guard lock(mutex_);
        if (stopRequested_) station.Stop();
        // The boards named before the run (the one write's --board-id).
        for (const auto& [index, id] : namedBeforeRun_) station.NameBoard(index, id);
        namedBeforeRun_.clear();
        station_ = &station;
    }
    station.Run();
    {
        const std::lock_guard lock(mutex_);
        station_ = nullptr;
    }
    std::vector<EndedAttempt> ended;
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        const std::vector<EndedAttempt>& attempts = station.Attempts(index);
        ended.insert(ended.end(), attempts.begin(), attempts.end());
    }
    return ended;
}

void StationRun::Stop() {
    const std::lock_guard lock(mutex_);
    // Nothing resets this flag, so a later RunStation on the same object stops at once too.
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
        // A second ID for the same slot replaces the first; an index past the devices is ignored.
        namedBeforeRun_[index] = id;
    }
}

std::optional<std::size_t> StationRun::NameNextFreeBoard(const std::string& id) {
    const std::lock_guard lock(mutex_);
    if (station_) return station_->NameNextFreeBoard(id);
    // Before the run no slot writes: the lowest one without an ID takes it.
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        // emplace leaves an existing entry alone and reports false. With three slots and slot 0
        // named, the ID goes to slot 1; with all three named, the result is empty.
        if (namedBeforeRun_.emplace(index, id).second) return index;
    }
    return std::nullopt;
}

std::string StationRun::UnwrittenRows() {
    return keeping_ ? keeping_->UnwrittenRows() : std::string();
}
