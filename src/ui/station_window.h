// The production station in a window: boards written as they arrive at fixed
// slots, one large tile per slot. The set-up chooses the slots (from the
// ports present, with their USB adapters, or typed), the image or a profile
// that fixes image, checksum and slots, a record and a journal, how long a
// board that passed updates itself before its slot takes the next, and the
// operator and the station named in every row; Start runs the same station engine as the command
// line's `station` on a thread of its own, and Stop ends it. While it runs,
// a board ID scanned into a tile names that slot's next board; a profile may
// fix what an ID looks like and make every board wait for one. The window
// remembers its set-up and size between runs.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board_ids.h"
#include "hook_after_result.h"
#include "station.h"
#include "station_profile.h"
#include "station_run.h"
#include "station_runner.h"
#include "write_attempt.h"

class DialogPrompts;
class QCheckBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QWidget;
class SlotTile;
class SlotTileObserver;
class StationFiles;

class StationWindow : public QDialog {
    Q_OBJECT

  public:
    // `prompts` answers the questions and warnings, `files` the file choices;
    // the timings are the loader's and the station's, shorter in tests. The
    // settle field starts at the station's settle time until the operator
    // sets one, and its value is the one a run takes.
    StationWindow(DialogPrompts& prompts, StationFiles& files, const LoaderTimings& timings = {},
                  StationTimings stationTimings = {}, QWidget* parent = nullptr);
    ~StationWindow() override;

    // Takes image, checksum, slots, and record, settle, station and journal
    // where it names them, from a profile and locks them, and its rule for
    // board IDs; false, with a warning shown, when the
    // profile cannot be used.
    bool OpenProfile(const QString& path);

    bool Running() const { return runner_.Running(); }
    // The slots that Start would use, in the list's order.
    QStringList ChosenSlots() const;
    // The tiles of the current or last run, in the order of its slots.
    const std::vector<SlotTile*>& Tiles() const { return tiles_; }

  public slots:
    void Start();
    // Asks first while a board is being written (default No).
    void Stop();
    // Close, Escape and the close box: while a board is being written they
    // ask once first, and the window closes once the station has stopped.
    void reject() override;
    void done(int result) override;

  signals:
    // A run ended: every slot's port is closed.
    void stationStopped();

  private:
    void BuildSetUp(QWidget* setUp);
    void ListPorts(const QStringList& chosen);
    void AddSlot(const QString& slot, const QString& description, bool chosen);
    void AddTypedSlot();
    void ChooseImage();
    void UseImage(const QString& path, const QString& expectedSha256);
    void ChooseProfile();
    void CloseProfile();
    // Whether the open profile sets `key`, whose fields are then locked.
    bool Fixed(std::string_view key) const;
    // The board IDs the station takes: those matching `pattern` (empty: any
    // ID), and whether a slot waits for one before it wakes a board.
    void UseBoardIdRule(const std::string& pattern, bool required);
    void ChooseRecord();
    void ChooseJournal();
    void CopyChecksum();
    void ShowImage(const PreparedImage& image);
    void LockSetUp();
    void EndRun();
    void BuildTiles(const QStringList& slotNames);
    void ShowTotals();
    // A scan into tile `index`: the ID of the slot's next board, or refused
    // on the tile.
    void NameBoard(std::size_t index, const QString& scanned);
    void ShowRunWarning(const QString& text);
    // True when no board is being written or the user agreed to stop it.
    bool MayStop();
    // Ends the run without asking; false when none is going (it may have
    // ended while a question was open).
    bool StopWithoutAsking();
    void RestoreSettings();
    void SaveSettings() const;

    DialogPrompts& prompts_;
    StationFiles& files_;
    const LoaderTimings timings_;
    const StationTimings stationTimings_;

    QListWidget* slotList_ = nullptr;
    QLineEdit* typedSlot_ = nullptr;
    QPushButton* addSlot_ = nullptr;
    QPushButton* lookAgain_ = nullptr;
    QLineEdit* imagePath_ = nullptr;
    QPushButton* chooseImage_ = nullptr;
    QLabel* checksum_ = nullptr;
    QLabel* imageFindings_ = nullptr;
    QPushButton* copyChecksum_ = nullptr;
    QLineEdit* profilePath_ = nullptr;
    QPushButton* openProfile_ = nullptr;
    QPushButton* closeProfile_ = nullptr;
    QLineEdit* recordPath_ = nullptr;
    QPushButton* chooseRecord_ = nullptr;
    QPushButton* clearRecord_ = nullptr;
    QLineEdit* journalPath_ = nullptr;  // empty: the journal's default place
    QPushButton* chooseJournal_ = nullptr;
    QPushButton* defaultJournal_ = nullptr;
    QDoubleSpinBox* settle_ = nullptr;  // seconds
    QLineEdit* operatorName_ = nullptr;
    QLineEdit* stationName_ = nullptr;  // empty: this computer's name
    QLabel* boardIdRuleCaption_ = nullptr;
    QLabel* boardIdRule_ = nullptr;  // a profile's pattern, and whether IDs are required
    QCheckBox* beep_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* runWarning_ = nullptr;
    QLabel* resultsWaiting_ = nullptr;  // for the line's database, while any do
    QTimer* waitingLook_ = nullptr;
    QWidget* setUp_ = nullptr;
    QGridLayout* tileGrid_ = nullptr;

    // The image's checksum as last shown: Start refuses a file that no
    // longer has it. From a profile, the profile's.
    QString expectedSha256_;
    std::optional<StationProfile> profile_;  // none: the operator sets everything up
    // From the profile; without one any ID, and none needed.
    std::optional<IdPattern> boardIdPattern_;
    bool requireBoardId_ = false;
    std::optional<HookAfterResult> hook_;  // the profile's command after each result
    std::string server_;                   // the profile's line database; empty: none

    // One run: set by Start, kept until the next Start.
    std::vector<SlotTile*> tiles_;
    std::vector<std::unique_ptr<SlotTileObserver>> observers_;
    // After the observers, which the run's thread tells until it has ended.
    StationRunner runner_;
    bool stopping_ = false;
    bool closeAfterRun_ = false;
};
