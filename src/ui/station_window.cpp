#include "station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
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
#include "messages.h"
#include "slot_tile.h"
#include "station_run.h"
#include "station_settings.h"
#include "station_texts.h"

namespace {

// Tiles side by side before a new row begins.
constexpr int kTilesPerRow = 4;

double Seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

StationWindow::StationWindow(DialogPrompts& prompts, StationFiles& files,
                             const LoaderTimings& timings, StationTimings stationTimings,
                             QWidget* parent)
    : QDialog(parent), prompts_(prompts), timings_(timings), stationTimings_(stationTimings) {
    UseJapaneseFontStandIns();
    setWindowTitle(Text(kStationTitle));
    setWindowIcon(LoadApplicationIcon());
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    setUp_ = new StationSetUpForm(prompts, files, this);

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
        // Unknown, it is not shown.
        const int waiting = runner_.ResultsWaitingForServer().value_or(0);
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
    start_ = NewStationButton(kStartButton, "start", this);
    stop_ = NewStationButton(kStopButton, "stop", this);
    stop_->setEnabled(false);
    QPushButton* close = NewStationButton(kCloseButton, "close", this);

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
    // the counts still in view, below a set-up of three images.
    resize(1000, 840);
    RestoreSettings();
    ShowTotals();
}

// The runner stops a run that is still going, before the tiles go.
StationWindow::~StationWindow() = default;

bool StationWindow::OpenProfile(const QString& path) { return setUp_->OpenProfile(path); }

QStringList StationWindow::ChosenSlots() const { return setUp_->ChosenSlots(); }

void StationWindow::Start() {
    if (Running()) return;
    std::optional<StationSetUp> setUp = setUp_->SetUp(timings_, stationTimings_);
    if (!setUp) return;
    const QStringList slotNames = ChosenSlots();
    runWarning_->clear();
    // Rows come from the slots' threads; their warnings are shown here.
    auto run = std::make_unique<StationRun>(
        std::move(*setUp), StationRun::Names::Slots, [this](const std::string& warning) {
            QMetaObject::invokeMethod(
                this, [this, text = QString::fromUtf8(warning)] { ShowRunWarning(text); },
                Qt::QueuedConnection);
        });
    if (const std::optional<SetUpRefusal>& refusal = run->Refusal()) {
        // Slots that cannot all be used have read no image.
        if (refusal->kind == SetUpRefusal::Kind::Image) setUp_->ReadImagesAgain();
        prompts_.Warn(this, Text(kStationTitle), QString::fromUtf8(refusal->message));
        return;
    }
    SaveSettings();
    BuildTiles(slotNames);
    std::vector<WriteObserver*> observers;
    for (const auto& observer : observers_) observers.push_back(observer.get());
    stopping_ = false;
    runner_.Run(std::move(run), observers);
    // Where a barcode reader types from the start on: the first slot's scan
    // field, which takes an ID before the slot's first look as well.
    if (!tiles_.empty()) tiles_.front()->setFocus();
    start_->setEnabled(false);
    stop_->setEnabled(true);
    waitingLook_->start();
    setUp_->SetRunning(Running());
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
    if (std::string refusal; !CheckBoardId(id, setUp_->AcceptedBoardIds(), &refusal)) {
        tile->RefuseScan(QString::fromStdString(refusal));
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
    setUp_->SetRunning(Running());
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
    setUp_->Restore(settings);
}

void StationWindow::SaveSettings() const {
    StationSettings settings{.geometry = saveGeometry(), .beep = beep_->isChecked()};
    setUp_->Keep(&settings);
    settings.Save();
}
