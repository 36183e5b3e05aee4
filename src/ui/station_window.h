// The production station in a window: boards written as they arrive at fixed
// slots, one large tile per slot, below its set-up (StationSetUpForm); Start
// runs the same station engine as the command line's `station` on a thread
// of its own (StationRunner), and Stop ends it. While it runs, a board ID
// scanned into a tile names that slot's next board; a profile may fix what an
// ID looks like and make every board wait for one. The window remembers its
// set-up and size between runs (StationSettings).
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station.h"
#include "station_runner.h"
#include "station_setup_form.h"

class DialogPrompts;
class QCheckBox;
class QGridLayout;
class QLabel;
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
    const LoaderTimings timings_;
    const StationTimings stationTimings_;

    StationSetUpForm* setUp_ = nullptr;
    QCheckBox* beep_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* runWarning_ = nullptr;
    QLabel* resultsWaiting_ = nullptr;  // for the line's database, while any do
    QTimer* waitingLook_ = nullptr;
    QGridLayout* tileGrid_ = nullptr;

    // One run: set by Start, kept until the next Start.
    std::vector<SlotTile*> tiles_;
    std::vector<std::unique_ptr<SlotTileObserver>> observers_;
    // After the observers, which the run's thread tells until it has ended.
    StationRunner runner_;
    bool stopping_ = false;
    bool closeAfterRun_ = false;
};
