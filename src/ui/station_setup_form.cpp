#include "station_setup_form.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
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
#include <algorithm>
#include <chrono>

#include "dialog_prompts.h"
#include "image_findings.h"
#include "journal.h"
#include "serial_port.h"
#include "station_files.h"
#include "station_slot.h"
#include "station_texts.h"
#include "write_record.h"

namespace {

// The settle field: up to an hour, to a tenth of a second.
constexpr double kLongestSettleSeconds = 3600;
constexpr int kSettleDecimals = 1;

std::chrono::milliseconds Milliseconds(double seconds) {
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// What an image item of the list keeps beside its text.
enum ImageRole {
    kImagePathRole = Qt::UserRole,  // as it was given
    kExpectedSha256Role,            // the checksum Start requires; empty: none yet
    kSha256Role,                    // as read; empty: not read to its end
    kRefusalRole,                   // why it is refused, on one line; empty: it is not
    kFindingsRole,                  // what in it looks wrong, one finding a line
};

// The short form of a checksum is what an operator compares; the whole is
// on hover and copied by the button.
QString ShortSha256(const QString& sha) {
    return QStringLiteral("%1…%2").arg(sha.left(12), sha.right(12));
}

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

QLineEdit* NewPathBox(const char* objectName, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setReadOnly(true);
    return box;
}

}  // namespace

QPushButton* NewStationButton(const char* text, const char* objectName, QWidget* parent) {
    auto* button = new QPushButton(Text(text), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoDefault(false);
    return button;
}

StationSetUpForm::StationSetUpForm(DialogPrompts& prompts, StationFiles& files, QWidget* parent)
    : QWidget(parent), prompts_(prompts), files_(files) {
    QWidget* setUp = this;
    slotList_ = new QListWidget(setUp);
    slotList_->setObjectName(QStringLiteral("slots"));
    slotList_->setMaximumHeight(120);
    typedSlot_ = new QLineEdit(setUp);
    typedSlot_->setObjectName(QStringLiteral("typedSlot"));
    typedSlot_->setPlaceholderText(Text(kTypedSlotPlaceholder));
    addSlot_ = NewStationButton(kAddSlotButton, "addSlot", setUp);
    lookAgain_ = NewStationButton(kRefreshPortsButton, "lookAgain", setUp);
    imageList_ = new QListWidget(setUp);
    imageList_->setObjectName(QStringLiteral("images"));
    // Three images in view: the set-up leaves the tiles their height.
    imageList_->setMaximumHeight(60);
    imagePath_ = NewPathBox("imagePath", setUp);
    chooseImage_ = NewStationButton(kChooseImageButton, "chooseImage", setUp);
    removeImage_ = NewStationButton(kRemoveImageButton, "removeImage", setUp);
    imageUp_ = NewStationButton(kImageUpButton, "imageUp", setUp);
    imageDown_ = NewStationButton(kImageDownButton, "imageDown", setUp);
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
    copyChecksum_ = NewStationButton(kCopyChecksumButton, "copyChecksum", setUp);
    copyChecksum_->setEnabled(false);
    profilePath_ = NewPathBox("profilePath", setUp);
    openProfile_ = NewStationButton(kOpenProfileButton, "openProfile", setUp);
    closeProfile_ = NewStationButton(kCloseProfileButton, "closeProfile", setUp);
    closeProfile_->setEnabled(false);
    recordPath_ = NewPathBox("recordPath", setUp);
    recordPath_->setPlaceholderText(Text(kNoRecord));
    chooseRecord_ = NewStationButton(kChooseRecordButton, "chooseRecord", setUp);
    clearRecord_ = NewStationButton(kNoRecord, "clearRecord", setUp);
    journalPath_ = NewPathBox("journalPath", setUp);
    journalPath_->setPlaceholderText(QString::fromStdString(Journal::DefaultPath()));
    chooseJournal_ = NewStationButton(kChooseJournalButton, "chooseJournal", setUp);
    defaultJournal_ = NewStationButton(kDefaultJournal, "defaultJournal", setUp);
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
    grid->addWidget(new QLabel(Text(kImageLabel), setUp), row, 0, Qt::AlignTop);
    grid->addWidget(imageList_, row, 1);
    auto* imageButtons = new QGridLayout;
    imageButtons->addWidget(chooseImage_, 0, 0);
    imageButtons->addWidget(removeImage_, 0, 1);
    imageButtons->addWidget(imageUp_, 1, 0);
    imageButtons->addWidget(imageDown_, 1, 1);
    grid->addLayout(imageButtons, row++, 2, 1, 2, Qt::AlignTop);
    // The selected image's path and checksum on one line.
    auto* selectedImage = new QHBoxLayout;
    selectedImage->addWidget(imagePath_, 3);
    selectedImage->addWidget(new QLabel(QStringLiteral("SHA-256"), setUp));
    selectedImage->addWidget(checksum_, 2);
    grid->addLayout(selectedImage, row, 1);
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

    connect(addSlot_, &QPushButton::clicked, this, &StationSetUpForm::AddTypedSlot);
    connect(typedSlot_, &QLineEdit::returnPressed, this, &StationSetUpForm::AddTypedSlot);
    connect(lookAgain_, &QPushButton::clicked, this, [this] { ListPorts(ChosenSlots()); });
    connect(chooseImage_, &QPushButton::clicked, this, &StationSetUpForm::ChooseImage);
    connect(removeImage_, &QPushButton::clicked, this, &StationSetUpForm::RemoveImage);
    connect(imageUp_, &QPushButton::clicked, this, [this] { MoveImage(-1); });
    connect(imageDown_, &QPushButton::clicked, this, [this] { MoveImage(1); });
    connect(imageList_, &QListWidget::currentRowChanged, this, [this] {
        ShowSelectedImage();
        Lock();
    });
    connect(copyChecksum_, &QPushButton::clicked, this, &StationSetUpForm::CopyChecksum);
    connect(openProfile_, &QPushButton::clicked, this, &StationSetUpForm::ChooseProfile);
    connect(closeProfile_, &QPushButton::clicked, this, &StationSetUpForm::CloseProfile);
    connect(chooseRecord_, &QPushButton::clicked, this, &StationSetUpForm::ChooseRecord);
    connect(clearRecord_, &QPushButton::clicked, recordPath_, &QLineEdit::clear);
    connect(chooseJournal_, &QPushButton::clicked, this, &StationSetUpForm::ChooseJournal);
    connect(defaultJournal_, &QPushButton::clicked, journalPath_, &QLineEdit::clear);
    // Any board ID, and none needed, until a profile says otherwise.
    UseBoardIdRule({}, false);
}

// The ports present first, each with its adapter, then the chosen slots that
// are not present now (an adapter not plugged in, a path typed earlier).
void StationSetUpForm::ListPorts(const QStringList& chosen) {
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

void StationSetUpForm::AddSlot(const QString& slot, const QString& description, bool chosen) {
    auto* item = new QListWidgetItem(
        description.isEmpty() ? slot : QStringLiteral("%1    %2").arg(slot, description),
        slotList_);
    item->setData(Qt::UserRole, slot);
    item->setFlags(Fixed("ports") ? Qt::ItemIsEnabled
                                  : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
}

void StationSetUpForm::AddTypedSlot() {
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

QStringList StationSetUpForm::ChosenSlots() const {
    QStringList chosen;
    for (int row = 0; row < slotList_->count(); ++row) {
        const QListWidgetItem* item = slotList_->item(row);
        if (item->checkState() == Qt::Checked) chosen << item->data(Qt::UserRole).toString();
    }
    return chosen;
}

// An image chosen again is read again, where it is in the list: a board
// gets each image once.
void StationSetUpForm::ChooseImage() {
    const QString path = files_.ChooseImage(window());
    if (path.isEmpty()) return;
    for (int row = 0; row < imageList_->count(); ++row) {
        QListWidgetItem* item = imageList_->item(row);
        if (QDir::toNativeSeparators(item->data(kImagePathRole).toString()) ==
            QDir::toNativeSeparators(path)) {
            item->setData(kExpectedSha256Role, QString());
            ReadAndSelect(item);
            return;
        }
    }
    AddImage(path, QString());
}

// Reads the image at once, so the operator sees its checksum before Start;
// Start then writes only a file that still has it.
void StationSetUpForm::AddImage(const QString& path, const QString& expectedSha256) {
    auto* item = new QListWidgetItem(imageList_);
    item->setData(kImagePathRole, path);
    item->setData(kExpectedSha256Role, expectedSha256);
    ReadAndSelect(item);
}

void StationSetUpForm::ReadAndSelect(QListWidgetItem* item) {
    ReadImage(item);
    imageList_->setCurrentItem(item);
    ShowSelectedImage();
}

// Its checksum, or why it is refused; and what in the file looks wrong
// (lines read as 00, values cut to a byte), which is written all the same.
void StationSetUpForm::ReadImage(QListWidgetItem* item) {
    const QString path = item->data(kImagePathRole).toString();
    const QString expected = item->data(kExpectedSha256Role).toString();
    const PreparedImage image = PrepareImageFile(FileName(path), ExpectedSha256(expected));
    const QString sha = QString::fromStdString(image.sha256);
    if (expected.isEmpty()) item->setData(kExpectedSha256Role, sha);
    QStringList findings;
    for (const std::string& warning : FindingWarnings(image.findings)) {
        findings << QString::fromStdString(warning);
    }
    const QString refusal =
        image.refusal ? QString::fromUtf8(image.message).replace(QStringLiteral("\r\n"), " ")
                      : QString();
    item->setData(kSha256Role, sha);
    item->setData(kRefusalRole, refusal);
    item->setData(kFindingsRole, findings.join(QLatin1Char('\n')));
    item->setText(
        QStringLiteral("%1    %2")
            .arg(QDir::toNativeSeparators(path), refusal.isEmpty() ? ShortSha256(sha) : refusal));
    item->setToolTip(sha);
    item->setForeground(refusal.isEmpty() ? QBrush() : QBrush(QColor(0xc6, 0x28, 0x28)));
}

void StationSetUpForm::ReadImagesAgain() {
    QListWidgetItem* firstRefused = nullptr;
    for (int row = 0; row < imageList_->count(); ++row) {
        QListWidgetItem* item = imageList_->item(row);
        ReadImage(item);
        if (!firstRefused && !item->data(kRefusalRole).toString().isEmpty()) firstRefused = item;
    }
    if (firstRefused) imageList_->setCurrentItem(firstRefused);
    ShowSelectedImage();
}

void StationSetUpForm::RemoveImage() {
    delete imageList_->currentItem();
    ShowSelectedImage();
    Lock();
}

void StationSetUpForm::MoveImage(int by) {
    const int from = imageList_->currentRow();
    const int to = from + by;
    if (from < 0 || to < 0 || to >= imageList_->count()) return;
    imageList_->insertItem(to, imageList_->takeItem(from));
    imageList_->setCurrentRow(to);
}

void StationSetUpForm::ShowSelectedImage() {
    const QListWidgetItem* item = imageList_->currentItem();
    const auto shown = [item](ImageRole role) {
        return item ? item->data(role).toString() : QString();
    };
    imagePath_->setText(QDir::toNativeSeparators(shown(kImagePathRole)));
    imageFindings_->setText(shown(kFindingsRole));
    const QString sha = shown(kSha256Role);
    copyChecksum_->setEnabled(!sha.isEmpty());
    checksum_->setToolTip(sha);
    const QString refusal = shown(kRefusalRole);
    checksum_->setText(!refusal.isEmpty() ? refusal : sha.isEmpty() ? QString() : ShortSha256(sha));
    checksum_->setStyleSheet(refusal.isEmpty() ? QString() : QStringLiteral("color: #c62828;"));
}

void StationSetUpForm::CopyChecksum() { QApplication::clipboard()->setText(checksum_->toolTip()); }

void StationSetUpForm::ChooseProfile() {
    const QString path = files_.ChooseProfile(window());
    if (!path.isEmpty()) OpenProfile(path);
}

bool StationSetUpForm::OpenProfile(const QString& path) {
    std::string error;
    StationProfile profile;
    if (!ReadStationProfile(FileName(path), &profile, &error)) {
        Warn(QString::fromStdString(error));
        return false;
    }
    profile_ = profile;
    profilePath_->setText(path);
    QStringList slotNames;
    for (const std::string& port : profile.ports) slotNames << QString::fromStdString(port);
    slotList_->clear();
    for (const QString& slot : slotNames) AddSlot(slot, QString(), true);
    // The profile's images as a station run takes them from it.
    StationSetUp profileSetUp;
    ApplyStationProfile(profile, &profileSetUp);
    imageList_->clear();
    for (const ImageToWrite& image : profileSetUp.images) {
        AddImage(QString::fromStdString(image.path),
                 QString::fromStdString(image.expectedSha256.value_or(std::string())));
    }
    if (imageList_->count() > 0) imageList_->setCurrentRow(0);
    // What the profile leaves out stays the operator's.
    if (Fixed("record")) {
        recordPath_->setText(QDir::toNativeSeparators(QString::fromStdString(profile.record)));
    }
    if (Fixed("settle")) settle_->setValue(*profile.settleSeconds);
    if (Fixed("station")) stationName_->setText(QString::fromStdString(profile.station));
    if (Fixed("journal")) {
        journalPath_->setText(QDir::toNativeSeparators(QString::fromStdString(profile.journal)));
    }
    UseBoardIdRule(profile.boardIdPattern, profile.requireBoardId);
    // The profile's command after each result, its program beside the profile
    // (the reader has refused a command that names none).
    std::string refusal;
    server_ = profile.server;
    hook_.reset();
    if (!profile.onResult.empty()) {
        HookAfterResult::FromText(profile.onResult, QFileInfo(path).absolutePath().toStdString(),
                                  kHookTimeLimit, &hook_, &refusal);
    }
    Lock();
    return true;
}

void StationSetUpForm::CloseProfile() {
    profile_.reset();
    UseBoardIdRule({}, false);
    hook_.reset();
    server_.clear();
    profilePath_->clear();
    const QStringList chosen = ChosenSlots();
    ListPorts(chosen);
    // The images stay, each checked from now on against the checksum it has.
    for (int row = 0; row < imageList_->count(); ++row) {
        QListWidgetItem* item = imageList_->item(row);
        item->setData(kExpectedSha256Role, QString());
        ReadImage(item);
    }
    ShowSelectedImage();
    Lock();
}

bool StationSetUpForm::Fixed(std::string_view key) const {
    return profile_ && ProfileSets(*profile_, key);
}

void StationSetUpForm::UseBoardIdRule(const std::string& pattern, bool required) {
    std::string error;
    // The profile's reader has refused a pattern that does not compile.
    boardIdPattern_.reset();
    if (IdPattern read; !pattern.empty() && ParseBoardIdPattern(pattern, &read, &error)) {
        boardIdPattern_ = std::move(read);
    }
    requireBoardId_ = required;
    const QString shown = pattern.empty() ? Text(kAnyBoardId) : QString::fromStdString(pattern);
    boardIdRule_->setText(required ? Text(kBoardIdRequired).arg(shown) : shown);
    // Any ID and none needed is the rule of every station without a profile:
    // nothing to show.
    const bool ruled = !pattern.empty() || required;
    boardIdRuleCaption_->setVisible(ruled);
    boardIdRule_->setVisible(ruled);
}

void StationSetUpForm::SetRunning(bool running) {
    running_ = running;
    Lock();
}

void StationSetUpForm::Lock() {
    setEnabled(!running_);
    for (QWidget* slotField : std::initializer_list<QWidget*>{typedSlot_, addSlot_, lookAgain_}) {
        slotField->setEnabled(!Fixed("ports"));
    }
    // A profile always names the images.
    const bool imagesFixed = profile_.has_value();
    const int selected = imageList_->currentRow();
    chooseImage_->setEnabled(!imagesFixed);
    removeImage_->setEnabled(!imagesFixed && selected >= 0);
    imageUp_->setEnabled(!imagesFixed && selected > 0);
    imageDown_->setEnabled(!imagesFixed && selected >= 0 && selected + 1 < imageList_->count());
    chooseRecord_->setEnabled(!Fixed("record"));
    clearRecord_->setEnabled(!Fixed("record"));
    settle_->setEnabled(!Fixed("settle"));
    stationName_->setEnabled(!Fixed("station"));
    chooseJournal_->setEnabled(!Fixed("journal"));
    defaultJournal_->setEnabled(!Fixed("journal"));
    closeProfile_->setEnabled(profile_.has_value());
}

void StationSetUpForm::ChooseRecord() {
    const QString path = files_.ChooseRecord(window());
    if (!path.isEmpty()) recordPath_->setText(QDir::toNativeSeparators(path));
}

void StationSetUpForm::ChooseJournal() {
    const QString path = files_.ChooseJournal(window());
    if (!path.isEmpty()) journalPath_->setText(QDir::toNativeSeparators(path));
}

std::optional<StationSetUp> StationSetUpForm::SetUp(const LoaderTimings& timings,
                                                    StationTimings stationTimings) {
    const QStringList slotNames = ChosenSlots();
    if (slotNames.isEmpty()) {
        Warn(Text(kNoSlotChosen));
        return std::nullopt;
    }
    if (imageList_->count() == 0) {
        Warn(Text(kNoImageChosen));
        return std::nullopt;
    }
    // What is typed here goes into every row as it is.
    const std::string operatorName = operatorName_->text().trimmed().toStdString();
    const std::string stationName = stationName_->text().trimmed().toStdString();
    if (std::string refusal; !CheckOperatorName(operatorName, &refusal) ||
                             !CheckRowText("the station name", stationName, &refusal)) {
        Warn(QString::fromStdString(refusal));
        return std::nullopt;
    }
    std::vector<std::string> slotTexts;
    for (const QString& slot : slotNames) slotTexts.push_back(slot.toStdString());
    stationTimings.settle = Milliseconds(settle_->value());
    std::vector<ImageToWrite> images;
    for (int row = 0; row < imageList_->count(); ++row) {
        const QListWidgetItem* item = imageList_->item(row);
        images.push_back({FileName(item->data(kImagePathRole).toString()),
                          ExpectedSha256(item->data(kExpectedSha256Role).toString())});
    }
    StationSetUp setUp{.slotTexts = slotTexts,
                       .images = images,
                       .recordPath = FileName(recordPath_->text()),
                       .timings = timings,
                       .stationTimings = stationTimings,
                       .naming = {.operatorName = operatorName, .requireBoardId = requireBoardId_},
                       .hook = hook_,
                       .journalPath = FileName(journalPath_->text()),
                       .server = server_,
                       .stationName = stationName};
    if (profile_) ApplyStationProfile(*profile_, &setUp);
    return setUp;
}

void StationSetUpForm::Warn(const QString& text) {
    // The window's warning, whatever part of it asks.
    prompts_.Warn(window(), Text(kStationTitle), text);
}

void StationSetUpForm::Restore(const StationSettings& settings) {
    // Before the profile, which may fix them.
    settle_->setValue(settings.settleSeconds);
    operatorName_->setText(settings.operatorName);
    stationName_->setText(settings.stationName);
    journalPath_->setText(settings.journalPath);
    const QString& profile = settings.profilePath;
    if (!profile.isEmpty() && QFile::exists(profile) && OpenProfile(profile)) return;
    ListPorts(settings.slotTexts);
    for (const QString& image : settings.imagePaths) AddImage(image, QString());
    if (imageList_->count() > 0) imageList_->setCurrentRow(0);
    recordPath_->setText(settings.recordPath);
    Lock();
}

void StationSetUpForm::Keep(StationSettings* settings) const {
    settings->settleSeconds = settle_->value();
    settings->operatorName = operatorName_->text();
    settings->stationName = stationName_->text();
    settings->journalPath = journalPath_->text();
    settings->profilePath = profilePath_->text();
    settings->slotTexts = ChosenSlots();
    settings->imagePaths.clear();
    for (int row = 0; row < imageList_->count(); ++row) {
        settings->imagePaths << imageList_->item(row)->data(kImagePathRole).toString();
    }
    settings->recordPath = recordPath_->text();
}
