// The station window's set-up: the slots (from the ports present, with
// their USB adapters, or typed), the images every board gets in their
// order, or a profile that fixes images, checksums and slots, a record and
// a journal, how long a board that passed updates itself before its slot
// takes the next, the operator and the station named in every row, and the
// profile's rule for board IDs. It reads each image at once, so that the
// operator sees its checksum before Start, and locks what the profile fixes
// and, while a station runs, everything.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "board_ids.h"
#include "hook_after_result.h"
#include "station_profile.h"
#include "station_run.h"
#include "station_settings.h"
#include "write_attempt.h"

class DialogPrompts;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class StationFiles;

// A button of the station window's, named `objectName` for its tests.
QPushButton* NewStationButton(const char* text, const char* objectName, QWidget* parent);

class StationSetUpForm : public QWidget {
    Q_OBJECT

  public:
    // `prompts` answers the warnings, `files` the file choices.
    StationSetUpForm(DialogPrompts& prompts, StationFiles& files, QWidget* parent);

    // Takes images, checksums, slots, and record, settle, station and journal
    // where it names them, from a profile and locks them, and its rule for
    // board IDs; false, with a warning shown, when the profile cannot be
    // used.
    bool OpenProfile(const QString& path);
    // The slots that Start would use, in the list's order.
    QStringList ChosenSlots() const;
    // The set-up a station would run with now, of the loader's `timings`
    // and the station's `stationTimings` with the settle time given here;
    // nullopt, with a warning shown, when something it needs is missing or
    // refused.
    std::optional<StationSetUp> SetUp(const LoaderTimings& timings, StationTimings stationTimings);
    // From the profile; without one any ID.
    const std::optional<IdPattern>& AcceptedBoardIds() const { return boardIdPattern_; }
    // Reads every image again with the checksum it must have, after a
    // Start that refused one: the first refused is selected, its reason shown.
    void ReadImagesAgain();
    // Everything locked while a station runs; otherwise what the profile
    // fixes.
    void SetRunning(bool running);

    // The fields as `settings` kept them; a profile they name that still
    // exists is opened again.
    void Restore(const StationSettings& settings);
    // The fields into `settings`.
    void Keep(StationSettings* settings) const;

  private:
    void ListPorts(const QStringList& chosen);
    void AddSlot(const QString& slot, const QString& description, bool chosen);
    void AddTypedSlot();
    void ChooseImage();
    // Appends the image at `path` to the list, selected; `expectedSha256`
    // empty: the checksum it has now.
    void AddImage(const QString& path, const QString& expectedSha256);
    // Reads `item`'s image, checked against the checksum it keeps (none:
    // takes the one read), and shows it in the list.
    void ReadImage(QListWidgetItem* item);
    void ReadAndSelect(QListWidgetItem* item);
    void RemoveImage();
    void MoveImage(int by);
    // The selected image's path, checksum or refusal, and findings.
    void ShowSelectedImage();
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
    void Lock();
    void Warn(const QString& text);

    DialogPrompts& prompts_;
    StationFiles& files_;

    QListWidget* slotList_ = nullptr;
    QLineEdit* typedSlot_ = nullptr;
    QPushButton* addSlot_ = nullptr;
    QPushButton* lookAgain_ = nullptr;
    QListWidget* imageList_ = nullptr;  // each item an image, its checksum in its data
    QLineEdit* imagePath_ = nullptr;    // the selected image's
    QPushButton* chooseImage_ = nullptr;
    QPushButton* removeImage_ = nullptr;
    QPushButton* imageUp_ = nullptr;
    QPushButton* imageDown_ = nullptr;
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

    std::optional<StationProfile> profile_;  // none: the operator sets everything up
    // From the profile; without one any ID, and none needed.
    std::optional<IdPattern> boardIdPattern_;
    bool requireBoardId_ = false;
    std::optional<HookAfterResult> hook_;  // the profile's command after each result
    std::string server_;                   // the profile's line database; empty: none
    bool running_ = false;
};
