#include "station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "board_ids.h"
#include "decimal_text.h"
#include "dialog_frame.h"
#include "dialog_prompts.h"
#include "image_findings.h"
#include "messages.h"
#include "serial_port.h"
#include "slot_tile.h"
#include "station_files.h"
#include "station_profile.h"
#include "station_run.h"
#include "station_settings.h"
#include "station_slot.h"
#include "station_texts.h"

namespace {

// Tiles side by side before a new row begins.
constexpr int kTilesPerRow = 4;

// The settle field: up to an hour, to a tenth of a second.
constexpr double kLongestSettleSeconds = 3600;
constexpr int kSettleDecimals = 1;

double Seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

std::chrono::milliseconds Milliseconds(double seconds) {
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// The checksum an image must have; none when nothing was shown yet.
std::optional<std::string> ExpectedSha256(const QString& shown) {
    if (shown.isEmpty()) return std::nullopt;
    return shown.toStdString();
}

// A path as the engine takes it: UTF-8, on Windows as well (where the
// system's narrow encoding of file names is the ANSI code page).
std::string FileName(const QString& path) { return path.toStdString(); }

// The slot text for a port present: its name as a user types it.
QString ListedSlotText(const SerialPortInfo& port) {
    return QString::fromStdString(TypedDeviceName(port.path));
}

// Whether two slot texts name one slot: the same text, and on Windows the
// same COM port however it is written ("com7", "COM7", "\\.\COM7"). A path
// is kept as typed: a link under /dev/serial/by-path/ names a USB socket,
// not the device it points to now.
bool SameSlot(const QString& first, const QString& second) {
#ifdef Q_OS_WIN
    return SameDeviceKey(first.toStdString()) == SameDeviceKey(second.toStdString());
#else
    return first == second;
#endif
}

bool ContainsSlot(const QStringList& slotTexts, const QString& slot) {
    return std::any_of(slotTexts.begin(), slotTexts.end(),
                       [&slot](const QString& listed) { return SameSlot(listed, slot); });
}

QPushButton* NewButton(const char* text, const char* objectName, QWidget* parent) {
    auto* button = new QPushButton(Text(text), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoDefault(false);
    return button;
}

QLineEdit* NewPathBox(const char* objectName, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setReadOnly(true);
    return box;
}

}  // namespace

StationWindow::StationWindow(DialogPrompts& prompts, StationFiles& files,
                             const LoaderTimings& timings, StationTimings stationTimings,
                             QWidget* parent)
    : QDialog(parent),
      prompts_(prompts),
      files_(files),
      timings_(timings),
      stationTimings_(stationTimings) {
    UseJapaneseFontStandIns();
    setWindowTitle(Text(kStationTitle));
    setWindowIcon(LoadApplicationIcon());
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    setUp_ = new QWidget(this);
    BuildSetUp(setUp_);

    auto* tileArea = new QScrollArea(this);
    tileArea->setWidgetResizable(true);
    auto* tileHolder = new QWidget(tileArea);
    tileGrid_ = new QGridLayout(tileHolder);
    tileArea->setWidget(tileHolder);

    runWarning_ = new QLabel(this);
    runWarning_->setObjectName(QStringLiteral("runWarning"));
    runWarning_->setWordWrap(true);
    runWarning_->setStyleSheet(QStringLiteral("color: #8a4b00;"));

    resultsWaiting_ = new QLabel(this);
    resultsWaiting_->setObjectName(QStringLiteral("resultsWaiting"));
    resultsWaiting_->setVisible(false);
    // The count lives in the sender's thread; the window looks at it.
    waitingLook_ = new QTimer(this);
    waitingLook_->setInterval(1000);
    connect(waitingLook_, &QTimer::timeout, this, [this] {
        const int waiting = runner_.ResultsWaitingForServer();
        resultsWaiting_->setVisible(waiting > 0);
        if (waiting > 0) {
            resultsWaiting_->setText(Text(ResultsWaitingText(waiting).c_str())
                                         .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        }
    });

    beep_ = new QCheckBox(Text(kBeepCheck), this);
    beep_->setObjectName(QStringLiteral("beep"));
    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("totals"));
    QFont totalsFont = totals_->font();
    totalsFont.setPointSize(13);
    totalsFont.setBold(true);
    totals_->setFont(totalsFont);
    start_ = NewButton(kStartButton, "start", this);
    stop_ = NewButton(kStopButton, "stop", this);
    stop_->setEnabled(false);
    QPushButton* close = NewButton(kCloseButton, "close", this);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(beep_);
    bottom->addSpacing(24);
    bottom->addWidget(totals_, 1);
    bottom->addWidget(start_);
    bottom->addWidget(stop_);
    bottom->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(setUp_);
    layout->addWidget(tileArea, 1);
    layout->addWidget(runWarning_);
    layout->addWidget(resultsWaiting_);
    layout->addLayout(bottom);

    connect(start_, &QPushButton::clicked, this, &StationWindow::Start);
    connect(&runner_, &StationRunner::ended, this, &StationWindow::EndRun);
    connect(stop_, &QPushButton::clicked, this, &StationWindow::Stop);
    connect(close, &QPushButton::clicked, this, &StationWindow::reject);
    // Tall enough for a row of tiles whose boards settle, their ID and their
    // two-language countdown above PASS, with the scan field, Next board and
    // the counts still in view.
    resize(1000, 800);
    // Any board ID, and none needed, until a profile says otherwise.
    UseBoardIdRule({}, false);
    RestoreSettings();
    ShowTotals();
}

// The runner stops a run that is still going, before the tiles go.
StationWindow::~StationWindow() = default;

void StationWindow::BuildSetUp(QWidget* setUp) {
    slotList_ = new QListWidget(setUp);
    slotList_->setObjectName(QStringLiteral("slots"));
    slotList_->setMaximumHeight(120);
    typedSlot_ = new QLineEdit(setUp);
    typedSlot_->setObjectName(QStringLiteral("typedSlot"));
    typedSlot_->setPlaceholderText(Text(kTypedSlotPlaceholder));
    addSlot_ = NewButton(kAddSlotButton, "addSlot", setUp);
    lookAgain_ = NewButton(kRefreshPortsButton, "lookAgain", setUp);
    imagePath_ = NewPathBox("imagePath", setUp);
    chooseImage_ = NewButton(kChooseImageButton, "chooseImage", setUp);
    checksum_ = new QLabel(setUp);
    checksum_->setObjectName(QStringLiteral("checksum"));
    checksum_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A refusal's long line wraps instead of widening the window.
    checksum_->setWordWrap(true);
    checksum_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    imageFindings_ = new QLabel(setUp);
    imageFindings_->setObjectName(QStringLiteral("imageFindings"));
    imageFindings_->setWordWrap(true);
    imageFindings_->setStyleSheet(QStringLiteral("color: #8a4b00;"));
    copyChecksum_ = NewButton(kCopyChecksumButton, "copyChecksum", setUp);
    copyChecksum_->setEnabled(false);
    profilePath_ = NewPathBox("profilePath", setUp);
    openProfile_ = NewButton(kOpenProfileButton, "openProfile", setUp);
    closeProfile_ = NewButton(kCloseProfileButton, "closeProfile", setUp);
    closeProfile_->setEnabled(false);
    recordPath_ = NewPathBox("recordPath", setUp);
    recordPath_->setPlaceholderText(Text(kNoRecord));
    chooseRecord_ = NewButton(kChooseRecordButton, "chooseRecord", setUp);
    clearRecord_ = NewButton(kNoRecord, "clearRecord", setUp);
    journalPath_ = NewPathBox("journalPath", setUp);
    journalPath_->setPlaceholderText(QString::fromStdString(Journal::DefaultPath()));
    chooseJournal_ = NewButton(kChooseJournalButton, "chooseJournal", setUp);
    defaultJournal_ = NewButton(kDefaultJournal, "defaultJournal", setUp);
    settle_ = new QDoubleSpinBox(setUp);
    settle_->setObjectName(QStringLiteral("settle"));
    settle_->setRange(0, kLongestSettleSeconds);
    settle_->setDecimals(kSettleDecimals);
    operatorName_ = new QLineEdit(setUp);
    operatorName_->setObjectName(QStringLiteral("operator"));
    stationName_ = new QLineEdit(setUp);
    stationName_->setObjectName(QStringLiteral("stationName"));
    stationName_->setPlaceholderText(QString::fromStdString(ThisHostName()));
    boardIdRuleCaption_ = new QLabel(Text(kBoardIdRuleLabel), setUp);
    boardIdRule_ = new QLabel(setUp);
    boardIdRule_->setObjectName(QStringLiteral("boardIdRule"));
    boardIdRule_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* grid = new QGridLayout(setUp);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    auto* slotsLabel = new QLabel(Text(kSlotsLabel), setUp);
    // Alt and the label's letter go to the box a slot is typed into.
    slotsLabel->setBuddy(typedSlot_);
    grid->addWidget(slotsLabel, row, 0, Qt::AlignTop);
    grid->addWidget(slotList_, row, 1);
    grid->addWidget(lookAgain_, row++, 2, 1, 2, Qt::AlignTop);
    grid->addWidget(typedSlot_, row, 1);
    grid->addWidget(addSlot_, row++, 2, 1, 2);
    grid->addWidget(new QLabel(Text(kImageLabel), setUp), row, 0);
    grid->addWidget(imagePath_, row, 1);
    grid->addWidget(chooseImage_, row++, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("SHA-256"), setUp), row, 0);
    grid->addWidget(checksum_, row, 1);
    grid->addWidget(copyChecksum_, row++, 2, 1, 2);
    grid->addWidget(imageFindings_, row++, 1);
    grid->addWidget(new QLabel(Text(kProfileLabel), setUp), row, 0);
    grid->addWidget(profilePath_, row, 1);
    grid->addWidget(openProfile_, row, 2);
    grid->addWidget(closeProfile_, row++, 3);
    grid->addWidget(new QLabel(Text(kRecordLabel), setUp), row, 0);
    grid->addWidget(recordPath_, row, 1);
    grid->addWidget(chooseRecord_, row, 2);
    grid->addWidget(clearRecord_, row++, 3);
    grid->addWidget(new QLabel(Text(kJournalLabel), setUp), row, 0);
    grid->addWidget(journalPath_, row, 1);
    grid->addWidget(chooseJournal_, row, 2);
    grid->addWidget(defaultJournal_, row++, 3);
    auto* settleLabel = new QLabel(Text(kSettleLabel), setUp);
    settleLabel->setBuddy(settle_);
    grid->addWidget(settleLabel, row, 0);
    // The operator and the station on the settle time's line, so that the
    // set-up leaves the tiles their height.
    auto* operatorLabel = new QLabel(Text(kOperatorLabel), setUp);
    operatorLabel->setBuddy(operatorName_);
    auto* stationNameLabel = new QLabel(Text(kStationNameLabel), setUp);
    stationNameLabel->setBuddy(stationName_);
    auto* settleAndNames = new QHBoxLayout;
    settleAndNames->addWidget(settle_);
    settleAndNames->addSpacing(24);
    settleAndNames->addWidget(operatorLabel);
    settleAndNames->addWidget(operatorName_, 1);
    settleAndNames->addSpacing(24);
    settleAndNames->addWidget(stationNameLabel);
    settleAndNames->addWidget(stationName_, 1);
    grid->addLayout(settleAndNames, row++, 1, 1, 3);
    grid->addWidget(boardIdRuleCaption_, row, 0);
    grid->addWidget(boardIdRule_, row++, 1);
    grid->setColumnStretch(1, 1);

    connect(addSlot_, &QPushButton::clicked, this, &StationWindow::AddTypedSlot);
    connect(typedSlot_, &QLineEdit::returnPressed, this, &StationWindow::AddTypedSlot);
    connect(lookAgain_, &QPushButton::clicked, this, [this] { ListPorts(ChosenSlots()); });
    connect(chooseImage_, &QPushButton::clicked, this, &StationWindow::ChooseImage);
    connect(copyChecksum_, &QPushButton::clicked, this, &StationWindow::CopyChecksum);
    connect(openProfile_, &QPushButton::clicked, this, &StationWindow::ChooseProfile);
    connect(closeProfile_, &QPushButton::clicked, this, &StationWindow::CloseProfile);
    connect(chooseRecord_, &QPushButton::clicked, this, &StationWindow::ChooseRecord);
    connect(clearRecord_, &QPushButton::clicked, recordPath_, &QLineEdit::clear);
    connect(chooseJournal_, &QPushButton::clicked, this, &StationWindow::ChooseJournal);
    connect(defaultJournal_, &QPushButton::clicked, journalPath_, &QLineEdit::clear);
}

// The ports present first, each with its adapter, then the chosen slots that
// are not present now (an adapter not plugged in, a path typed earlier).
void StationWindow::ListPorts(const QStringList& chosen) {
    slotList_->clear();
    QStringList listed;
    const std::vector<SerialPortInfo> present = ComListPorts();
    for (const SerialPortInfo& port : present) {
        const QString slot = ListedSlotText(port);
        listed << slot;
        AddSlot(slot, QString::fromStdString(AdapterDescription(port)), ContainsSlot(chosen, slot));
        // The same adapter's USB socket, for a slot that follows the adapters
        // plugged into it.
        const QString socket = QString::fromStdString(UsbSocketSlot(port, present));
        if (socket.isEmpty()) continue;
        listed << socket;
        AddSlot(socket, Text(kSocketOf).arg(slot), ContainsSlot(chosen, socket));
    }
    for (const QString& slot : chosen) {
        if (!ContainsSlot(listed, slot)) AddSlot(slot, QString(), true);
    }
}

void StationWindow::AddSlot(const QString& slot, const QString& description, bool chosen) {
    auto* item = new QListWidgetItem(
        description.isEmpty() ? slot : QStringLiteral("%1    %2").arg(slot, description),
        slotList_);
    item->setData(Qt::UserRole, slot);
    item->setFlags(Fixed("ports") ? Qt::ItemIsEnabled
                                  : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
}

void StationWindow::AddTypedSlot() {
    const QString slot = typedSlot_->text().trimmed();
    if (slot.isEmpty()) return;
    typedSlot_->clear();
    for (int row = 0; row < slotList_->count(); ++row) {
        QListWidgetItem* item = slotList_->item(row);
        if (SameSlot(item->data(Qt::UserRole).toString(), slot)) {
            item->setCheckState(Qt::Checked);
            return;
        }
    }
    AddSlot(slot, QString(), true);
}

QStringList StationWindow::ChosenSlots() const {
    QStringList chosen;
    for (int row = 0; row < slotList_->count(); ++row) {
        const QListWidgetItem* item = slotList_->item(row);
        if (item->checkState() == Qt::Checked) chosen << item->data(Qt::UserRole).toString();
    }
    return chosen;
}

void StationWindow::ChooseImage() {
    const QString path = files_.ChooseImage(this);
    if (!path.isEmpty()) UseImage(path, QString());
}

// Reads the image at once, so the operator sees its checksum before Start;
// Start then writes only a file that still has it.
void StationWindow::UseImage(const QString& path, const QString& expectedSha256) {
    imagePath_->setText(QDir::toNativeSeparators(path));
    const PreparedImage image = PrepareImageFile(FileName(path), ExpectedSha256(expectedSha256));
    ShowImage(image);
    expectedSha256_ =
        expectedSha256.isEmpty() ? QString::fromStdString(image.sha256) : expectedSha256;
}

// Its checksum, or why it is refused; and what in the file looks wrong
// (lines read as 00, values cut to a byte), which is written all the same.
void StationWindow::ShowImage(const PreparedImage& image) {
    QStringList findings;
    for (const std::string& warning : FindingWarnings(image.findings)) {
        findings << QString::fromStdString(warning);
    }
    imageFindings_->setText(findings.join(QLatin1Char('\n')));
    const QString sha = QString::fromStdString(image.sha256);
    copyChecksum_->setEnabled(!sha.isEmpty());
    checksum_->setToolTip(sha);
    if (image.refusal) {
        checksum_->setText(QString::fromUtf8(image.message).replace(QStringLiteral("\r\n"), " "));
        checksum_->setStyleSheet(QStringLiteral("color: #c62828;"));
        return;
    }
    checksum_->setStyleSheet(QString());
    // The short form is what an operator compares; the whole is on hover and
    // copied by the button.
    checksum_->setText(QStringLiteral("%1…%2").arg(sha.left(12), sha.right(12)));
}

void StationWindow::CopyChecksum() { QApplication::clipboard()->setText(checksum_->toolTip()); }

void StationWindow::ChooseProfile() {
    const QString path = files_.ChooseProfile(this);
    if (!path.isEmpty()) OpenProfile(path);
}

bool StationWindow::OpenProfile(const QString& path) {
    std::string error;
    const std::optional<StationProfile> profile = ReadStationProfile(FileName(path), &error);
    if (!profile) {
        prompts_.Warn(this, Text(kStationTitle), QString::fromStdString(error));
        return false;
    }
    profile_ = profile;
    profilePath_->setText(path);
    QStringList slotNames;
    for (const std::string& port : profile->ports) slotNames << QString::fromStdString(port);
    slotList_->clear();
    for (const QString& slot : slotNames) AddSlot(slot, QString(), true);
    UseImage(QString::fromStdString(profile->image), QString::fromStdString(profile->sha256));
    // What the profile leaves out stays the operator's.
    if (Fixed("record")) {
        recordPath_->setText(QDir::toNativeSeparators(QString::fromStdString(profile->record)));
    }
    if (Fixed("settle")) settle_->setValue(*profile->settleSeconds);
    if (Fixed("station")) stationName_->setText(QString::fromStdString(profile->station));
    if (Fixed("journal")) {
        journalPath_->setText(QDir::toNativeSeparators(QString::fromStdString(profile->journal)));
    }
    UseBoardIdRule(profile->boardIdPattern, profile->requireBoardId);
    // The profile's command after each result, its program beside the profile
    // (the reader has refused a command that names none).
    std::string refusal;
    server_ = profile->server;
    hook_ = profile->onResult.empty()
                ? std::nullopt
                : HookAfterResult::FromText(profile->onResult,
                                            QFileInfo(path).absolutePath().toStdString(),
                                            kHookTimeLimit, &refusal);
    LockSetUp();
    return true;
}

void StationWindow::CloseProfile() {
    profile_.reset();
    UseBoardIdRule({}, false);
    hook_.reset();
    server_.clear();
    profilePath_->clear();
    const QStringList chosen = ChosenSlots();
    ListPorts(chosen);
    UseImage(imagePath_->text(), QString());
    LockSetUp();
}

bool StationWindow::Fixed(std::string_view key) const {
    return profile_ && ProfileSets(*profile_, key);
}

void StationWindow::UseBoardIdRule(const std::string& pattern, bool required) {
    std::string error;
    // The profile's reader has refused a pattern that does not compile.
    boardIdPattern_ = pattern.empty() ? std::nullopt : BoardIdPattern(pattern, &error);
    requireBoardId_ = required;
    const QString shown = pattern.empty() ? Text(kAnyBoardId) : QString::fromStdString(pattern);
    boardIdRule_->setText(required ? Text(kBoardIdRequired).arg(shown) : shown);
    // Any ID and none needed is the rule of every station without a profile:
    // nothing to show.
    const bool ruled = !pattern.empty() || required;
    boardIdRuleCaption_->setVisible(ruled);
    boardIdRule_->setVisible(ruled);
}

void StationWindow::LockSetUp() {
    setUp_->setEnabled(!Running());
    for (QWidget* slotField : std::initializer_list<QWidget*>{typedSlot_, addSlot_, lookAgain_}) {
        slotField->setEnabled(!Fixed("ports"));
    }
    chooseImage_->setEnabled(!Fixed("image"));
    chooseRecord_->setEnabled(!Fixed("record"));
    clearRecord_->setEnabled(!Fixed("record"));
    settle_->setEnabled(!Fixed("settle"));
    stationName_->setEnabled(!Fixed("station"));
    chooseJournal_->setEnabled(!Fixed("journal"));
    defaultJournal_->setEnabled(!Fixed("journal"));
    closeProfile_->setEnabled(profile_.has_value());
}

void StationWindow::ChooseRecord() {
    const QString path = files_.ChooseRecord(this);
    if (!path.isEmpty()) recordPath_->setText(QDir::toNativeSeparators(path));
}

void StationWindow::ChooseJournal() {
    const QString path = files_.ChooseJournal(this);
    if (!path.isEmpty()) journalPath_->setText(QDir::toNativeSeparators(path));
}

void StationWindow::Start() {
    if (Running()) return;
    const QStringList slotNames = ChosenSlots();
    if (slotNames.isEmpty()) {
        prompts_.Warn(this, Text(kStationTitle), Text(kNoSlotChosen));
        return;
    }
    if (imagePath_->text().isEmpty()) {
        prompts_.Warn(this, Text(kStationTitle), Text(kNoImageChosen));
        return;
    }
    // What is typed here goes into every row as it is.
    const std::string operatorName = operatorName_->text().trimmed().toStdString();
    const std::string stationName = stationName_->text().trimmed().toStdString();
    for (const std::optional<std::string>& refusal :
         {OperatorNameRefusal(operatorName), RowTextRefusal("the station name", stationName)}) {
        if (!refusal) continue;
        prompts_.Warn(this, Text(kStationTitle), QString::fromStdString(*refusal));
        return;
    }
    std::vector<std::string> slotTexts;
    for (const QString& slot : slotNames) slotTexts.push_back(slot.toStdString());
    StationTimings stationTimings = stationTimings_;
    stationTimings.settle = Milliseconds(settle_->value());
    runWarning_->clear();
    StationSetUp setUp{.slotTexts = slotTexts,
                       .imagePath = FileName(imagePath_->text()),
                       .expectedSha256 = ExpectedSha256(expectedSha256_),
                       .recordPath = FileName(recordPath_->text()),
                       .timings = timings_,
                       .stationTimings = stationTimings,
                       .naming = {.operatorName = operatorName, .requireBoardId = requireBoardId_},
                       .hook = hook_,
                       .journalPath = FileName(journalPath_->text()),
                       .server = server_,
                       .stationName = stationName};
    if (profile_) ApplyStationProfile(*profile_, &setUp);
    // Rows come from the slots' threads; their warnings are shown here.
    auto run = std::make_unique<StationRun>(
        std::move(setUp), StationRun::Names::Slots, [this](const std::string& warning) {
            QMetaObject::invokeMethod(
                this, [this, text = QString::fromUtf8(warning)] { ShowRunWarning(text); },
                Qt::QueuedConnection);
        });
    if (const std::optional<SetUpRefusal>& refusal = run->Refusal()) {
        // Slots that cannot all be used have read no image.
        if (refusal->exitCode != kExitUsage) ShowImage(run->Image());
        prompts_.Warn(this, Text(kStationTitle), QString::fromUtf8(refusal->message));
        return;
    }
    ShowImage(run->Image());
    SaveSettings();
    BuildTiles(slotNames);
    std::vector<WriteObserver*> observers;
    for (const auto& observer : observers_) observers.push_back(observer.get());
    stopping_ = false;
    runner_.Run(std::move(run), observers);
    start_->setEnabled(false);
    stop_->setEnabled(true);
    waitingLook_->start();
    LockSetUp();
}

void StationWindow::BuildTiles(const QStringList& slotNames) {
    for (SlotTile* tile : tiles_) delete tile;
    tiles_.clear();
    observers_.clear();
    for (std::size_t index = 0; index < static_cast<std::size_t>(slotNames.size()); ++index) {
        const int at = static_cast<int>(index);
        // The slot as the operator named it; the engine opens the device it names.
        auto* tile = new SlotTile(slotNames.at(at), at + 1);
        tileGrid_->addWidget(tile, at / kTilesPerRow, at % kTilesPerRow);
        connect(tile, &SlotTile::nextBoardClicked, this, [this, index] { runner_.Confirm(index); });
        connect(tile, &SlotTile::boardIdScanned, this,
                [this, index](const QString& scanned) { NameBoard(index, scanned); });
        // Where a barcode reader types once the station runs: the first
        // slot's scan field.
        if (index == 0) connect(tile, &SlotTile::scanOpened, tile, [tile] { tile->setFocus(); });
        connect(tile, &SlotTile::boardEnded, this, [this] {
            if (beep_->isChecked()) QApplication::beep();
            ShowTotals();
        });
        tiles_.push_back(tile);
        observers_.push_back(std::make_unique<SlotTileObserver>(*tile));
    }
    ShowTotals();
}

void StationWindow::NameBoard(std::size_t index, const QString& scanned) {
    if (!Running()) return;
    SlotTile* tile = tiles_.at(index);
    // Blanks around a scan are no part of the ID, as on the command line.
    const std::string id = scanned.trimmed().toStdString();
    if (const std::optional<std::string> refusal = BoardIdRefusal(id, boardIdPattern_)) {
        tile->RefuseScan(QString::fromStdString(*refusal));
        return;
    }
    // The tile shows the ID as the station reports it back.
    runner_.NameBoard(index, id);
    tile->ClearScan();
}

void StationWindow::ShowTotals() {
    int passed = 0;
    int failed = 0;
    for (const SlotTile* tile : tiles_) {
        passed += tile->Passed();
        failed += tile->Failed();
    }
    const int boards = passed + failed;
    const QString yield =
        boards == 0 ? QStringLiteral("-")
                    : QString::fromStdString(DecimalText(100.0 * passed / boards, 1) + " %");
    totals_->setText(Text(kStationTotals).arg(passed).arg(failed).arg(yield));
}

void StationWindow::ShowRunWarning(const QString& text) {
    runWarning_->setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

bool StationWindow::MayStop() {
    const bool writing = std::any_of(tiles_.begin(), tiles_.end(),
                                     [](const SlotTile* tile) { return tile->Writing(); });
    return !writing || stopping_ ||
           prompts_.Ask(this, Text(kStationTitle), Text(kStationStopQuestion));
}

void StationWindow::Stop() {
    if (Running() && MayStop()) StopWithoutAsking();
}

bool StationWindow::StopWithoutAsking() {
    // The run goes on while a question is open and may have ended since.
    if (!Running()) return false;
    stopping_ = true;
    stop_->setEnabled(false);
    runner_.Stop();
    return true;
}

void StationWindow::EndRun() {
    const std::string unwritten = runner_.Finish();
    if (!unwritten.empty()) {
        // No row is lost unseen: the window says so, and the warning and the
        // rows go whole to standard error as the command line prints them,
        // where a line's logging collects them.
        std::string told = std::string(kWarningRowsNotRecorded) + "\n" + unwritten;
        std::erase(told, '\r');
        if (told.back() != '\n') told += '\n';
        std::fputs(told.c_str(), stderr);
        std::fflush(stderr);
        ShowRunWarning(QString::fromStdString(told).trimmed());
    }
    waitingLook_->stop();
    resultsWaiting_->setVisible(false);
    for (SlotTile* tile : tiles_) tile->ShowStationStopped();
    start_->setEnabled(true);
    stop_->setEnabled(false);
    LockSetUp();
    emit stationStopped();
    if (closeAfterRun_) done(QDialog::Rejected);
}

void StationWindow::reject() {
    if (Running() && !MayStop()) return;
    if (StopWithoutAsking()) {
        closeAfterRun_ = true;
    } else {
        QDialog::reject();
    }
}

void StationWindow::done(int result) {
    SaveSettings();
    QDialog::done(result);
}

void StationWindow::RestoreSettings() {
    const StationSettings settings = StationSettings::Load(Seconds(stationTimings_.settle));
    restoreGeometry(settings.geometry);
    beep_->setChecked(settings.beep);
    // Before the profile, which may fix it.
    settle_->setValue(settings.settleSeconds);
    operatorName_->setText(settings.operatorName);
    stationName_->setText(settings.stationName);
    journalPath_->setText(settings.journalPath);
    const QString& profile = settings.profilePath;
    if (!profile.isEmpty() && QFile::exists(profile) && OpenProfile(profile)) return;
    ListPorts(settings.slotTexts);
    if (!settings.imagePath.isEmpty()) UseImage(settings.imagePath, QString());
    recordPath_->setText(settings.recordPath);
    LockSetUp();
}

void StationWindow::SaveSettings() const {
    StationSettings{.geometry = saveGeometry(),
                    .beep = beep_->isChecked(),
                    .settleSeconds = settle_->value(),
                    .operatorName = operatorName_->text(),
                    .stationName = stationName_->text(),
                    .journalPath = journalPath_->text(),
                    .profilePath = profilePath_->text(),
                    .slotTexts = ChosenSlots(),
                    .imagePath = imagePath_->text(),
                    .recordPath = recordPath_->text()}
        .Save();
}
