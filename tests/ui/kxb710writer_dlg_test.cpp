// The main dialog driven headless: the port checks, both write commands
// against the simulated device on a pseudo-terminal, the guard rails of a run,
// modal windows opened while a run goes on, and the About command. The
// prompts of a run are answered by a fake. Where no simulated device can run
// in this process (Windows), the cases that need one are left out.
#include "kxb710writer_dlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "about_dlg.h"
#include "decimal_comma_locale.h"
#ifdef KXB_IN_PROCESS_DEVICE
#include "device_simulator.h"
#endif
#include "dialog_prompts.h"
#include "firmware_image.h"
#include "kxb710writer_app.h"
#include "kxb_version.h"
#include "messages.h"
#include "resource.h"
#include "serial_port.h"
#include "short_timings.h"
#include "shown_texts.h"

namespace {

struct Message {
    QString caption;
    QString text;
};

// Answers the dialog's modal windows and records what they showed.
class FakePrompts : public DialogPrompts {
  public:
    // A test sets these hooks to act in the middle of a run: choose runs while the dialog waits
    // for a file name, whileAsking while it waits for the answer about stopping. Both are called
    // on the dialog's own stack, so whatever they do happens before the dialog gets its answer.
    std::function<QString()> choose = [] { return QString(); };  // empty: cancel
    bool stopAnswer = true;
    std::function<void()> whileAsking = [] {};  // the user thinks it over

    // One entry per call, so a second run started by mistake shows up here as a second label.
    QStringList kindsOffered;  // filter labels
    // A copy, because the reference given to ChooseOpenFile need not outlive that call. It stays
    // empty until a run gets as far as asking for a file.
    std::optional<ImageFileKind> lastKind;
    std::vector<Message> messages;
    int questions = 0;

    // The kind is recorded before choose runs. A hook that sets off another command from inside
    // choose therefore leaves the labels in the order in which the file dialogs were asked for.
    QString ChooseOpenFile(QWidget*, const ImageFileKind& kind) override {
        kindsOffered << QString::fromUtf8(kind.filterLabel);
        lastKind = kind;
        return choose();
    }
    void Warn(QWidget*, const QString& caption, const QString& text) override {
        messages.push_back({caption, text});
    }
    // The count goes up before the hook runs, and stopAnswer is read after it. A hook may thus
    // spin the event loop until the run has ended, and the answer still arrives afterwards, like
    // that of a user who took a long time.
    bool Ask(QWidget*, const QString&, const QString&) override {
        ++questions;
        whileAsking();
        return stopAnswer;
    }
};

// The timings init gives to the dialog. A test that needs a tighter bound copies them, sets
// ackTimeoutMs and calls MakeDialog again, as the modal window and destruction tests do with 200
// ms.
const LoaderTimings kShortTimings = ShortLoaderTimings(1000, 2000, 100);

// Longest wait for a run against the simulator, far beyond its real length.
constexpr int kRunLimitMs = 10000;

// Finds open ports by trying to set a write timeout on them: a return of 1 is taken as "not open",
// and anything else as an open port. Ports are numbered from 1, so the last one tried is
// kComPortCount itself.
bool AnyPortOpen() {
    for (int port = 1; port <= kComPortCount; ++port) {
        if (ComSetWriteTimeout(port) != 1) return true;
    }
    return false;
}

#ifdef KXB_IN_PROCESS_DEVICE
// A missing file and an empty one both give an empty string, so a check against this result proves
// that the file exists only when the expected text is not empty.
QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The first argument of every signal the spy caught, as text.
QStringList FirstArguments(const QSignalSpy& spy) {
    // The signal must have at least one argument. Numbers turn into their decimal text, so a
    // progress bar going to 50 and then 100 gives "50", "100".
    QStringList texts;
    for (const QList<QVariant>& signal : spy) texts << signal.at(0).toString();
    return texts;
}

// True when every entry of `expected` starts one of `seen`, in this order.
bool SeenInOrder(const QStringList& seen, const QStringList& expected) {
    // Walks `seen` once, and one text can satisfy at most one expected entry; texts in between are
    // skipped. The prefix match makes this matter: "Write:100.0%" also starts the "Finishing"
    // text. With "Write:100.0%" and "Write:100.0%  Finishing: " expected in a row, a lone
    // Finishing text meets the first entry and leaves next one short of the end, so the result is
    // false.
    qsizetype next = 0;
    for (const QString& text : seen) {
        if (next < expected.size() && text.startsWith(expected[next])) ++next;
    }
    return next == expected.size();
}
#endif

// The text of the box a message shows, without the line added below it.
QString BoxText(const Message& message) {
    return QString::fromStdString(SplitForMessageBox(message.text.toStdString()).text);
}

enum class CloseTrigger { CloseBox, Escape, CloseButton };
enum class ModalWindow { StopQuestion, AboutBox };

}  // namespace

// The enums are used as test data columns, so Qt's meta-type system has to know them. The macro
// specializes a Qt template, which is why it stands outside the unnamed namespace and ahead of the
// first addColumn or QFETCH.
Q_DECLARE_METATYPE(CloseTrigger)
Q_DECLARE_METATYPE(ModalWindow)

class KXB710WriterDlgTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs init before and cleanup after each test function, and around each row of one
    // that has data. A row therefore starts with a new folder, new prompts and a new dialog, and
    // inherits no port or device from the row before.
    void init();
    void cleanup();

    void initialState();
    void portBoxOffersThePortsPresent();
    void enterInABoxPressesClose_data();
    void enterInABoxPressesClose();
    void portTextRejected_data();
    void portTextRejected();
    void shownTexts_data();
    void shownTexts();
#ifdef KXB_IN_PROCESS_DEVICE
    void endingBeforeTheDevice_data();
    void endingBeforeTheDevice();
    void deviceEnding_data();
    void deviceEnding();
    void fileDialogTexts_data();
    void fileDialogTexts();
    void fullRun_data();
    void fullRun();
    void closeDuringRun_data();
    void closeDuringRun();
    void modalWindowDuringRun_data();
    void modalWindowDuringRun();
    void destroyedDuringRun_data();
    void destroyedDuringRun();
#endif
    void aboutCommand();
    void stationCommand();

  private:
    void MakeDialog(const LoaderTimings& timings);
#ifdef KXB_IN_PROCESS_DEVICE
    void StartDevice(SimOptions options = {});
#endif
    // An image file of `lines` lines counting up from 00, under the scratch
    // folder; returns its absolute path.
    QString WriteImage(const QString& name, int lines);
    void ClickWriteDsp() { QTest::mouseClick(Button("buttonWriteDsp"), Qt::LeftButton); }
    // True once the run has ended, false when it is still going after the limit.
    bool WaitForRunEnd() {
        // qWaitFor handles events while it waits, which lets the dialog's updates and its ending
        // through. The spy is not cleared during a test, so a second call after the end returns
        // true at once; that is what lets a modal hook and the test body both wait for the same
        // run.
        return QTest::qWaitFor([this] { return !finished_->isEmpty(); }, kRunLimitMs);
    }
    // Call it after WaitForRunEnd has returned true: constFirst needs a caught signal. It reads
    // the first ending since MakeDialog set up the spy.
    WriteOutcome Outcome() const { return finished_->constFirst().at(0).value<WriteOutcome>(); }
    // Keeps a modal window open past the acknowledgement bound and then until
    // the run has ended; false when the run did not end meanwhile.
    bool HoldOpenUntilRunEnds() {
        // 500 ms is two and a half times the 200 ms acknowledgement bound that
        // modalWindowDuringRun sets. If the modal loop held up the run, a block would time out
        // within this wait and the outcome would not be Completed.
        QTest::qWait(500);
        return WaitForRunEnd();
    }
    // Opens the About box as the user does; `whileOpen` runs inside its modal
    // loop, then the box is closed.
    void WithAboutBox(const std::function<void(CAboutDlg&)>& whileOpen);
    // Looks up by object name and gives null for an unknown one. The callers use the result
    // directly, so a control renamed in the dialog must be renamed here as well.
    QPushButton* Button(const char* name) const { return dlg_->findChild<QPushButton*>(name); }
    QLineEdit* Edit(const char* name) const { return dlg_->findChild<QLineEdit*>(name); }
    QProgressBar* Progress() const { return dlg_->findChild<QProgressBar*>("progress"); }
    bool WriteButtonsEnabled() const {
        return Button("buttonWriteDsp")->isEnabled() && Button("buttonWriteFpga")->isEnabled();
    }
    // The application title: the test executable's name.
    static QString Title() {
        return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    }

    // Members are destroyed in reverse order: the spy, the dialog, the device, then the prompts
    // and the folder. The dialog is built on prompts_ and may be talking to the device, so it has
    // to stay declared after both.
    QString previousDir_;
    std::unique_ptr<QTemporaryDir> scratch_;
    FakePrompts prompts_;
#ifdef KXB_IN_PROCESS_DEVICE
    std::unique_ptr<DeviceSimulator> device_;
#endif
    std::unique_ptr<CKXB710WriterDlg> dlg_;
    std::unique_ptr<QSignalSpy> finished_;  // writeFinished
};

// The scratch folder becomes the current directory before the dialog exists, since the run writes
// "log.txt" by its relative name. Assigning a new FakePrompts also drops the hooks of the previous
// row, which captured locals that are gone by now.
void KXB710WriterDlgTest::init() {
    previousDir_ = QDir::currentPath();
    scratch_ = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch_->isValid());
    QVERIFY(QDir::setCurrent(scratch_->path()));
    prompts_ = FakePrompts();
    MakeDialog(kShortTimings);
}

// The order matters. The dialog goes while the device is still there, because its destruction may
// have to stop a run first. ComCloseAll then keeps an open port from leaking into the next row.
// The current directory is moved out of the scratch folder before that folder is removed, as some
// platforms refuse to delete the directory a process stands in.
void KXB710WriterDlgTest::cleanup() {
    finished_.reset();
    dlg_.reset();
#ifdef KXB_IN_PROCESS_DEVICE
    device_.reset();
#endif
    ComCloseAll();
    QDir::setCurrent(previousDir_);
    scratch_.reset();
}

// The spy is dropped first because it watches the old dialog, and made again last, so it counts
// endings of the new one alone. A test that calls this must do so before StartDevice and before
// taking any control, as the port text and the widgets belong to the dialog being replaced.
void KXB710WriterDlgTest::MakeDialog(const LoaderTimings& timings) {
    finished_.reset();
    dlg_ = std::make_unique<CKXB710WriterDlg>(prompts_, timings);
    finished_ = std::make_unique<QSignalSpy>(dlg_.get(), &CKXB710WriterDlg::writeFinished);
}

#ifdef KXB_IN_PROCESS_DEVICE
// The port box is given the pseudo-terminal's path in place of a number, so a run started from the
// dialog reaches the simulator. The options are fixed when the simulator is built and must be
// complete before this call.
void KXB710WriterDlgTest::StartDevice(SimOptions options) {
    device_ = std::make_unique<DeviceSimulator>(options);
    std::string error;
    QVERIFY2(device_->Open(&error), error.c_str());
    device_->Start();
    Edit("editPort")->setText(QString::fromStdString(device_->SlavePath()));
}
#endif

QString KXB710WriterDlgTest::WriteImage(const QString& name, int lines) {
    const QString path = QDir(scratch_->path()).absoluteFilePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return {};
    for (int line = 0; line < lines; ++line) file.write(QByteArray::number(line & 0xFF, 16) + '\n');
    return path;
}

void KXB710WriterDlgTest::WithAboutBox(const std::function<void(CAboutDlg&)>& whileOpen) {
    // Queued before the box is opened, because the opening call does not return until the box
    // closes; the timer fires inside the box's own event loop. accept() is what ends that loop. If
    // no About box came up, whileOpen does not run and the values the caller wanted from it keep
    // their initial state, which its checks then catch.
    QTimer::singleShot(0, this, [&] {
        if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            whileOpen(*about);
            about->accept();
        }
    });
#ifdef Q_OS_WIN
    QVERIFY(dlg_->OnSysCommand(IDM_ABOUTBOX));
#else
    // A shortcut reaches the dialog only while its window is active, so callers show the dialog
    // and wait for it to become active first.
    QTest::keyClick(dlg_.get(), Qt::Key_A, Qt::AltModifier);
#endif
}

void KXB710WriterDlgTest::initialState() {
    dlg_->show();
    // QApplication::focusWidget gives null until a window of the application is active, so the
    // focus check below needs this wait.
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));

    QCOMPARE(Edit("editPort")->text(), QStringLiteral("1"));
    QCOMPARE(Edit("editStatus")->text(), QString());
    QCOMPARE(Progress()->minimum(), 0);
    QCOMPARE(Progress()->maximum(), 100);
    QCOMPARE(Progress()->value(), 0);
    QCOMPARE(QApplication::focusWidget(), Button("buttonClose"));
    QVERIFY(Button("buttonClose")->isDefault());
    QCOMPARE(dlg_->windowTitle(), QStringLiteral("KXB710Writer"));
    // The mask joins the minimize and the maximize hint, so this holds only when neither button is
    // there.
    QVERIFY(!(dlg_->windowFlags() & Qt::WindowMinMaxButtonsHint));
    QVERIFY(!dlg_->windowIcon().isNull());
}

// The box keeps its template (its size, "1"); typing offers the ports present
// when the box is entered, one plugged in after the dialog opened among them,
// and the tool tip says what a number stands for here.
void KXB710WriterDlgTest::portBoxOffersThePortsPresent() {
    const auto listed = [](const char* path) {
        SerialPortInfo port;
        port.path = path;
        return port;
    };
    std::vector<SerialPortInfo> present = {listed("/dev/ttyUSB0"), listed("/dev/ttyUSB1"),
                                           listed("/dev/ttyS0")};
    finished_.reset();
    dlg_ = std::make_unique<CKXB710WriterDlg>(prompts_, kShortTimings, [&] { return present; });
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    present.push_back(listed("/dev/ttyACM0"));
    QLineEdit* port = Edit("editPort");
    QCOMPARE(port->text(), QStringLiteral("1"));
    port->setFocus();
    QVERIFY(port->completer() != nullptr);

    const auto offered = [port](const QString& typed) {
        port->clear();
        QTest::keyClicks(port, typed);
        QStringList completions;
        QCompleter* completer = port->completer();
        for (int row = 0; completer->setCurrentRow(row); ++row) {
            completions << completer->currentCompletion();
        }
        return completions;
    };
    QCOMPARE(offered(QStringLiteral("/dev/ttyU")),
             QStringList({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")}));
    QCOMPARE(offered(QStringLiteral("/dev/ttyA")), QStringList{QStringLiteral("/dev/ttyACM0")});
    QCOMPARE(offered(QStringLiteral("/dev/ttyX")), QStringList());

    const QString tip = port->toolTip();
    QVERIFY2(tip.contains(QString::fromStdString(PortNumberMeaning())), qPrintable(tip));
#ifndef Q_OS_WIN
    QVERIFY2(tip.contains(QStringLiteral("1 is /dev/ttyS0, 33 is /dev/ttyUSB0")), qPrintable(tip));
#endif
    QVERIFY(prompts_.messages.empty());
}

void KXB710WriterDlgTest::enterInABoxPressesClose_data() {
    QTest::addColumn<QString>("box");
    QTest::newRow("port box") << "editPort";
    QTest::newRow("status box") << "editStatus";
}

void KXB710WriterDlgTest::enterInABoxPressesClose() {
    QFETCH(QString, box);
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    QLineEdit* edit = Edit(box.toUtf8().constData());
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("3"));
    QTest::keyClick(edit, Qt::Key_Return);

    // Return in a line edit passes on to the dialog's default button. The Accepted result shows
    // that Close was pressed rather than the dialog rejected, and the empty message list that no
    // write was tried.
    QVERIFY(!dlg_->isVisible());
    QCOMPARE(dlg_->result(), int(QDialog::Accepted));
    QVERIFY(prompts_.messages.empty());
}

void KXB710WriterDlgTest::portTextRejected_data() {
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("message");
    const auto zero = [](const char* text) {
        return QString::fromStdString(PortNumberZeroMessage(text));
    };
    QTest::newRow("letters") << "abc" << zero("abc");
    QTest::newRow("zero") << "0" << zero("0");
    QTest::newRow("empty") << "" << zero("");
    // One box: the familiar text first, the reason and what to try below it.
    QTest::newRow("beyond the last port")
        << "300"
        << QString::fromStdString(PortOpenFailedMessage("port 300 is not between 1 and 256"));
    QTest::newRow("negative") << "-2"
                              << QString::fromStdString(
                                     PortOpenFailedMessage("port -2 is not between 1 and 256"));
}

void KXB710WriterDlgTest::portTextRejected() {
    QFETCH(QString, portText);
    QFETCH(QString, message);
    Edit("editPort")->setText(portText);
    ClickWriteDsp();
    QVERIFY(WaitForRunEnd());

    QCOMPARE(prompts_.messages.size(), std::size_t(1));
    QCOMPARE(prompts_.messages[0].text, message);
    QCOMPARE(prompts_.messages[0].caption, Title());
    // A bad port ends the run before anything else happens: no file dialog and no "log.txt". In
    // endingBeforeTheDevice, where the port is good, the log already exists when the user cancels.
    QVERIFY(prompts_.kindsOffered.isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("log.txt")));
    QVERIFY(!AnyPortOpen());
    QVERIFY(WriteButtonsEnabled());
}

// Each message box's text word for word as the user reads it. Below each of
// the oldest texts this writer adds a line that says what went wrong and what
// to do: the box's informative text.
void KXB710WriterDlgTest::shownTexts_data() {
    QTest::addColumn<QString>("portText");  // empty: the simulated device
    QTest::addColumn<int>("imageLines");    // -1: no such file
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("lineAdded");
    QTest::newRow("port number 0")
        << "0" << 0 << false << QByteArray(shown::kPortNumberZero) << true;
    QTest::newRow("port cannot be opened")
        << "300" << 0 << false << QByteArray(shown::kPortOpenFailed) << true;
#ifdef KXB_IN_PROCESS_DEVICE
    QTest::newRow("no file") << "" << -1 << false << QByteArray(shown::kFileMissing) << true;
    QTest::newRow("flash overflow")
        << "" << int(kFlashLimit) + 1 << false << QByteArray(shown::kFlashOverflow) << true;
    QTest::newRow("no connect") << "" << 300 << true << QByteArray(shown::kNoConnect) << true;
    QTest::newRow("completion") << "" << 300 << false
                                << QByteArray(shown::kCompletion).replace("\r\n", "\n") << false;
#endif
}

void KXB710WriterDlgTest::shownTexts() {
    QFETCH(QString, portText);
    QFETCH(int, imageLines);
    QFETCH(bool, silent);
    QFETCH(QByteArray, expected);
    QFETCH(bool, lineAdded);
#ifdef KXB_IN_PROCESS_DEVICE
    SimOptions options;
    options.silent = silent;
    if (portText.isEmpty()) StartDevice(options);
#else
    Q_UNUSED(silent);
#endif
    if (!portText.isEmpty()) Edit("editPort")->setText(portText);
    const QString image = imageLines < 0 ? QDir(scratch_->path()).absoluteFilePath("none.k7d")
                                         : WriteImage(QStringLiteral("fw.k7d"), imageLines);
    prompts_.choose = [&] { return image; };
    ClickWriteDsp();
    QVERIFY(WaitForRunEnd());

    QCOMPARE(prompts_.messages.size(), std::size_t(1));
    const std::unique_ptr<QMessageBox> box =
        MakeWarningBox(dlg_.get(), prompts_.messages[0].caption, prompts_.messages[0].text);
    QCOMPARE(box->text().toUtf8(), expected);
    const QString added = box->informativeText();
    QCOMPARE(!added.isEmpty(), lineAdded);
    QVERIFY2(!added.contains('\n') && !added.contains('\r'), qPrintable(added));
}

#ifdef KXB_IN_PROCESS_DEVICE
void KXB710WriterDlgTest::endingBeforeTheDevice_data() {
    QTest::addColumn<QString>("imageName");  // empty: the user cancels
    QTest::addColumn<int>("imageLines");     // -1: the file is not there
    QTest::addColumn<QString>("message");    // empty: none
    QTest::newRow("cancelled") << "" << -1 << "";
    QTest::newRow("missing file") << "images/missing.k7d" << -1
                                  << QString::fromUtf8(kMessageFileMissing);
    QTest::newRow("flash overflow")
        << "images/big.k7d" << int(kFlashLimit) + 1 << QString::fromUtf8(kMessageFlashOverflow);
    QTest::newRow("empty file") << "images/empty.k7d" << 0 << QString::fromUtf8(kMessageImageEmpty);
}

void KXB710WriterDlgTest::endingBeforeTheDevice() {
    QFETCH(QString, imageName);
    QFETCH(int, imageLines);
    QFETCH(QString, message);
    StartDevice();
    const QString startDir = QDir::currentPath();
    QString image;
    if (!imageName.isEmpty()) {
        image = QDir(scratch_->path()).absoluteFilePath(imageName);
        QVERIFY(QDir().mkpath(QFileInfo(image).absolutePath()));
        if (imageLines >= 0) QVERIFY(!WriteImage(imageName, imageLines).isEmpty());
    }
    prompts_.choose = [&] { return image; };
    ClickWriteDsp();
    QVERIFY(WaitForRunEnd());

    QCOMPARE(prompts_.messages.size(), std::size_t(message.isEmpty() ? 0 : 1));
    if (!message.isEmpty()) QCOMPARE(BoxText(prompts_.messages[0]), message);
    QCOMPARE(ReadText(startDir + QStringLiteral("/log.txt")), QStringLiteral("org,cmp,res\n"));
    QVERIFY(!AnyPortOpen());
    QCOMPARE(device_->BytesReceived(), std::size_t(0));
    // The current directory follows the chosen file, and "log.txt" with it.
    const QString expectedDir = image.isEmpty() ? startDir : QFileInfo(image).absolutePath();
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(),
             QFileInfo(expectedDir).canonicalFilePath());
}

void KXB710WriterDlgTest::deviceEnding_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("hangUpAfterBlock");
    QTest::addColumn<QString>("message");
    QTest::newRow("silent device") << true << 0 << QString::fromUtf8(kMessageNoConnect);
    QTest::newRow("line lost") << false << 1 << QString::fromUtf8(kMessageLineLost);
}

void KXB710WriterDlgTest::deviceEnding() {
    QFETCH(bool, silent);
    QFETCH(int, hangUpAfterBlock);
    QFETCH(QString, message);
    SimOptions options;
    options.silent = silent;
    options.hangUpAfterBlock = hangUpAfterBlock;
    StartDevice(options);
    const QString image = WriteImage(QStringLiteral("fw.k7d"), 1000);
    prompts_.choose = [&] { return image; };
    ClickWriteDsp();
    QVERIFY(WaitForRunEnd());

    QCOMPARE(prompts_.messages.size(), std::size_t(1));
    QCOMPARE(BoxText(prompts_.messages[0]), message);
    QVERIFY(!AnyPortOpen());
    QVERIFY(WriteButtonsEnabled());
}

void KXB710WriterDlgTest::fileDialogTexts_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("defaultExtension");
    QTest::addColumn<QString>("initialName");
    QTest::addColumn<QString>("filterLabel");
    QTest::addColumn<QString>("filterPattern");
    QTest::newRow("Write DSP") << "buttonWriteDsp"
                               << "k7d"
                               << "*.k7d"
                               << "DSP(*.k7d)"
                               << "*.k7d";
    QTest::newRow("Write FPGA") << "buttonWriteFpga"
                                << "k7f"
                                << "*.k7f"
                                << "FPGA(*.k7f)"
                                << "*.k7f";
}

// What each button asks the file dialog for, and what the real dialog makes
// of it.
void KXB710WriterDlgTest::fileDialogTexts() {
    QFETCH(QString, button);
    QFETCH(QString, defaultExtension);
    QFETCH(QString, initialName);
    QFETCH(QString, filterLabel);
    QFETCH(QString, filterPattern);
    StartDevice();
    QTest::mouseClick(Button(button.toUtf8().constData()), Qt::LeftButton);
    // The default choose returns an empty name, so the run ends as cancelled; that is enough to
    // get the kind recorded.
    QVERIFY(WaitForRunEnd());

    QVERIFY(prompts_.lastKind.has_value());
    const ImageFileKind& kind = *prompts_.lastKind;
    QCOMPARE(QString::fromUtf8(kind.defaultExtension), defaultExtension);
    QCOMPARE(QString::fromUtf8(kind.initialName), initialName);
    QCOMPARE(QString::fromUtf8(kind.filterLabel), filterLabel);
    QCOMPARE(QString::fromUtf8(kind.filterPattern), filterPattern);

    const std::unique_ptr<QFileDialog> fileDialog = MakeImageFileDialog(dlg_.get(), kind);
    QCOMPARE(fileDialog->acceptMode(), QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist, so a missing file gets past the file dialog and
    // has to be reported by the run itself.
    QCOMPARE(fileDialog->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(fileDialog->defaultSuffix(), defaultExtension);
    // The filter string is the label followed by the pattern in parentheses, here "DSP(*.k7d)
    // (*.k7d)". The type box leaves out the last parentheses and shows "DSP(*.k7d)".
    QCOMPARE(fileDialog->nameFilters(), QStringList{filterLabel + " (" + filterPattern + ")"});
    // This name and "fileNameEdit" belong to the widgets of Qt's own file dialog. They are checked
    // for null because a platform's native dialog has no such children.
    const auto* typeBox = fileDialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(typeBox != nullptr);
    QCOMPARE(typeBox->currentText(), filterLabel);
    const auto* nameBox = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(nameBox != nullptr);
    QCOMPARE(nameBox->text(), initialName);
}

void KXB710WriterDlgTest::fullRun_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("filterLabel");
    // A "log.txt" that cannot be written costs the trace, not the write.
    QTest::addColumn<bool>("traceLogBlocked");
    // The dialog takes the environment's locale; its numbers keep their point.
    QTest::addColumn<bool>("decimalComma");
    QTest::newRow("Write DSP") << "buttonWriteDsp"
                               << "DSP(*.k7d)" << false << false;
    QTest::newRow("Write FPGA") << "buttonWriteFpga"
                                << "FPGA(*.k7f)" << false << false;
    QTest::newRow("log.txt cannot be written") << "buttonWriteDsp"
                                               << "DSP(*.k7d)" << true << false;
    QTest::newRow("decimal-comma locale") << "buttonWriteDsp"
                                          << "DSP(*.k7d)" << false << true;
}

void KXB710WriterDlgTest::fullRun() {
    QFETCH(QString, button);
    QFETCH(QString, filterLabel);
    QFETCH(bool, traceLogBlocked);
    QFETCH(bool, decimalComma);
    if (decimalComma && !DecimalCommaLocaleAvailable()) QSKIP(kNoDecimalCommaLocale);
    // An optional, so just the decimal-comma row makes the object. It then lives to the end of the
    // function, through the run and the checks of its texts, and also goes when a check returns
    // early.
    std::optional<DecimalCommaNumbers> germanNumbers;
    if (decimalComma) germanNumbers.emplace();
    // A folder in its place refuses the file even to root, whom a folder
    // without write access would not stop.
    if (traceLogBlocked) QVERIFY(QDir().mkdir(QStringLiteral("log.txt")));
    StartDevice();
    const QString image = WriteImage(QStringLiteral("fw.img"), 300);  // two blocks once padded
    // Starts as true so that the check below fails if choose is never reached. The hook joins the
    // two buttons with "or", so the value turns false only when both are disabled;
    // WriteButtonsEnabled would already be false with one of them off.
    bool writeButtonsEnabledDuringRun = true;
    prompts_.choose = [&] {
        writeButtonsEnabledDuringRun =
            Button("buttonWriteDsp")->isEnabled() || Button("buttonWriteFpga")->isEnabled();
        // A second command while the run lasts must not start an attempt.
        dlg_->OnBnClickedWriteFpga();
        return image;
    };
    // Both spies must be in place before the click, or the first texts and values of the run would
    // be missed.
    QSignalSpy statusTexts(Edit("editStatus"), &QLineEdit::textChanged);
    QSignalSpy barValues(Progress(), &QProgressBar::valueChanged);
    QTest::mouseClick(Button(button.toUtf8().constData()), Qt::LeftButton);
    QVERIFY(WaitForRunEnd());

    QVERIFY(!writeButtonsEnabledDuringRun);
    QVERIFY(WriteButtonsEnabled());
    QCOMPARE(Outcome(), WriteOutcome::Completed);
    QCOMPARE(prompts_.kindsOffered, QStringList{filterLabel});
    // Warnings come as message boxes of their own, before the ending's.
    const std::size_t warnings = traceLogBlocked ? 1 : 0;
    QCOMPARE(prompts_.messages.size(), warnings + 1);
    if (traceLogBlocked) {
        // Opening a folder for writing fails with EISDIR, so the warning has to carry that system
        // text.
        QCOMPARE(prompts_.messages[0].text,
                 QString::fromUtf8(TraceLogWarning(std::strerror(EISDIR))));
        QCOMPARE(prompts_.messages[0].caption, Title());
    }
    QCOMPARE(prompts_.messages[warnings].text, QString::fromUtf8(kMessageCompletion));
    QCOMPARE(prompts_.messages[warnings].caption, Title());
    QCOMPARE(Progress()->value(), 100);
    QCOMPARE(Edit("editStatus")->text(), QStringLiteral("Write:100.0%"));
    QVERIFY(!AnyPortOpen());

    const QStringList seen = FirstArguments(statusTexts);
    QVERIFY2(SeenInOrder(seen, {"Erase", "Write: 50.0%", "Write:100.0%",
                                "Write:100.0%  Finishing: ", "Write:100.0%"}),
             qPrintable(seen.join(QStringLiteral(" | "))));
    // The bar signals changes of value only, so the initial 0 leaves no entry. Two blocks give 1
    // of 2 and 2 of 2: exactly 50 and 100.
    QCOMPARE(FirstArguments(barValues), (QStringList{"50", "100"}));

    // The dialog can report its end before the simulator has closed the session, hence a wait of
    // its own. The result is empty when the session does not end in time.
    const auto record = device_->WaitForSessionEnd(std::chrono::seconds(5));
    QVERIFY(record.has_value());
    // The expected content is built again from the same file: read, then padded in place, since
    // the device receives the padded image and not the bare 300 lines.
    FirmwareImage padded;
    std::FILE* file = std::fopen(QFile::encodeName(image).constData(), "r");
    QVERIFY(file != nullptr);
    QVERIFY(ReadImageFile(file, padded).complete);
    QVERIFY(PadImage(padded).has_value());
    QVERIFY(record->Matches(padded));
}

void KXB710WriterDlgTest::closeDuringRun_data() {
    QTest::addColumn<CloseTrigger>("trigger");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("result");  // -1: the dialog stays open
    // A device that never acknowledges keeps the stopped runs going until
    // the stop ends them.
    QTest::newRow("close box, stop")
        << CloseTrigger::CloseBox << true << QString::fromUtf8(kMessageStopped)
        << int(QDialog::Rejected);
    QTest::newRow("Close button, stop")
        << CloseTrigger::CloseButton << true << QString::fromUtf8(kMessageStopped)
        << int(QDialog::Accepted);
    QTest::newRow("Escape, keep writing")
        << CloseTrigger::Escape << false << QString::fromUtf8(kMessageCompletion) << -1;
}

void KXB710WriterDlgTest::closeDuringRun() {
    QFETCH(CloseTrigger, trigger);
    QFETCH(bool, stop);
    QFETCH(QString, message);
    QFETCH(int, result);
    SimOptions options;
    // 1 stalls the device at the first block and 0 leaves it running to the end, as the row that
    // keeps writing must reach its completion message.
    options.stallAtBlock = stop ? 1 : 0;
    StartDevice(options);
    const QString image = WriteImage(QStringLiteral("fw.k7d"), 1000);
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));

    // Fires once the file is chosen, while the run goes on.
    QTimer closer;
    closer.setSingleShot(true);
    connect(&closer, &QTimer::timeout, this, [&] {
        switch (trigger) {
            case CloseTrigger::CloseBox:
                dlg_->close();
                break;
            case CloseTrigger::Escape:
                QTest::keyClick(dlg_.get(), Qt::Key_Escape);
                break;
            case CloseTrigger::CloseButton:
                Button("buttonClose")->click();
                break;
        }
    });
    prompts_.stopAnswer = stop;
    prompts_.choose = [&] {
        // The closing is queued, not done here: inside choose the dialog does not have its file
        // yet. The timer fires after the name has been returned.
        closer.start(0);
        return image;
    };
    ClickWriteDsp();
    QVERIFY(WaitForRunEnd());

    QCOMPARE(Outcome(), stop ? WriteOutcome::Stopped : WriteOutcome::Completed);
    QCOMPARE(prompts_.questions, 1);
    QCOMPARE(prompts_.messages.size(), std::size_t(1));
    QCOMPARE(prompts_.messages[0].text, message);
    QVERIFY(!AnyPortOpen());
    // Checked straight after the run's end, without another wait: a dialog told to stop must have
    // closed itself by then.
    QCOMPARE(dlg_->isVisible(), result == -1);
    if (result != -1) QCOMPARE(dlg_->result(), result);
    QVERIFY(WriteButtonsEnabled());
}

void KXB710WriterDlgTest::modalWindowDuringRun_data() {
    QTest::addColumn<ModalWindow>("window");
    QTest::addColumn<bool>("stop");  // the answer, once the run has ended
    QTest::newRow("stop question, no") << ModalWindow::StopQuestion << false;
    QTest::newRow("stop question, yes after the end") << ModalWindow::StopQuestion << true;
    QTest::newRow("About box") << ModalWindow::AboutBox << false;
}

// A modal window of the dialog's thread must not hold the run: the write
// goes on and ends while the window stays open, longer than a block's
// acknowledgement may take.
void KXB710WriterDlgTest::modalWindowDuringRun() {
    QFETCH(ModalWindow, window);
    QFETCH(bool, stop);
    LoaderTimings timings = kShortTimings;
    timings.ackTimeoutMs = 200;
    // Replaces the dialog made by init, and comes before StartDevice so that the device's path
    // lands in the new port box.
    MakeDialog(timings);
    StartDevice();
    const QString image = WriteImage(QStringLiteral("fw.k7d"), 300);
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));

    // Turns true only if the window really opened and the run ended while it was up; a window that
    // failed to open leaves it false.
    bool endedWhileOpen = false;
    QTimer opener;
    opener.setSingleShot(true);
    connect(&opener, &QTimer::timeout, this, [&] {
        if (window == ModalWindow::StopQuestion) {
            QTest::keyClick(dlg_.get(), Qt::Key_Escape);
        } else {
            WithAboutBox([&](CAboutDlg&) { endedWhileOpen = HoldOpenUntilRunEnds(); });
        }
    });
    prompts_.whileAsking = [&] { endedWhileOpen = HoldOpenUntilRunEnds(); };
    prompts_.stopAnswer = stop;
    prompts_.choose = [&] {
        opener.start(0);
        return image;
    };
    QSignalSpy statusTexts(Edit("editStatus"), &QLineEdit::textChanged);
    ClickWriteDsp();
    QVERIFY(WaitForRunEnd());

    QVERIFY(endedWhileOpen);
    QCOMPARE(Outcome(), WriteOutcome::Completed);
    QCOMPARE(prompts_.questions, window == ModalWindow::StopQuestion ? 1 : 0);
    QCOMPARE(prompts_.messages.size(), std::size_t(1));
    QCOMPARE(prompts_.messages[0].text, QString::fromUtf8(kMessageCompletion));
    const QStringList seen = FirstArguments(statusTexts);
    QVERIFY2(SeenInOrder(seen, {"Erase", "Write: 50.0%", "Write:100.0%"}),
             qPrintable(seen.join(QStringLiteral(" | "))));
    QCOMPARE(Progress()->value(), 100);
    QVERIFY(!AnyPortOpen());
    // Yes to a question that outlived the run just closes the dialog.
    QCOMPARE(dlg_->isVisible(), !stop);
    if (stop) QCOMPARE(dlg_->result(), int(QDialog::Rejected));
}

void KXB710WriterDlgTest::destroyedDuringRun_data() {
    QTest::addColumn<bool>("messageWaiting");
    QTest::newRow("loader waiting for the device") << false;
    QTest::newRow("ending's message waiting for the dialog") << true;
}

// Whatever the run is doing, the dialog does not go away before it: the run
// is stopped and its port closed, and its last message, which no window can
// show any more, does not hold it.
void KXB710WriterDlgTest::destroyedDuringRun() {
    QFETCH(bool, messageWaiting);
    LoaderTimings timings = kShortTimings;
    timings.ackTimeoutMs = 200;
    MakeDialog(timings);
    SimOptions options;
    options.stallAtBlock = 1;
    StartDevice(options);
    const QString image = WriteImage(QStringLiteral("fw.k7d"), 1000);
    prompts_.choose = [&] { return image; };
    ClickWriteDsp();
    // Handles events until the first "Write:" text shows, so the dialog is destroyed with erasing
    // over and a block waiting for an acknowledgement the stalled device does not give.
    QTRY_VERIFY(Edit("editStatus")->text().startsWith(QStringLiteral("Write:")));
    // Past the acknowledgement bound, without handling events: the run's
    // ending waits for this thread.
    if (messageWaiting) QThread::msleep(3 * timings.ackTimeoutMs);

    finished_.reset();
    dlg_.reset();

    // No wait comes between the destruction and this check, so the dialog's destructor must itself
    // have seen the run through to the closing of the port.
    QVERIFY(!AnyPortOpen());
    QVERIFY(prompts_.messages.empty());
    QCOMPARE(prompts_.questions, 0);
}

#endif

void KXB710WriterDlgTest::aboutCommand() {
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    // Copied out while the box is open, as its labels are not to be used once it has closed. If
    // the box does not open they stay empty and the comparisons fail.
    QString aboutTitle;
    QString versionText;
    WithAboutBox([&](CAboutDlg& about) {
        aboutTitle = about.windowTitle();
        versionText = about.findChild<QLabel*>("labelVersion")->text();
    });

    QCOMPARE(aboutTitle, QString::fromUtf8(shown::kAboutTitle));
    QCOMPARE(versionText, QString::fromUtf8(shown::kAboutVersionPrefix) + KXB_VERSION_TEXT);
#ifndef Q_OS_WIN
    QCOMPARE(dlg_->actions().constFirst()->text(), QString::fromUtf8(shown::kAboutMenuEntry));
#endif
    QVERIFY(dlg_->isVisible());
    // The platform's own commands (here: move) are left to the platform.
    QVERIFY(!dlg_->OnSysCommand(0xF010));
}

void KXB710WriterDlgTest::stationCommand() {
    int opened = 0;
    QVERIFY(dlg_->OnSysCommand(IDM_STATION));  // no opener yet: taken, nothing opens
    dlg_->SetStationOpener([&opened] { ++opened; });

    // On Windows the low four bits of a system command are for the system's own use, so the
    // handler has to ignore them when it compares the command. The count of 1 below also shows
    // that the call made before an opener was set opened nothing later.
    QVERIFY(dlg_->OnSysCommand(IDM_STATION | 0x0002));  // the platform's flag bits
    QCOMPARE(opened, 1);
#ifndef Q_OS_WIN
    // The order of the entries counts: About first, as aboutCommand relies on, and the station
    // second.
    QCOMPARE(dlg_->actions().size(), 2);
    QAction* entry = dlg_->actions().at(1);
    QCOMPARE(entry->text(), QString::fromUtf8(shown::kStationMenuEntry));
    entry->trigger();
    QCOMPARE(opened, 2);
#endif
}

// Written out because the tests run under the program's own application class, not the plain one
// QTEST_MAIN would create. It is built before the test object and destroyed after it, since
// widgets need a living application. The exit code is qExec's, 0 when nothing failed.
int main(int argc, char** argv) {
    CKXB710WriterApp app(argc, argv);
    KXB710WriterDlgTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "kxb710writer_dlg_test.moc"
