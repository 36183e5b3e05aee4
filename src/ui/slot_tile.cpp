#include "slot_tile.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>

#include "decimal_text.h"
#include "event_words.h"
#include "messages.h"
#include "station.h"
#include "station_texts.h"
#include "status_display.h"

namespace {

// Point sizes for reading from a distance: the result is the largest.
constexpr int kNamePoints = 14;
constexpr int kPhasePoints = 13;
constexpr int kResultPoints = 44;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

QLabel* NewLabel(QWidget* parent, const char* objectName, int points, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    QFont font = label->font();
    if (points > 0) font.setPointSize(points);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QString FileNameOf(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// Of several images: the one that failed and those written before it, or
// that every one was written.
QString SequenceText(const SequenceEnd& end) {
    if (end.passed) return Text(kAllImagesWritten).arg(end.steps);
    QStringList written;
    const SequenceEnd::Step* failed = nullptr;
    for (const SequenceEnd::Step& step : end.written) {
        if (step.outcome != WriteOutcome::Completed) {
            failed = &step;
            break;
        }
        written << QStringLiteral("%1 (%2)").arg(step.step).arg(FileNameOf(step.imagePath));
    }
    const QString writtenText =
        written.isEmpty() ? Text(kNoImageWritten) : written.join(QStringLiteral(", "));
    if (!failed) return Text(kImagesWrittenOnly).arg(writtenText);
    return TileText(kImageFailed)
        .arg(failed->step)
        .arg(end.steps)
        .arg(FileNameOf(failed->imagePath), writtenText);
}

}  // namespace

QString TileText(const char* utf8) {
    return QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

SlotTile::SlotTile(const QString& slot, int number, QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setObjectName(QStringLiteral("slotTile"));
    name_ = NewLabel(this, "slotName", kNamePoints, true);
    name_->setText(slot);
    name_->setToolTip(slot);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path is cut at the tile's edge rather than widening the window.
    name_->setWordWrap(false);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    adapter_ = NewLabel(this, "adapterSerial", 0);
    boardIdShown_ = NewLabel(this, "boardIdShown", kPhasePoints, true);
    boardIdShown_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boardIdShown_->setVisible(false);
    imageStep_ = NewLabel(this, "imageStep", kPhasePoints);
    imageStep_->setVisible(false);
    phase_ = NewLabel(this, "phase", kPhasePoints);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("bar"));
    bar_->setRange(0, 100);
    bar_->setMinimumHeight(28);
    timeLeft_ = NewLabel(this, "timeLeft", kPhasePoints);
    result_ = NewLabel(this, "result", kResultPoints, true);
    result_->setAlignment(Qt::AlignCenter);
    result_->setAutoFillBackground(true);
    outcome_ = NewLabel(this, "outcome", kPhasePoints);
    warning_ = NewLabel(this, "warning", 0);
    warning_->setStyleSheet(QStringLiteral("color: #8a4b00;"));
    nextBoard_ = new QPushButton(
        number <= 9 ? QStringLiteral("%1  (Alt+%2)").arg(Text(kNextBoardButton)).arg(number)
                    : Text(kNextBoardButton),
        this);
    nextBoard_->setObjectName(QStringLiteral("nextBoard"));
    nextBoard_->setEnabled(false);
    if (number <= 9) {
        // Not the button's own mnemonic: a disabled button lets its keys
        // through to the focused field, and a stray digit would begin the
        // next scanned ID. This shortcut takes them whenever the tile is
        // shown, and a disabled button ignores the click.
        auto* shortcut =
            new QShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + number)), this);
        connect(shortcut, &QShortcut::activated, nextBoard_, &QPushButton::click);
    }
    // Pressed only by itself: a button that takes the focus once would
    // otherwise become the window's default, and the Enter that ends a scan
    // would take the slot's next board.
    nextBoard_->setAutoDefault(false);
    scan_ = new QLineEdit(this);
    scan_->setObjectName(QStringLiteral("boardId"));
    scan_->setPlaceholderText(Text(kBoardIdPlaceholder));
    // A tile is made as its station starts, whose run keeps an ID scanned
    // before the slot first looks at its port for the slot's next board.
    setFocusProxy(scan_);
    counts_ = NewLabel(this, "counts", kPhasePoints, true);

    auto* layout = new QVBoxLayout(this);
    for (QWidget* part :
         std::initializer_list<QWidget*>{name_, adapter_, boardIdShown_, imageStep_, phase_, bar_,
                                         timeLeft_, result_, outcome_, warning_}) {
        layout->addWidget(part);
    }
    layout->addStretch();
    // The two ways the operator readies the next board, on one line.
    auto* nextBoardLine = new QHBoxLayout;
    nextBoardLine->addWidget(scan_, 1);
    nextBoardLine->addWidget(nextBoard_);
    layout->addLayout(nextBoardLine);
    layout->addWidget(counts_);
    setMinimumWidth(320);

    connect(nextBoard_, &QPushButton::clicked, this, [this] {
        nextBoard_->setEnabled(false);
        emit nextBoardClicked();
    });
    connect(scan_, &QLineEdit::returnPressed, this, [this] { emit boardIdScanned(scan_->text()); });
    ClearResult();
    phase_->setText(TileText(kSlotLookingText));
    bar_->setVisible(false);
    ShowCounts();
}

void SlotTile::ShowSlotState(SlotState state) {
    state_ = state;
    nextBoard_->setEnabled(state == SlotState::Done || state == SlotState::AlreadyWritten);
    bar_->setVisible(state == SlotState::Writing);
    if (state != SlotState::Writing) timeLeft_->clear();
    switch (state) {
        case SlotState::Absent:
            phase_->setText(TileText(kSlotAbsentText));
            break;
        case SlotState::Waiting:
            phase_->setText(TileText(kSlotWaitingText));
            break;
        case SlotState::NoBoardAnswers:
            phase_->setText(TileText(kSlotNoBoardAnswersText));
            break;
        case SlotState::NeedsBoardId:
            phase_->setText(TileText(kSlotNeedsBoardIdText));
            break;
        case SlotState::AlreadyWritten:
            phase_->setText(TileText(kSlotAlreadyWrittenText));
            break;
        case SlotState::Writing:
            // A new board: the last one's result and warnings go.
            ClearResult();
            warning_->clear();
            bar_->setValue(0);
            phase_->setText(TileText(PhaseText(LoaderPhase::Waking)));
            break;
        case SlotState::Settling:
            // Its text comes with the time left, told at once (ShowSettleLeft).
            break;
        case SlotState::Done:
            phase_->setText(TileText(kSlotTakeOutText));
            break;
    }
}

// The board passed and updates itself: the operator must leave it powered
// and in its slot until the time is up.
void SlotTile::ShowSettleLeft(std::chrono::milliseconds left, const std::string& betweenImages) {
    if (state_ != SlotState::Settling) return;
    phase_->setText(TileText(betweenImages.empty() ? BoardSettlingText(left).c_str()
                                                   : betweenImages.c_str()));
}

void SlotTile::ShowWriteEvent(const WriteEvent& event) {
    // The wake-ups of an empty slot are no board's.
    if (state_ != SlotState::Writing) return;
    switch (event.kind) {
        case WriteEvent::Kind::Phase:
            ShowPhase(event.phase);
            break;
        case WriteEvent::Kind::BlockAcknowledged:
            ShowBlocks(event.block, event.blockCount);
            break;
        case WriteEvent::Kind::QuietRemaining:
            ShowQuietLeft(event.quietLeftMs);
            break;
        default:
            break;
    }
}

void SlotTile::ShowPhase(LoaderPhase phase) {
    if (phase == LoaderPhase::Done) return;  // the result follows
    phase_->setText(TileText(PhaseText(phase)));
    switch (phase) {
        case LoaderPhase::Blocks:
            blocksStart_ = Clock::now();
            break;
        case LoaderPhase::Finishing:
        case LoaderPhase::Quiet:
            bar_->setValue(100);
            timeLeft_->clear();
            break;
        default:
            break;
    }
}

void SlotTile::ShowBlocks(int blocksDone, int blockCount) {
    if (blockCount <= 0) return;
    bar_->setValue(blocksDone * 100 / blockCount);
    const double elapsed = std::chrono::duration<double>(Clock::now() - blocksStart_).count();
    const long secondsLeft = std::lround(WriteSecondsLeft(elapsed, blocksDone, blockCount));
    timeLeft_->setText(
        Text(kTimeLeft).arg(QString::fromStdString(MinutesSecondsText(secondsLeft))));
}

void SlotTile::ShowQuietLeft(std::uint32_t ms) {
    timeLeft_->setText(
        Text(kTimeLeft).arg(QString::fromStdString(MinutesSecondsText(QuietSecondsLeft(ms)))));
}

void SlotTile::ShowWarning(const QString& text) {
    warningIsRefusal_ = false;
    warning_->setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void SlotTile::ShowAdapterSerial(const QString& serialNumber) {
    adapter_->setText(serialNumber.isEmpty() ? QString() : Text(kAdapterSerial).arg(serialNumber));
}

void SlotTile::ShowImageStep(const SequenceStep& step) {
    imageStep_->setText(
        Text(kImageStep).arg(step.step).arg(step.steps).arg(FileNameOf(step.imagePath)));
    // One image is the board's whole pass: nothing to tell.
    imageStep_->setVisible(step.steps > 1);
}

void SlotTile::ShowAttemptEnded(WriteOutcome outcome, const QString& message) {
    outcome_->setText(Text(kOutcomeLine)
                          .arg(QString::fromUtf8(OutcomeName(outcome)),
                               QString::fromUtf8(EnglishLine(message.toStdString()))));
    bar_->setVisible(false);
    timeLeft_->clear();
}

void SlotTile::ShowBoardEnded(const SequenceEnd& end) {
    const bool passed = end.passed;
    ++(passed ? passed_ : failed_);
    result_->setText(Text(passed ? kPass : kFail));
    QPalette colours = result_->palette();
    colours.setColor(QPalette::Window,
                     passed ? QColor(0x1b, 0x8a, 0x2f) : QColor(0xc6, 0x28, 0x28));
    colours.setColor(QPalette::WindowText, Qt::white);
    result_->setPalette(colours);
    result_->setVisible(true);
    if (end.steps > 1) {
        imageStep_->setText(SequenceText(end));
        imageStep_->setVisible(true);
    }
    ShowCounts();
    emit boardEnded(passed);
}

void SlotTile::ShowBoardId(const QString& id) {
    boardIdShown_->setText(id.isEmpty() ? QString() : Text(kBoardIdShown).arg(id));
    // Without an ID the line takes no room from the board's progress.
    boardIdShown_->setVisible(!id.isEmpty());
}

void SlotTile::ClearScan() {
    scan_->clear();
    // A refused scan is answered; the station's own warning would stay.
    if (warningIsRefusal_) warning_->clear();
    warningIsRefusal_ = false;
}

void SlotTile::RefuseScan(const QString& reason) {
    ShowWarning(Text(kBoardIdRefused).arg(reason));
    warningIsRefusal_ = true;
    scan_->selectAll();
}

void SlotTile::ShowStationStopped() {
    state_ = SlotState::Absent;
    phase_->setText(Text(kSlotStopped));
    ShowBoardId(QString());
    scan_->setEnabled(false);
    nextBoard_->setEnabled(false);
    bar_->setVisible(false);
    timeLeft_->clear();
}

void SlotTile::ShowCounts() { counts_->setText(Text(kSlotCounts).arg(passed_).arg(failed_)); }

void SlotTile::ClearResult() {
    result_->clear();
    result_->setVisible(false);
    outcome_->clear();
}

SlotTileObserver::SlotTileObserver(SlotTile& tile) : tile_(tile) {}

template <typename Call>
void SlotTileObserver::Post(Call&& call) {
    // The tile is the context: a call still queued when it is destroyed is
    // dropped with it.
    QMetaObject::invokeMethod(&tile_, std::forward<Call>(call), Qt::QueuedConnection);
}

void SlotTileObserver::OnEvent(const WriteEvent& event) {
    switch (event.kind) {
        case WriteEvent::Kind::Phase:
        case WriteEvent::Kind::BlockAcknowledged:
        case WriteEvent::Kind::QuietRemaining:
            Post([&tile = tile_, event] { tile.ShowWriteEvent(event); });
            break;
        case WriteEvent::Kind::Warning:
            Post([&tile = tile_, text = QString::fromUtf8(event.text)] { tile.ShowWarning(text); });
            break;
        case WriteEvent::Kind::Begun:
            // A write of several devices tells no step.
            if (event.step) Post([&tile = tile_, step = *event.step] { tile.ShowImageStep(step); });
            break;
        case WriteEvent::Kind::Result: {
            const EndedAttempt& attempt = *event.ended;
            Post([&tile = tile_, outcome = attempt.outcome,
                  message = QString::fromUtf8(attempt.message)] {
                tile.ShowAttemptEnded(outcome, message);
            });
            break;
        }
        case WriteEvent::Kind::Slot:
            Post([&tile = tile_, state = event.slotState] { tile.ShowSlotState(state); });
            break;
        case WriteEvent::Kind::Adapter:
            // The adapter the board's port had when it opened, as its row names it.
            Post([&tile = tile_, serial = QString::fromStdString(event.adapter->serialNumber)] {
                tile.ShowAdapterSerial(serial);
            });
            break;
        case WriteEvent::Kind::SettleRemaining:
            Post([&tile = tile_, left = event.settleLeft,
                  text = event.step ? event.text : std::string()] {
                tile.ShowSettleLeft(left, text);
            });
            break;
        case WriteEvent::Kind::BoardNamed:
            Post([&tile = tile_, id = QString::fromUtf8(event.text)] { tile.ShowBoardId(id); });
            break;
        default:  // the message is shown with the result
            break;
    }
}

void SlotTileObserver::OnSequenceEnded(const SequenceEnd& end) {
    Post([&tile = tile_, end] { tile.ShowBoardEnded(end); });
}
