// The station window driven headless on the real station engine. Where the
// simulated boards can run in this process (on pseudo-terminals, each slot a
// symbolic link made when a board is put in), boards are written through the
// window's tiles; elsewhere (Windows) the cases that need no board run: the
// set-up, a slot whose adapter is missing, and what the window remembers.
#include "station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "dialog_prompts.h"
#include "event_words.h"
#include "image_lines.h"
#include "kxb710writer_app.h"
#include "messages.h"
#include "short_timings.h"
#include "shown_texts.h"
#include "slot_tile.h"
#include "station_files.h"
#include "station_profile.h"
#include "station_setup_form.h"
#include "station_texts.h"
#include "write_attempt.h"
#ifdef KXB_IN_PROCESS_DEVICE
#include "device_simulator.h"
#endif

namespace {

// The longest wait for something the station must do: a guard against a
// hang, never a measure.
constexpr int kHangGuardMs = 20000;

class FakePrompts : public DialogPrompts {
  public:
    bool stopAnswer = false;
    QStringList warnings;
    int questions = 0;

    QString ChooseOpenFile(QWidget*, const ImageFileKind&) override { return {}; }
    void Warn(QWidget*, const QString&, const QString& text) override { warnings << text; }
    bool Ask(QWidget*, const QString&, const QString&) override {
        ++questions;
        return stopAnswer;
    }
};

class FakeFiles : public StationFiles {
  public:
    QString image;
    QString profile;
    QString record;
    QString journal;

    QString ChooseImage(QWidget*) override { return image; }
    QString ChooseProfile(QWidget*) override { return profile; }
    QString ChooseRecord(QWidget*) override { return record; }
    QString ChooseJournal(QWidget*) override { return journal; }
};

const LoaderTimings kShortTimings = ShortLoaderTimings(200, 2000, 100);

// No settling unless a case sets the window's settle field.
constexpr StationTimings kShortStationTimings{.lookAgain = std::chrono::milliseconds(20),
                                              .roundsBeforeNoBoardNotice = 2,
                                              .settle = std::chrono::milliseconds(0),
                                              .debounce = std::chrono::milliseconds(100)};

QString Label(const QWidget* parent, const char* name) {
    return parent->findChild<QLabel*>(name)->text();
}

QLineEdit* ScanField(const SlotTile* tile) { return tile->findChild<QLineEdit*>("boardId"); }

// What a barcode reader does: types the code into the focused field, then Enter.
void Scan(const SlotTile* tile, const QString& code) {
    QTest::keyClicks(ScanField(tile), code);
    QTest::keyClick(ScanField(tile), Qt::Key_Return);
}

// What a tile shows while its slot's board is named `id`.
QString BoardIdShown(const QString& id) { return QString::fromUtf8(kBoardIdShown).arg(id); }

// The record's lines, the header first, each cut at its commas: the rows
// here have no field with a comma in it.
QList<QStringList> RecordLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QList<QStringList> lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        lines << line.split(',');
    }
    return lines;
}

// The four fields from the 15th: the columns that name the attempt, the
// board, the operator and the station.
QStringList Names(const QStringList& line) { return line.mid(14, 4); }

bool IsUuid(const QString& text) {
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    return uuid.match(text).hasMatch();
}

// A tile's text while its board updates itself, with `timeLeft` ("0:05").
QString SettlingText(const std::string& timeLeft) {
    return QString::fromUtf8(BoardSettlingText(timeLeft))
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Whether the tile shows its board updating itself, with any time left.
bool ShowsSettling(const SlotTile* tile) {
    static const QRegularExpression settling(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(SettlingText("TIMELEFT"))
            .replace(QStringLiteral("TIMELEFT"), QStringLiteral("\\d+:\\d\\d"))));
    return settling.match(Label(tile, "phase")).hasMatch();
}

#ifdef KXB_IN_PROCESS_DEVICE
// A board whose erase lasts long enough for the station to be stopped in it.
SimOptions SlowErase() {
    SimOptions options;
    options.eraseDelay = std::chrono::milliseconds(1500);
    return options;
}
#endif

}  // namespace

Q_DECLARE_METATYPE(std::vector<SequenceEnd::Step>)

class StationWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void refusedStart_data();
    void refusedStart();
    void aTileCountsItsTimeDownInOneForm();
    void aTileBetweenImagesSaysWhichImageItUpdatesFrom();
    void theImagesFindingsAreShown();
    void aMissingAdapterShowsOnItsTile();
    void aShortcutTypesIntoNoField();
    void aProfileFixesImageChecksumAndSlots();
    void aProfileFixesSettleStationAndJournalNotTheOperator();
    void theSetUpIsRemembered();
    void aSlotTypedTwiceIsListedOnce();
    void aProfileInAFolderNamedInJapanese();
    void theImageListsButtons_data();
    void theImageListsButtons();
    void theImageListIsRemembered_data();
    void theImageListIsRemembered();
    void aProfileReplacesAndLocksTheImageList();
    void aTileTellsWhichOfSeveralImages_data();
    void aTileTellsWhichOfSeveralImages();
#ifdef KXB_IN_PROCESS_DEVICE
    void passAndFailInTwoSlots();
    void stopAsksWhileABoardIsWritten();
    void escapeAsksOnceAndClosesAfterTheStop();
    void aBoardThatPassedSettlesBeforeItMayBeTakenOut();
    void stopAndStartLeaveAWrittenBoardAlone_data();
    void stopAndStartLeaveAWrittenBoardAlone();
    void closeAndOpenLeaveAWrittenBoardAlone();
    void aScannedIdGoesWithTheNextBoardWrittenInItsSlot();
    void aProfilesPatternAndRequiredIdHoldAtTheTiles();
    void eachBoardGetsBothImagesAndCountsOnce();
#endif

  private:
    QString Path(const QString& name) const { return scratch_->filePath(name); }
    // A path as the window shows it.
    QString Shown(const QString& name) const { return QDir::toNativeSeparators(Path(name)); }
    // A slot whose adapter is not there: a path in the scratch folder, or on
    // Windows, where slots are COM ports, a port no system has.
    QString AbsentSlot(const QString& name) const {
#ifdef Q_OS_WIN
        return QStringLiteral("COM%1").arg(250 + name.back().digitValue());
#else
        return Path(name);
#endif
    }
    QString WriteImage(const QString& name, int lines);
    void MakeWindow();
    QPushButton* Button(const char* name) const { return window_->findChild<QPushButton*>(name); }
    QDoubleSpinBox* Settle() const { return window_->findChild<QDoubleSpinBox*>("settle"); }
    QLineEdit* Operator() const { return window_->findChild<QLineEdit*>("operator"); }
    QLineEdit* StationName() const { return window_->findChild<QLineEdit*>("stationName"); }
    QLineEdit* JournalPath() const { return window_->findChild<QLineEdit*>("journalPath"); }
    void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }
    QListWidget* ImageList() const { return window_->findChild<QListWidget*>("images"); }
    // The images of the set-up Start would run with now, by file name, each
    // with the checksum it must have.
    QList<QPair<QString, QString>> SetUpImages() const {
        const std::optional<StationSetUp> setUp =
            window_->findChild<StationSetUpForm*>()->SetUp(kShortTimings, kShortStationTimings);
        QList<QPair<QString, QString>> images;
        for (const ImageToWrite& image : setUp ? setUp->images : std::vector<ImageToWrite>{}) {
            images.append({QFileInfo(QString::fromStdString(image.path)).fileName(),
                           QString::fromStdString(image.expectedSha256.value_or("none"))});
        }
        return images;
    }
    QString Sha256Of(const QString& name) const {
        return QString::fromStdString(PrepareImageFile(Path(name).toStdString()).sha256);
    }
    void ChooseImage(const QString& name) {
        files_.image = Path(name);
        Click("chooseImage");
    }
    void TypeSlot(const QString& slot) {
        window_->findChild<QLineEdit*>("typedSlot")->setText(slot);
        Click("addSlot");
    }
    bool WaitForStop(QSignalSpy& stopped) {
        return QTest::qWaitFor([&] { return !stopped.isEmpty(); }, kHangGuardMs);
    }
#ifdef KXB_IN_PROCESS_DEVICE
    DeviceSimulator& NewBoard(SimOptions options = {});
    void PutIn(const QString& slot, const DeviceSimulator& board) {
        std::filesystem::create_symlink(board.SlavePath(), slot.toStdString());
    }
    // A running window whose one slot has `board` in it, its settle field at
    // `settleSeconds`; the slot's tile.
    SlotTile* StartWithBoardIn(const DeviceSimulator& board, double settleSeconds = 0);
#endif

    std::unique_ptr<QTemporaryDir> scratch_;
    QString previousDir_;
    FakePrompts prompts_;
    FakeFiles files_;
    std::unique_ptr<StationWindow> window_;
#ifdef KXB_IN_PROCESS_DEVICE
    std::vector<std::unique_ptr<DeviceSimulator>> boards_;
#endif
};

void StationWindowTest::init() {
    scratch_ = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch_->isValid());
    // "log.txt" lands in the current folder; the settings in a file of the test's.
    previousDir_ = QDir::currentPath();
    QDir::setCurrent(scratch_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch_->path());
    // The journal too: boards that other cases passed are no boards written
    // before here.
    qputenv("XDG_DATA_HOME", scratch_->path().toUtf8());
    qputenv("LOCALAPPDATA", scratch_->path().toUtf8());
    prompts_ = FakePrompts();
    files_ = FakeFiles();
}

void StationWindowTest::cleanup() {
    window_.reset();
#ifdef KXB_IN_PROCESS_DEVICE
    boards_.clear();
#endif
    QDir::setCurrent(previousDir_);
    scratch_.reset();
}

QString StationWindowTest::WriteImage(const QString& name, int lines) {
    // The path as the system names it, whatever its encoding of narrow names.
    WriteImageLines(Path(name).toStdU16String(), lines);
    return Path(name);
}

void StationWindowTest::MakeWindow() {
    window_ =
        std::make_unique<StationWindow>(prompts_, files_, kShortTimings, kShortStationTimings);
    window_->show();
}

#ifdef KXB_IN_PROCESS_DEVICE
DeviceSimulator& StationWindowTest::NewBoard(SimOptions options) {
    DeviceSimulator& board = *boards_.emplace_back(std::make_unique<DeviceSimulator>(options));
    std::string error;
    if (!board.Open(&error)) qFatal("no pseudo-terminal: %s", error.c_str());
    board.Start();
    return board;
}

SlotTile* StationWindowTest::StartWithBoardIn(const DeviceSimulator& board, double settleSeconds) {
    MakeWindow();
    TypeSlot(Path("slot0"));
    files_.image = WriteImage("image.k7d", 1000);
    Click("chooseImage");
    Settle()->setValue(settleSeconds);
    PutIn(Path("slot0"), board);
    Click("start");
    if (!window_->Running()) qFatal("the station did not start");
    return window_->Tiles().at(0);
}
#endif

// Start writes nothing without slots or an image, and nothing from a file
// that changed since its checksum was shown.
// The time a write still takes and its quiet period after it read alike.
void StationWindowTest::aTileCountsItsTimeDownInOneForm() {
    SlotTile tile(QStringLiteral("COM1"), 1);
    tile.ShowSlotState(SlotState::Writing);
    tile.ShowWriteEvent({.kind = WriteEvent::Kind::BlockAcknowledged, .block = 1, .blockCount = 2});
    QVERIFY2(Label(&tile, "timeLeft").startsWith(QStringLiteral("残り ")),
             qPrintable(Label(&tile, "timeLeft")));
    tile.ShowWriteEvent({.kind = WriteEvent::Kind::QuietRemaining, .quietLeftMs = 35000});
    QCOMPARE(Label(&tile, "timeLeft"), QStringLiteral("残り 0:35 / 0:35 left"));
}

// What the engine tells reaches the tile through its observer, as in a run.
void StationWindowTest::aTileBetweenImagesSaysWhichImageItUpdatesFrom() {
    using namespace std::chrono_literals;
    SlotTile tile(QStringLiteral("COM1"), 1);
    SlotTileObserver observer(tile);
    observer.OnEvent({.kind = WriteEvent::Kind::Slot, .slotState = SlotState::Settling});
    const SequenceStep from{{}, 1, 2, "dsp-3.2.k7d"};
    const std::string between = UpdatingBetweenImagesText(1, 2, "dsp-3.2.k7d", 552s);
    observer.OnEvent({.kind = WriteEvent::Kind::SettleRemaining,
                      .text = between,
                      .settleLeft = 552s,
                      .step = &from});
    QTRY_COMPARE_WITH_TIMEOUT(Label(&tile, "phase"), TileText(between.c_str()), kHangGuardMs);
    QVERIFY2(Label(&tile, "phase").contains(
                 QStringLiteral("Updating itself after image 1 of 2 (dsp-3.2.k7d)")),
             qPrintable(Label(&tile, "phase")));
    // After the last image: the plain settling text.
    observer.OnEvent({.kind = WriteEvent::Kind::SettleRemaining, .settleLeft = 551s});
    QTRY_COMPARE_WITH_TIMEOUT(Label(&tile, "phase"), SettlingText("9:11"), kHangGuardMs);
}

void StationWindowTest::refusedStart_data() {
    QTest::addColumn<bool>("withSlot");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<bool>("imageChangedSinceChosen");
    QTest::addColumn<QString>("operatorName");
    QTest::addColumn<QString>("stationName");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no slot") << false << true << false << QString() << QString()
                             << QString::fromUtf8(kNoSlotChosen);
    QTest::newRow("no image") << true << false << false << QString() << QString()
                              << QString::fromUtf8(kNoImageChosen);
    QTest::newRow("image changed")
        << true << true << true << QString() << QString() << QStringLiteral("SHA-256");
    // A spreadsheet opening the record would run it.
    QTest::newRow("operator a formula")
        << true << true << false << QStringLiteral("=cmd|' /C calc'!A0") << QString()
        << QStringLiteral("the operator name \"=cmd|' /C calc'!A0\" begins with \"=\"");
    QTest::newRow("station with a tab")
        << true << true << false << QStringLiteral("Ann") << QStringLiteral("line\t3")
        << QStringLiteral("the station name holds the control character U+0009");
}

void StationWindowTest::refusedStart() {
    QFETCH(bool, withSlot);
    QFETCH(bool, withImage);
    QFETCH(bool, imageChangedSinceChosen);
    QFETCH(QString, operatorName);
    QFETCH(QString, stationName);
    QFETCH(QString, warning);
    MakeWindow();
    Operator()->setText(operatorName);
    StationName()->setText(stationName);
    if (withSlot) TypeSlot(AbsentSlot("slot0"));
    if (withImage) {
        files_.image = WriteImage("image.k7d", 300);
        Click("chooseImage");
    }
    if (imageChangedSinceChosen) WriteImage("image.k7d", 301);
    files_.record = Path("record.csv");
    Click("chooseRecord");

    Click("start");

    QVERIFY(!window_->Running());
    QCOMPARE(prompts_.warnings.size(), 1);
    QVERIFY2(prompts_.warnings.constFirst().contains(warning),
             qPrintable(prompts_.warnings.constFirst()));
    QVERIFY(window_->Tiles().empty());
    // A refused image is recorded against each slot it was not written to;
    // without a slot or an image nothing was attempted.
    QFile record(Path("record.csv"));
    if (imageChangedSinceChosen) {
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = record.readAll().split('\n');
        QCOMPARE(lines.size(), 3);  // the header, one row, the last line's end
        QVERIFY2(lines.at(1).contains(",wrong sha,"), lines.at(1).constData());
    } else {
        QVERIFY(!record.exists());
    }
}

// What in the image looks wrong is shown with its checksum; it is written
// all the same, as the command line writes it.
void StationWindowTest::theImagesFindingsAreShown() {
    MakeWindow();
    {
        std::ofstream file(Path("odd.k7d").toStdString());
        file << "00\nzz\n1FF\n02\n";
    }
    files_.image = Path("odd.k7d");
    Click("chooseImage");
    const QString shown = Label(window_.get(), "imageFindings");
    QVERIFY2(shown.contains(QStringLiteral("1 line is not a hex number and read as 00 (line 2)")),
             qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("outside 00..FF")), qPrintable(shown));
    QVERIFY(!Label(window_.get(), "checksum").contains(QStringLiteral("SHA-256")));

    files_.image = WriteImage("clean.k7d", 300);
    Click("chooseImage");
    QCOMPARE(Label(window_.get(), "imageFindings"), QString());
}

// Alt and a slot's number press its "Next board" when it may be pressed, and
// type nothing into the focused field when it may not: a stray "1" would
// begin the next scanned ID.
void StationWindowTest::aShortcutTypesIntoNoField() {
    MakeWindow();
    TypeSlot(AbsentSlot("slot1"));
    files_.image = WriteImage("image.k7d", 300);
    Click("chooseImage");
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    Click("start");
    QCOMPARE(window_->Tiles().size(), std::size_t{1});
    SlotTile* tile = window_->Tiles()[0];
    auto* scan = tile->findChild<QLineEdit*>("boardId");
    // The slot has looked at its port: the tile is shown, and its board is
    // not one the operator could confirm.
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "phase"), TileText(kSlotAbsentText), kHangGuardMs);
    QVERIFY(scan->isEnabled());
    QVERIFY(!tile->findChild<QPushButton*>("nextBoard")->isEnabled());
    scan->setFocus();
    scan->setText(QStringLiteral("KX7"));

    QTest::keyClick(scan, Qt::Key_1, Qt::AltModifier);

    QCOMPARE(scan->text(), QStringLiteral("KX7"));
    Click("stop");
}

// A slot whose adapter is not there says so on its own tile, with no box
// that would hold the other slots; the window closes without a question.
void StationWindowTest::aMissingAdapterShowsOnItsTile() {
    MakeWindow();
    TypeSlot(AbsentSlot("slot1"));
    files_.image = WriteImage("image.k7d", 300);
    Click("chooseImage");
    QSignalSpy stopped(window_.get(), &StationWindow::stationStopped);

    Click("start");

    QVERIFY(window_->Running());
    QCOMPARE(window_->Tiles().size(), std::size_t{1});
    QTRY_COMPARE_WITH_TIMEOUT(Label(window_->Tiles()[0], "phase"), TileText(kSlotAbsentText),
                              kHangGuardMs);
    QVERIFY(prompts_.warnings.isEmpty());
    for (const QWidget* setUp : std::initializer_list<const QWidget*>{
             window_->findChild<QListWidget*>("slots"), Settle(), Operator()}) {
        QVERIFY(!setUp->isEnabled());  // no change while running
    }

    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QVERIFY(WaitForStop(stopped));
    QCOMPARE(prompts_.questions, 0);
    QTRY_VERIFY(!window_->isVisible());
}

void StationWindowTest::aProfileFixesImageChecksumAndSlots() {
    WriteImage("release.k7d", 300);
    const PreparedImage image = PrepareImageFile(Path("release.k7d").toStdString());
    {
        std::ofstream profile(Path("line3.toml").toStdString());
        profile << "image = \"release.k7d\"\nsha256 = \"" << image.sha256
                << "\"\nports = [\"/dev/serial/by-path/a\", \"COM7\"]\nrecord = \"line3.csv\"\n";
    }
    MakeWindow();
    files_.profile = Path("line3.toml");
    Click("openProfile");

    QCOMPARE(window_->ChosenSlots(), (QStringList{"/dev/serial/by-path/a", "COM7"}));
    const auto* slotList = window_->findChild<QListWidget*>("slots");
    QVERIFY(!(slotList->item(0)->flags() & Qt::ItemIsUserCheckable));
    for (const char* locked : {"chooseImage", "chooseRecord", "addSlot", "clearRecord"}) {
        QVERIFY2(!Button(locked)->isEnabled(), locked);
    }
    QCOMPARE(window_->findChild<QLineEdit*>("imagePath")->text(), Shown("release.k7d"));
    QCOMPARE(window_->findChild<QLineEdit*>("recordPath")->text(), Shown("line3.csv"));
    const QString sha = QString::fromStdString(image.sha256);
    auto* checksum = window_->findChild<QLabel*>("checksum");
    QVERIFY(checksum->text().startsWith(sha.left(12)));
    QVERIFY(checksum->text().endsWith(sha.right(12)));
    QCOMPARE(checksum->toolTip(), sha);
    Click("copyChecksum");
    QCOMPARE(QApplication::clipboard()->text(), sha);

    // The file no longer has the profile's checksum: shown at once.
    WriteImage("release.k7d", 301);
    QVERIFY(window_->OpenProfile(Path("line3.toml")));
    QVERIFY(checksum->text().contains(QStringLiteral("SHA-256")));

    Click("closeProfile");
    QVERIFY(Button("chooseImage")->isEnabled());
    QVERIFY(slotList->item(0)->flags() & Qt::ItemIsUserCheckable);

    // A profile without a record leaves the record to the operator.
    {
        std::ofstream profile(Path("norecord.toml").toStdString());
        profile << "image = \"release.k7d\"\nsha256 = \"" << image.sha256
                << "\"\nports = [\"COM7\"]\n";
    }
    QVERIFY(window_->OpenProfile(Path("norecord.toml")));
    QVERIFY(!Button("chooseImage")->isEnabled());
    QVERIFY(Button("chooseRecord")->isEnabled());
    Click("closeProfile");

    // A profile that cannot be used is refused with the reader's words.
    files_.profile = WriteImage("broken.toml", 1);
    Click("openProfile");
    QCOMPARE(prompts_.warnings.size(), 1);
    QVERIFY(prompts_.warnings.constFirst().contains(QStringLiteral("broken.toml")));
}

// A profile that names a settle time, a station or a journal fixes its
// field (the journal beside the profile); closing the profile gives them back
// to the operator. The operator's name is the operator's own: a profile
// neither sets nor locks it, and it is remembered with the profile.
void StationWindowTest::aProfileFixesSettleStationAndJournalNotTheOperator() {
    StationProfile profile;
    profile.settleSeconds = 42.5;
    const std::string release = WriteImage("release.k7d", 300).toStdString();
    profile.images = {{release, PrepareImageFile(release).sha256}};
    profile.ports = {"COM7"};
    profile.station = "line 3";
    profile.journal = "line3.sqlite3";
    {
        std::ofstream file(Path("line3.toml").toStdString());
        file << StationProfileText(profile);
    }
    MakeWindow();
    // Until someone names the station, it is this computer.
    QCOMPARE(StationName()->placeholderText(), QString::fromStdString(ThisHostName()));
    Operator()->setText(QStringLiteral("Sato Hanako"));
    QVERIFY(window_->OpenProfile(Path("line3.toml")));
    QCOMPARE(Settle()->value(), 42.5);
    QCOMPARE(StationName()->text(), QStringLiteral("line 3"));
    QCOMPARE(JournalPath()->text(), Shown("line3.sqlite3"));
    for (const QWidget* fixed : std::initializer_list<const QWidget*>{
             Settle(), StationName(), Button("chooseJournal"), Button("defaultJournal")}) {
        QVERIFY2(!fixed->isEnabled(), qPrintable(fixed->objectName()));
    }
    QCOMPARE(Operator()->text(), QStringLiteral("Sato Hanako"));
    QVERIFY(Operator()->isEnabled());
    QVERIFY(!window_->findChild<QLabel*>("boardIdRule")->isVisible());  // any ID, none needed
    QTest::keyClick(window_.get(), Qt::Key_Escape);

    MakeWindow();
    QVERIFY(!Settle()->isEnabled());  // the profile is open again
    QVERIFY(!StationName()->isEnabled());
    QCOMPARE(Operator()->text(), QStringLiteral("Sato Hanako"));
    Click("closeProfile");
    for (const QWidget* free : std::initializer_list<const QWidget*>{
             Settle(), StationName(), Button("chooseJournal"), Button("defaultJournal")}) {
        QVERIFY2(free->isEnabled(), qPrintable(free->objectName()));
    }

    // A profile that names neither leaves them to the operator.
    profile.station.clear();
    profile.journal.clear();
    {
        std::ofstream file(Path("bare.toml").toStdString());
        file << StationProfileText(profile);
    }
    StationName()->setText(QStringLiteral("bench 2"));
    QVERIFY(window_->OpenProfile(Path("bare.toml")));
    QCOMPARE(StationName()->text(), QStringLiteral("bench 2"));
    QVERIFY(StationName()->isEnabled());
    QVERIFY(Button("chooseJournal")->isEnabled());
}

void StationWindowTest::theSetUpIsRemembered() {
    // Until the operator sets one, a board updates itself for the station's
    // own settle time.
    QCOMPARE(StationWindow(prompts_, files_).findChild<QDoubleSpinBox*>("settle")->value(), 600.0);
    MakeWindow();
    QCOMPARE(Settle()->value(), 0.0);
    Settle()->setValue(12.5);
    TypeSlot(Path("slot0"));
    TypeSlot(Path("slot1"));
    files_.image = WriteImage("image.k7f", 300);
    Click("chooseImage");
    const QString sha = QString::fromStdString(PrepareImageFile(files_.image.toStdString()).sha256);
    QCOMPARE(window_->findChild<QLabel*>("checksum")->toolTip(), sha);
    QVERIFY(window_->findChild<QLabel*>("checksum")->text().startsWith(sha.left(12)));
    files_.record = Path("record.csv");
    Click("chooseRecord");
    files_.journal = Path("journal.sqlite3");
    Click("chooseJournal");
    window_->findChild<QCheckBox*>("beep")->setChecked(false);
    Operator()->setText(QStringLiteral("佐藤 花子"));
    StationName()->setText(QStringLiteral("第3ライン"));
    window_->resize(900, 650);
    const QSize size = window_->size();
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QVERIFY(!window_->isVisible());

    MakeWindow();

    QCOMPARE(window_->ChosenSlots(), (QStringList{Path("slot0"), Path("slot1")}));
    QCOMPARE(window_->findChild<QLineEdit*>("imagePath")->text(), Shown("image.k7f"));
    QCOMPARE(window_->findChild<QLineEdit*>("recordPath")->text(), Shown("record.csv"));
    QVERIFY(!window_->findChild<QCheckBox*>("beep")->isChecked());
    QCOMPARE(Settle()->value(), 12.5);
    QCOMPARE(Operator()->text(), QStringLiteral("佐藤 花子"));
    QCOMPARE(StationName()->text(), QStringLiteral("第3ライン"));
    QCOMPARE(JournalPath()->text(), Shown("journal.sqlite3"));
    Click("defaultJournal");
    QCOMPARE(JournalPath()->text(), QString());
    QCOMPARE(window_->size(), size);
    QCOMPARE(window_->windowTitle(), QString::fromUtf8(shown::kStationTitle));
}

void StationWindowTest::aSlotTypedTwiceIsListedOnce() {
    MakeWindow();
    const QString slot = AbsentSlot("slot3");
    TypeSlot(slot);
#ifdef Q_OS_WIN
    TypeSlot(QStringLiteral("\\\\.\\") + slot.toLower());  // the same port, written otherwise
#else
    TypeSlot(slot);
#endif
    QCOMPARE(window_->ChosenSlots(), QStringList{slot});
}

// The profile, and the image, record and journal beside it, in a folder
// named in Japanese, as a technician's folders often are: the window reads
// the image where the profile says, and the row of an image that changed
// since goes into the record there, through the journal there.
void StationWindowTest::aProfileInAFolderNamedInJapanese() {
    QVERIFY(QDir(scratch_->path()).mkdir(QStringLiteral("書き込み")));
    const QString image = WriteImage(QStringLiteral("書き込み/画像.k7d"), 300);
    StationProfile profile;
    profile.images = {{"画像.k7d", PrepareImageFile(image.toStdString()).sha256}};
    profile.ports = {AbsentSlot("slot0").toStdString()};
    profile.record = "記録.csv";
    profile.journal = "記録.sqlite3";
    QFile file(Path(QStringLiteral("書き込み/局.toml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(StationProfileText(profile)));
    file.close();
    MakeWindow();

    QVERIFY(window_->OpenProfile(file.fileName()));

    QVERIFY(prompts_.warnings.isEmpty());
    QCOMPARE(window_->findChild<QLineEdit*>("imagePath")->text(),
             Shown(QStringLiteral("書き込み/画像.k7d")));
    QCOMPARE(window_->findChild<QLineEdit*>("recordPath")->text(),
             Shown(QStringLiteral("書き込み/記録.csv")));
    QCOMPARE(JournalPath()->text(), Shown(QStringLiteral("書き込み/記録.sqlite3")));
    QCOMPARE(window_->findChild<QLabel*>("checksum")->toolTip(),
             QString::fromStdString(profile.images.front().sha256));
    QVERIFY(!Label(window_.get(), "checksum").contains(QStringLiteral("SHA-256")));

    WriteImage(QStringLiteral("書き込み/画像.k7d"), 301);
    Click("start");

    QVERIFY(!window_->Running());
    QCOMPARE(prompts_.warnings.size(), 1);
    QVERIFY2(prompts_.warnings.constFirst().contains(QStringLiteral("SHA-256")),
             qPrintable(prompts_.warnings.constFirst()));
    const QList<QStringList> lines = RecordLines(Path(QStringLiteral("書き込み/記録.csv")));
    QCOMPARE(lines.size(), 2);  // the header and the refused image's row
    QVERIFY2(lines.at(1).contains(QStringLiteral("wrong sha")), qPrintable(lines.at(1).join(',')));
    QVERIFY(QFile::exists(Path(QStringLiteral("書き込み/記録.sqlite3"))));
}

// The image list's buttons: each added image goes to the end, selected;
// Up, Down and Remove act on the selected one; an image chosen again stays
// where it is. The set-up takes them in the list's order, each with the
// checksum it had when it was chosen.
void StationWindowTest::theImageListsButtons_data() {
    QTest::addColumn<QStringList>("steps");  // an image's name adds it; a button's name clicks it
    QTest::addColumn<QStringList>("order");
    QTest::newRow("added") << QStringList{"a.k7d", "b.k7f", "c.k7d"}
                           << QStringList{"a.k7d", "b.k7f", "c.k7d"};
    QTest::newRow("last up") << QStringList{"a.k7d", "b.k7f", "c.k7d", "imageUp"}
                             << QStringList{"a.k7d", "c.k7d", "b.k7f"};
    QTest::newRow("up twice, then down")
        << QStringList{"a.k7d", "b.k7f", "c.k7d", "imageUp", "imageUp", "imageDown"}
        << QStringList{"a.k7d", "c.k7d", "b.k7f"};
    QTest::newRow("last removed") << QStringList{"a.k7d", "b.k7f", "c.k7d", "removeImage"}
                                  << QStringList{"a.k7d", "b.k7f"};
    QTest::newRow("moved, then removed")
        << QStringList{"a.k7d", "b.k7f", "c.k7d", "imageUp", "imageUp", "removeImage"}
        << QStringList{"a.k7d", "b.k7f"};
    QTest::newRow("chosen again") << QStringList{"a.k7d", "b.k7f", "a.k7d", "imageDown"}
                                  << QStringList{"b.k7f", "a.k7d"};
}

void StationWindowTest::theImageListsButtons() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, order);
    for (const char* name : {"a.k7d", "b.k7f", "c.k7d"}) WriteImage(name, 100 + name[0]);
    MakeWindow();
    TypeSlot(AbsentSlot("slot0"));
    for (const QString& step : steps) {
        if (step.contains('.')) {
            ChooseImage(step);
            continue;
        }
        QVERIFY2(Button(step.toLatin1().constData())->isEnabled(), qPrintable(step));
        Click(step.toLatin1().constData());
    }

    QList<QPair<QString, QString>> expected;
    for (const QString& name : order) expected.append({name, Sha256Of(name)});
    QCOMPARE(SetUpImages(), expected);
    // Each listed with its checksum in the short form; the selected one's
    // path and whole checksum below.
    QCOMPARE(ImageList()->count(), order.size());
    for (int row = 0; row < order.size(); ++row) {
        const QString sha = Sha256Of(order.at(row));
        QCOMPARE(ImageList()->item(row)->text(), Shown(order.at(row)) + QStringLiteral("    ") +
                                                     sha.left(12) + QStringLiteral("…") +
                                                     sha.right(12));
    }
    const int selected = ImageList()->currentRow();
    QVERIFY(selected >= 0);
    QCOMPARE(window_->findChild<QLineEdit*>("imagePath")->text(), Shown(order.at(selected)));
    QCOMPARE(window_->findChild<QLabel*>("checksum")->toolTip(), Sha256Of(order.at(selected)));
    // Up and Down only where the selected image can move.
    QCOMPARE(Button("imageUp")->isEnabled(), selected > 0);
    QCOMPARE(Button("imageDown")->isEnabled(), selected + 1 < order.size());

    // Every image removed: nothing to write.
    while (ImageList()->count() > 0) {
        QVERIFY(Button("removeImage")->isEnabled());
        Click("removeImage");
    }
    QVERIFY(!Button("removeImage")->isEnabled());
    QCOMPARE(window_->findChild<QLineEdit*>("imagePath")->text(), QString());
    Click("start");
    QVERIFY(!window_->Running());
    QCOMPARE(prompts_.warnings, QStringList{QString::fromUtf8(kNoImageChosen)});
}

// The list comes back in its order; the one image that an earlier version
// of the window kept comes back as a list of one.
void StationWindowTest::theImageListIsRemembered_data() {
    QTest::addColumn<bool>("keptByAnEarlierVersion");
    QTest::newRow("a list") << false;
    QTest::newRow("one image kept before lists") << true;
}

void StationWindowTest::theImageListIsRemembered() {
    QFETCH(bool, keptByAnEarlierVersion);
    WriteImage("dsp.k7d", 100);
    WriteImage("fpga.k7f", 200);
    QStringList order{"fpga.k7f", "dsp.k7d"};
    if (keptByAnEarlierVersion) {
        QSettings().setValue("station/image", Path("dsp.k7d"));
        order = QStringList{"dsp.k7d"};
    } else {
        MakeWindow();
        ChooseImage("dsp.k7d");
        ChooseImage("fpga.k7f");
        Click("imageUp");
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        QVERIFY(!window_->isVisible());
    }

    MakeWindow();
    TypeSlot(AbsentSlot("slot0"));

    QList<QPair<QString, QString>> expected;
    for (const QString& name : order) expected.append({name, Sha256Of(name)});
    QCOMPARE(SetUpImages(), expected);
    QCOMPARE(window_->findChild<QLineEdit*>("imagePath")->text(), Shown(order.first()));
    // Kept as a list from now on.
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QCOMPARE(QSettings().value("station/images").toStringList().size(), order.size());
    QVERIFY(!QSettings().contains("station/image"));
}

// A profile's images take the place of the list, which it locks; closed,
// the list is the operator's again.
void StationWindowTest::aProfileReplacesAndLocksTheImageList() {
    WriteImage("dsp.k7d", 100);
    WriteImage("fpga.k7f", 200);
    StationProfile profile;
    profile.images = {{WriteImage("release.k7d", 300).toStdString(),
                       Sha256Of("release.k7d").toStdString()},
                      {WriteImage("release.k7f", 150).toStdString(),
                       Sha256Of("release.k7f").toStdString()}};
    profile.ports = {AbsentSlot("slot0").toStdString()};
    StationSetUp fromProfile;
    ApplyStationProfile(profile, &fromProfile);
    {
        std::ofstream file(Path("line3.toml").toStdString());
        file << StationProfileText(profile);
    }
    MakeWindow();
    ChooseImage("dsp.k7d");
    ChooseImage("fpga.k7f");

    QVERIFY(window_->OpenProfile(Path("line3.toml")));

    QList<QPair<QString, QString>> expected;
    for (const ImageToWrite& image : fromProfile.images) {
        expected.append({QFileInfo(QString::fromStdString(image.path)).fileName(),
                         QString::fromStdString(image.expectedSha256.value_or("none"))});
    }
    QCOMPARE(SetUpImages(), expected);
    QCOMPARE(ImageList()->count(), static_cast<int>(fromProfile.images.size()));
    for (const char* locked : {"chooseImage", "removeImage", "imageUp", "imageDown"}) {
        QVERIFY2(!Button(locked)->isEnabled(), locked);
    }

    Click("closeProfile");
    QVERIFY(Button("chooseImage")->isEnabled());
    QVERIFY(Button("removeImage")->isEnabled());
    ChooseImage("dsp.k7d");
    QCOMPARE(SetUpImages().size(), expected.size() + 1);
    QVERIFY(Button("imageUp")->isEnabled());
}

// A tile says which image its board is on, and at the end of the board's
// pass which image failed and which were written; a board of one image
// shows none of it. A board counts once, however many images it got.
void StationWindowTest::aTileTellsWhichOfSeveralImages_data() {
    using Step = SequenceEnd::Step;
    QTest::addColumn<int>("steps");
    QTest::addColumn<std::vector<Step>>("written");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("shown");  // empty: the line is hidden
    const Step dsp{1, "/line/dsp-3.2.k7d", "a", WriteOutcome::Completed};
    const Step fpgaFailed{2, "/line/fpga.k7f", "b", WriteOutcome::DeviceStopped};
    QTest::newRow("both written")
        << 2 << std::vector<Step>{dsp, {2, "/line/fpga.k7f", "b", WriteOutcome::Completed}} << true
        << QString::fromUtf8(kAllImagesWritten).arg(2);
    QTest::newRow("the second failed") << 2 << std::vector<Step>{dsp, fpgaFailed} << false
                                       << QStringLiteral(
                                              "イメージ 2/2 失敗 / image 2 of 2 failed: fpga.k7f\n"
                                              "書き込み済み / written: 1 (dsp-3.2.k7d)");
    QTest::newRow("the first failed")
        << 2 << std::vector<Step>{{1, "/line/dsp-3.2.k7d", "a", WriteOutcome::NoConnect}} << false
        << QStringLiteral(
               "イメージ 1/2 失敗 / image 1 of 2 failed: dsp-3.2.k7d\n"
               "書き込み済み / written: なし / none");
    QTest::newRow("one image") << 1
                               << std::vector<Step>{{1, "/line/fpga.k7f", "b",
                                                     WriteOutcome::DeviceStopped}}
                               << false << QString();
}

void StationWindowTest::aTileTellsWhichOfSeveralImages() {
    QFETCH(int, steps);
    QFETCH(std::vector<SequenceEnd::Step>, written);
    QFETCH(bool, passed);
    QFETCH(QString, shown);
    SlotTile tile(QStringLiteral("COM1"), 1);
    const auto* line = tile.findChild<QLabel*>("imageStep");
    for (const SequenceEnd::Step& step : written) {
        tile.ShowSlotState(SlotState::Writing);
        tile.ShowImageStep(
            {.sequenceId = "s", .step = step.step, .steps = steps, .imagePath = step.imagePath});
        QCOMPARE(line->isHidden(), steps == 1);
        if (steps > 1) {
            QCOMPARE(line->text(),
                     QStringLiteral("イメージ %1/%2 / image %1 of %2: %3")
                         .arg(step.step)
                         .arg(steps)
                         .arg(QFileInfo(QString::fromStdString(step.imagePath)).fileName()));
        }
        tile.ShowAttemptEnded(step.outcome, QString());
        QCOMPARE(Label(&tile, "result"), QString());  // until the board's pass ends
    }

    tile.ShowBoardEnded(
        {.sequenceId = "s", .boardId = {}, .passed = passed, .steps = steps, .written = written});

    QCOMPARE(Label(&tile, "result"), QString::fromUtf8(passed ? kPass : kFail));
    QCOMPARE(Label(&tile, "counts"),
             passed ? QStringLiteral("PASS 1   FAIL 0") : QStringLiteral("PASS 0   FAIL 1"));
    QCOMPARE(line->isHidden(), shown.isEmpty());
    if (!shown.isEmpty()) QCOMPARE(line->text(), shown);
}

#ifdef KXB_IN_PROCESS_DEVICE
// Two slots: a board that fails shows FAIL with its outcome while the other
// slot's board passes; Next board writes the board that stays once more.
void StationWindowTest::passAndFailInTwoSlots() {
    DeviceSimulator& failing = NewBoard([] {
        SimOptions options;
        options.stallAtBlock = 2;
        return options;
    }());
    DeviceSimulator& good = NewBoard();
    MakeWindow();
    TypeSlot(Path("slot0"));
    TypeSlot(Path("slot1"));
    files_.image = WriteImage("image.k7d", 1000);
    Click("chooseImage");
    files_.record = Path("record.csv");
    Click("chooseRecord");
    Click("start");
    QVERIFY(window_->Running());
    const std::vector<SlotTile*>& tiles = window_->Tiles();
    QCOMPARE(tiles.size(), std::size_t{2});
    QTRY_COMPARE_WITH_TIMEOUT(Label(tiles[0], "phase"), TileText(kSlotAbsentText), kHangGuardMs);

    PutIn(Path("slot0"), failing);
    PutIn(Path("slot1"), good);

    QTRY_COMPARE_WITH_TIMEOUT(Label(tiles[0], "result"), QStringLiteral("FAIL"), kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tiles[1], "result"), QStringLiteral("PASS"), kHangGuardMs);
    QCOMPARE(
        Label(tiles[0], "outcome"),
        QStringLiteral("no answer: ") + QString::fromStdString(EnglishLine(AckTimeoutMessage(2))));
    QCOMPARE(Label(tiles[0], "counts"), QStringLiteral("PASS 0   FAIL 1"));
    QTRY_COMPARE(Label(tiles[1], "phase"), TileText(kSlotTakeOutText));
    QVERIFY(Label(window_.get(), "totals").contains(QStringLiteral("PASS 1   FAIL 1")));
    QVERIFY(Label(window_.get(), "totals").contains(QStringLiteral("50.0 %")));

    // The good board stays; Next board writes it again, and only it.
    const std::size_t failingBytes = failing.BytesReceived();
    QTest::mouseClick(tiles[1]->findChild<QPushButton*>("nextBoard"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tiles[1], "counts"), QStringLiteral("PASS 2   FAIL 0"),
                              kHangGuardMs);
    QCOMPARE(failing.BytesReceived(), failingBytes);
    QVERIFY(good.WaitForSessionEnd(std::chrono::milliseconds(kHangGuardMs)));

    QSignalSpy stopped(window_.get(), &StationWindow::stationStopped);
    Click("stop");
    QVERIFY(WaitForStop(stopped));
    QCOMPARE(prompts_.questions, 0);  // nothing was being written
    QFile record(Path("record.csv"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll().count('\n'), 4);  // the header and three boards
    QVERIFY(Button("start")->isEnabled());
}

// Stop while a board is being written asks first; No keeps it going, Yes
// stops it and its tile says so.
void StationWindowTest::stopAsksWhileABoardIsWritten() {
    SlotTile* tile = StartWithBoardIn(NewBoard(SlowErase()));
    QSignalSpy stopped(window_.get(), &StationWindow::stationStopped);
    QTRY_VERIFY_WITH_TIMEOUT(tile->Writing(), kHangGuardMs);

    prompts_.stopAnswer = false;
    Click("stop");
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QCOMPARE(prompts_.questions, 2);
    QVERIFY(window_->Running());
    QVERIFY(window_->isVisible());

    prompts_.stopAnswer = true;
    Click("stop");
    QVERIFY(WaitForStop(stopped));
    QCOMPARE(Label(tile, "result"), QStringLiteral("FAIL"));
    QVERIFY(Label(tile, "outcome").startsWith(QStringLiteral("stopped")));
    QCOMPARE(Label(tile, "phase"), QString::fromUtf8(kSlotStopped));
    QVERIFY(window_->isVisible());
}

// Escape while a board is being written asks once; Yes stops the station,
// and the window closes once it has stopped.
void StationWindowTest::escapeAsksOnceAndClosesAfterTheStop() {
    SlotTile* tile = StartWithBoardIn(NewBoard(SlowErase()));
    QSignalSpy stopped(window_.get(), &StationWindow::stationStopped);
    QTRY_VERIFY_WITH_TIMEOUT(tile->Writing(), kHangGuardMs);

    prompts_.stopAnswer = true;
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QCOMPARE(prompts_.questions, 1);
    QVERIFY(window_->isVisible());  // until the station has stopped

    QVERIFY(WaitForStop(stopped));
    QTRY_VERIFY(!window_->isVisible());
    QCOMPARE(prompts_.questions, 1);
}

// A board that passed updates itself: its tile says so with the time left
// and offers no next board; its port going away and coming back meanwhile
// wakes nothing. After the settle time it may be taken out.
void StationWindowTest::aBoardThatPassedSettlesBeforeItMayBeTakenOut() {
    DeviceSimulator& board = NewBoard();
    SlotTile* tile = StartWithBoardIn(board, 1.5);
    const auto* nextBoard = tile->findChild<QPushButton*>("nextBoard");

    QTRY_VERIFY_WITH_TIMEOUT(ShowsSettling(tile), kHangGuardMs);
    QCOMPARE(Label(tile, "result"), QStringLiteral("PASS"));
    QVERIFY(!nextBoard->isEnabled());
    const std::size_t bytes = board.BytesReceived();
    std::filesystem::remove(Path("slot0").toStdString());
    PutIn(Path("slot0"), board);

    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "phase"), TileText(kSlotTakeOutText), kHangGuardMs);
    QVERIFY(nextBoard->isEnabled());
    QCOMPARE(Label(tile, "result"), QStringLiteral("PASS"));
    QCOMPARE(Label(tile, "counts"), QStringLiteral("PASS 1   FAIL 0"));
    QCOMPARE(board.BytesReceived(), bytes);

    // Alt and the slot's number press it.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(tile->findChild<QLineEdit*>("boardId"), Qt::Key_1, Qt::AltModifier);
    QVERIFY(!nextBoard->isEnabled());
}

// A board written before Stop and still in its slot is not written again
// after Start: its tile takes up where the board is, settling for the rest
// of its time or waiting to be taken out, until Next board.
void StationWindowTest::stopAndStartLeaveAWrittenBoardAlone_data() {
    QTest::addColumn<double>("settleSeconds");
    QTest::newRow("settled") << 0.0;
    QTest::newRow("still settling") << 60.0;
}

void StationWindowTest::stopAndStartLeaveAWrittenBoardAlone() {
    QFETCH(double, settleSeconds);
    const bool settling = settleSeconds > 0;
    DeviceSimulator& board = NewBoard();
    SlotTile* tile = StartWithBoardIn(board, settleSeconds);
    const QString fullSettle = SettlingText("1:00");
    // Settling: once the countdown has moved on, so that a settle begun
    // anew after Start would show.
    const auto showsWrittenBoard = [&] {
        return settling ? ShowsSettling(tile) && Label(tile, "phase") != fullSettle
                        : Label(tile, "phase") == TileText(kSlotTakeOutText);
    };
    QTRY_VERIFY_WITH_TIMEOUT(showsWrittenBoard(), kHangGuardMs);
    QCOMPARE(Label(tile, "result"), QStringLiteral("PASS"));
    QSignalSpy stopped(window_.get(), &StationWindow::stationStopped);
    Click("stop");
    QVERIFY(WaitForStop(stopped));
    const std::size_t bytes = board.BytesReceived();

    Click("start");
    tile = window_->Tiles().at(0);
    auto* nextBoard = tile->findChild<QPushButton*>("nextBoard");
    QTRY_VERIFY_WITH_TIMEOUT(settling ? ShowsSettling(tile) : nextBoard->isEnabled(), kHangGuardMs);
    QVERIFY(showsWrittenBoard());
    QCOMPARE(Label(tile, "counts"), QStringLiteral("PASS 0   FAIL 0"));
    QCOMPARE(board.BytesReceived(), bytes);
    if (settling) {
        QVERIFY(!nextBoard->isEnabled());
        return;
    }

    QTest::mouseClick(nextBoard, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "counts"), QStringLiteral("PASS 1   FAIL 0"),
                              kHangGuardMs);
    QVERIFY(board.BytesReceived() > bytes);
}

// The window closed and opened again (a new program, as far as the station
// can tell: only the journal remembers) leaves the board written in a slot
// alone, says why on its tile, and writes the next board once it has gone.
void StationWindowTest::closeAndOpenLeaveAWrittenBoardAlone() {
    DeviceSimulator& board = NewBoard();
    DeviceSimulator& next = NewBoard();
    SlotTile* tile = StartWithBoardIn(board);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "phase"), TileText(kSlotTakeOutText), kHangGuardMs);
    QSignalSpy stopped(window_.get(), &StationWindow::stationStopped);
    Click("stop");
    QVERIFY(WaitForStop(stopped));
    window_.reset();
    const std::size_t bytes = board.BytesReceived();

    MakeWindow();
    TypeSlot(Path("slot0"));
    Click("chooseImage");
    Settle()->setValue(0);
    Click("start");
    QVERIFY(window_->Running());
    tile = window_->Tiles().at(0);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "phase"), TileText(kSlotTakeOutText), kHangGuardMs);
    QVERIFY2(Label(tile, "warning").contains(QStringLiteral("A board written here at ")),
             qPrintable(Label(tile, "warning")));
    QCOMPARE(Label(tile, "counts"), QStringLiteral("PASS 0   FAIL 0"));
    QCOMPARE(board.BytesReceived(), bytes);

    std::filesystem::remove(Path("slot0").toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "phase"), TileText(kSlotAbsentText), kHangGuardMs);
    PutIn(Path("slot0"), next);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "counts"), QStringLiteral("PASS 1   FAIL 0"),
                              kHangGuardMs);
    QCOMPARE(board.BytesReceived(), bytes);
}

// A board ID scanned into a tile goes with the next board written in its
// slot, and with it only; the operator goes into every row. The Enter that
// ends a scan only names the board: it never presses Next board, not even
// once that button has had the focus.
void StationWindowTest::aScannedIdGoesWithTheNextBoardWrittenInItsSlot() {
    DeviceSimulator& board = NewBoard();
    MakeWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    TypeSlot(Path("slot0"));
    files_.image = WriteImage("image.k7d", 1000);
    Click("chooseImage");
    files_.record = Path("record.csv");
    Click("chooseRecord");
    files_.journal = Path("line/journal.sqlite3");
    Click("chooseJournal");
    Operator()->setText(QStringLiteral(" Sato Hanako "));
    StationName()->setText(QStringLiteral(" line 3 "));
    Click("start");
    SlotTile* tile = window_->Tiles().at(0);
    QLineEdit* scan = ScanField(tile);
    auto* nextBoard = tile->findChild<QPushButton*>("nextBoard");
    QTRY_VERIFY_WITH_TIMEOUT(scan->isEnabled(), kHangGuardMs);  // once the station runs the slot
    QCOMPARE(window_->focusWidget(), scan);                     // where the reader types

    // Before the board is in.
    Scan(tile, QStringLiteral("KX7-000123"));
    QCOMPARE(scan->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "boardIdShown"), BoardIdShown("KX7-000123"),
                              kHangGuardMs);
    PutIn(Path("slot0"), board);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "phase"), TileText(kSlotTakeOutText), kHangGuardMs);
    QCOMPARE(Label(tile, "boardIdShown"), QString());  // recorded

    // The board stays and is written again, with no ID.
    QTest::mouseClick(nextBoard, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "counts"), QStringLiteral("PASS 2   FAIL 0"),
                              kHangGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(nextBoard->isEnabled(), kHangGuardMs);

    const std::size_t bytes = board.BytesReceived();
    Scan(tile, QStringLiteral("KX7-000124"));
    QVERIFY(nextBoard->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "boardIdShown"), BoardIdShown("KX7-000124"),
                              kHangGuardMs);
    QCOMPARE(Label(tile, "counts"), QStringLiteral("PASS 2   FAIL 0"));
    QCOMPARE(board.BytesReceived(), bytes);
    QTest::mouseClick(nextBoard, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "counts"), QStringLiteral("PASS 3   FAIL 0"),
                              kHangGuardMs);

    QSignalSpy stopped(window_.get(), &StationWindow::stationStopped);
    Click("stop");
    QVERIFY(WaitForStop(stopped));
    QVERIFY(!scan->isEnabled());
    const QList<QStringList> lines = RecordLines(Path("record.csv"));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(Names(lines.at(0)), (QStringList{"attempt_id", "board_id", "operator", "station"}));
    const QStringList boardIds{"KX7-000123", "", "KX7-000124"};
    QStringList attemptIds;
    for (int row = 1; row < lines.size(); ++row) {
        const QStringList names = Names(lines.at(row));
        QVERIFY2(IsUuid(names.at(0)), qPrintable(names.at(0)));
        QVERIFY(!attemptIds.contains(names.at(0)));
        attemptIds << names.at(0);
        QCOMPARE(names.at(1), boardIds.at(row - 1));
        QCOMPARE(names.at(2), QStringLiteral("Sato Hanako"));
        QCOMPARE(names.at(3), QStringLiteral("line 3"));
    }
    // Each attempt went through the journal chosen.
    QVERIFY(QFile::exists(Path("line/journal.sqlite3")));
}

// A profile's board ID pattern and require_board_id: a slot wakes no board
// until its next board has an ID; a scan the pattern refuses is told on its
// tile, kept selected for the next scan, and names no board.
void StationWindowTest::aProfilesPatternAndRequiredIdHoldAtTheTiles() {
    StationProfile profile;
    const std::string release = WriteImage("release.k7d", 1000).toStdString();
    profile.images = {{release, PrepareImageFile(release).sha256}};
    profile.ports = {Path("slot0").toStdString()};
    profile.record = Path("line3.csv").toStdString();
    profile.boardIdPattern = "KX7-\\d{6}";
    profile.requireBoardId = true;
    {
        std::ofstream file(Path("line3.toml").toStdString());
        file << StationProfileText(profile);
    }
    DeviceSimulator& board = NewBoard();
    PutIn(Path("slot0"), board);
    MakeWindow();
    QVERIFY(window_->OpenProfile(Path("line3.toml")));
    QVERIFY(window_->findChild<QLabel*>("boardIdRule")->isVisible());
    QCOMPARE(Label(window_.get(), "boardIdRule"),
             QString::fromUtf8(kBoardIdRequired).arg(QStringLiteral("KX7-\\d{6}")));
    Click("start");
    SlotTile* tile = window_->Tiles().at(0);

    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "phase"), TileText(kSlotNeedsBoardIdText), kHangGuardMs);
    Scan(tile, QStringLiteral("KX7-12345"));
    const QLineEdit* scan = ScanField(tile);
    QCOMPARE(scan->text(), QStringLiteral("KX7-12345"));
    QCOMPARE(scan->selectedText(), scan->text());
    QVERIFY2(Label(tile, "warning").contains(QStringLiteral("does not match the pattern")),
             qPrintable(Label(tile, "warning")));
    QCOMPARE(Label(tile, "boardIdShown"), QString());
    QCOMPARE(board.BytesReceived(), std::size_t{0});

    // The next scan replaces the refused one.
    Scan(tile, QStringLiteral("KX7-123456"));
    QCOMPARE(Label(tile, "warning"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(Label(tile, "result"), QStringLiteral("PASS"), kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(RecordLines(Path("line3.csv")).size(), 2, kHangGuardMs);
    QCOMPARE(Names(RecordLines(Path("line3.csv")).at(1)).at(1), QStringLiteral("KX7-123456"));
}

// Two images into each board: the first, then after its update the second.
// A board whose second image fails is one FAIL, its tile naming the image
// that failed and the one written; a board that gets both is one PASS.
void StationWindowTest::eachBoardGetsBothImagesAndCountsOnce() {
    WriteImage("dsp.k7d", 200);
    WriteImage("fpga.k7f", 1500);
    const int firstBlocks = PrepareImageFile(Path("dsp.k7d").toStdString()).blockCount;
    QVERIFY(firstBlocks < PrepareImageFile(Path("fpga.k7f").toStdString()).blockCount);
    DeviceSimulator& failing =
        NewBoard({.stallAtBlock = firstBlocks + 1, .updateTime = std::chrono::milliseconds(100)});
    DeviceSimulator& good = NewBoard({.updateTime = std::chrono::milliseconds(100)});
    MakeWindow();
    TypeSlot(Path("slot0"));
    TypeSlot(Path("slot1"));
    ChooseImage("dsp.k7d");
    ChooseImage("fpga.k7f");
    Settle()->setValue(0.3);  // longer than the boards update themselves
    files_.record = Path("record.csv");
    Click("chooseRecord");
    PutIn(Path("slot0"), failing);
    PutIn(Path("slot1"), good);
    Click("start");
    QVERIFY(window_->Running());
    const std::vector<SlotTile*>& tiles = window_->Tiles();

    QTRY_COMPARE_WITH_TIMEOUT(Label(tiles[0], "result"), QStringLiteral("FAIL"), kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(Label(tiles[1], "result"), QStringLiteral("PASS"), kHangGuardMs);

    QCOMPARE(Label(tiles[0], "imageStep"),
             QStringLiteral("イメージ 2/2 失敗 / image 2 of 2 failed: fpga.k7f\n"
                            "書き込み済み / written: 1 (dsp.k7d)"));
    QVERIFY2(Label(tiles[0], "outcome").startsWith(QStringLiteral("no answer: ")),
             qPrintable(Label(tiles[0], "outcome")));
    QCOMPARE(Label(tiles[1], "imageStep"), QString::fromUtf8(kAllImagesWritten).arg(2));
    QCOMPARE(Label(tiles[0], "counts"), QStringLiteral("PASS 0   FAIL 1"));
    QCOMPARE(Label(tiles[1], "counts"), QStringLiteral("PASS 1   FAIL 0"));
    QVERIFY2(Label(window_.get(), "totals").contains(QStringLiteral("PASS 1   FAIL 1")),
             qPrintable(Label(window_.get(), "totals")));
    QCOMPARE(failing.ImagesHeld().size(), std::size_t{1});
    QCOMPARE(good.ImagesHeld().size(), std::size_t{2});
    // Four rows: an attempt for each image each board reached.
    QTRY_COMPARE_WITH_TIMEOUT(RecordLines(Path("record.csv")).size(), 5, kHangGuardMs);
}
#endif

int main(int argc, char** argv) {
    CKXB710WriterApp app(argc, argv);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    StationWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "station_window_test.moc"
