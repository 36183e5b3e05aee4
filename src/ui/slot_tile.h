// One station slot on the screen, large enough to read from a metre away:
// the slot and its adapter's serial number, the ID of its board while it is
// named and written, which of several images it is on, where the slot is in
// its cycle (waiting, erasing, writing with its bar and time left, finishing
// with the quiet countdown, then a board that passed updating itself with
// the time it still needs), the last board's PASS or FAIL with its outcome
// (and of several images the one that failed and those written), the field
// a barcode reader types the next board's ID into, the "Next board" button
// once the board may be taken out, and the slot's counts.
//
// A tile is followed by its own observer object (SlotTileObserver), which
// the engine calls on the slot's thread and which hands everything to the
// tile's thread; the tile itself knows nothing of threads.
#pragma once

#include <QFrame>
#include <QString>
#include <chrono>
#include <string>
#include <cstdint>

#include "write_attempt.h"
#include "write_events.h"

// A text of ours as a tile shows it: UTF-8, its lines ended by "\n" alone.
QString TileText(const char* utf8);

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class SlotTile : public QFrame {
    Q_OBJECT

  public:
    // `number`: the slot's place in the station, from 1; Alt and the number
    // press the tile's "Next board" for the first nine, and never type into a
    // field. The tile's focus is its scan field, where a barcode reader types.
    SlotTile(const QString& slot, int number, QWidget* parent = nullptr);

    void ShowSlotState(SlotState state);
    void ShowWriteEvent(const WriteEvent& event);
    void ShowWarning(const QString& text);
    void ShowAdapterSerial(const QString& serialNumber);
    // While the slot settles: how long its board still updates itself;
    // between two images `betweenImages` says so, with the time (empty: the
    // plain settling text).
    void ShowSettleLeft(std::chrono::milliseconds left, const std::string& betweenImages = {});
    // The board's attempt at one image began: `step` of its pass.
    void ShowImageStep(const SequenceStep& step);
    // The board's attempt at one image ended: its outcome and the English
    // line of its message.
    void ShowAttemptEnded(WriteOutcome outcome, const QString& message);
    // The board's pass through its images ended: PASS or FAIL as the
    // station counts it, and of several images which failed and which were
    // written.
    void ShowBoardEnded(const SequenceEnd& end);
    // The ID the station holds for the slot's board; empty: none.
    void ShowBoardId(const QString& id);
    // The scanned text was taken as the next board's ID: the field is
    // cleared for the next scan.
    void ClearScan();
    // The scanned text cannot be a board ID (`reason`): the field keeps it,
    // selected, so that the next scan replaces it.
    void RefuseScan(const QString& reason);
    // The station stopped: the tile keeps its last board and counts, and
    // takes no scan; an ID named for its next board went with the run.
    void ShowStationStopped();

    int Passed() const { return passed_; }
    int Failed() const { return failed_; }
    // True while a board is being written into this slot.
    bool Writing() const { return state_ == SlotState::Writing; }

  signals:
    void nextBoardClicked();
    // Enter in the scan field, with the field's text as typed.
    void boardIdScanned(const QString& text);
    // A board ended in this slot.
    void boardEnded(bool passed);

  private:
    using Clock = std::chrono::steady_clock;

    void ShowPhase(LoaderPhase phase);
    void ShowBlocks(int blocksDone, int blockCount);
    void ShowQuietLeft(std::uint32_t ms);
    void ShowCounts();
    void ClearResult();

    SlotState state_ = SlotState::Absent;
    Clock::time_point blocksStart_{};
    int passed_ = 0;
    int failed_ = 0;
    bool warningIsRefusal_ = false;  // the warning line tells why a scan was refused

    QLabel* name_;
    QLabel* adapter_;
    QLabel* boardIdShown_;
    QLabel* imageStep_;  // hidden for a board that gets one image
    QLabel* phase_;
    QProgressBar* bar_;
    QLabel* timeLeft_;
    QLabel* result_;
    QLabel* outcome_;
    QLabel* warning_;
    QLineEdit* scan_;
    QPushButton* nextBoard_;
    QLabel* counts_;
};

// The engine's observer of one slot: hands every event to the tile's thread
// without waiting, so a slot never waits for the screen. The tile outlives
// the station's run; what is still queued for it when it goes is dropped.
class SlotTileObserver final : public WriteObserver {
  public:
    explicit SlotTileObserver(SlotTile& tile);

    void OnEvent(const WriteEvent& event) override;
    void OnSequenceEnded(const SequenceEnd& end) override;

  private:
    template <typename Call>
    void Post(Call&& call);

    SlotTile& tile_;
};
