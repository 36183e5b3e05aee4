#include "kxb710writer_dlg.h"

#include <QAction>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <chrono>
#include <cstdio>
#include <utility>

#include "about_dlg.h"
#include "dialog_frame.h"
#include "messages.h"
#include "resource.h"
#include "station_texts.h"
#include "ui_main_dialog.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// IDS_ABOUTBOX
constexpr char kAboutCommandText[] = "バージョン情報 KXB710Writer(&A)...";

constexpr char kStopQuestion[] =
    "書き込み中です。中止しますか？\r\n"
    "A write is in progress. Stop it?";

// From the attempt's thread: `call` runs on the dialog's thread later.
template <typename Call>
void Post(QObject* dialog, Call&& call) {
    QMetaObject::invokeMethod(dialog, std::forward<Call>(call), Qt::QueuedConnection);
}

// From the attempt's thread: `call` runs on the dialog's thread, and the
// attempt goes on once it has returned.
template <typename Call>
void CallAndWait(QObject* dialog, Call&& call) {
    QMetaObject::invokeMethod(dialog, std::forward<Call>(call), Qt::BlockingQueuedConnection);
}

// Diagnostic lines go to standard output, where the windowed program
// normally has nobody reading them.
void PrintDiagnostic(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

CKXB710WriterDlg::CKXB710WriterDlg(DialogPrompts& prompts, const LoaderTimings& timings,
                                   PortLister listPorts, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::CKXB710WriterDlg>()),
      m_hIcon(LoadApplicationIcon()),
      m_prompts(prompts),
      m_listPorts(std::move(listPorts)),
      m_timings(timings) {
    UseJapaneseFontStandIns();
    m_ui->setupUi(this);
    UseDialogFrame(*this);
    connect(m_ui->buttonClose, &QPushButton::clicked, this, &CKXB710WriterDlg::accept);
    connect(m_ui->buttonWriteDsp, &QPushButton::clicked, this,
            &CKXB710WriterDlg::OnBnClickedWriteDsp);
    connect(m_ui->buttonWriteFpga, &QPushButton::clicked, this,
            &CKXB710WriterDlg::OnBnClickedWriteFpga);
    OnInitDialog();
}

// An attempt must not outlive its front: it is stopped, and what it still
// asks of this thread is answered (without windows) until it has ended.
CKXB710WriterDlg::~CKXB710WriterDlg() {
    m_closing = true;
    m_stopRequested = true;
    while (Running()) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CKXB710WriterDlg::DoDataExchange() {
    m_editStatus = m_ui->editStatus;
    m_editPort = m_ui->editPort;
    m_progress = m_ui->progress;
}

void CKXB710WriterDlg::OnInitDialog() {
    DoDataExchange();
    AddSystemCommands();
    setWindowIcon(m_hIcon);
    m_editPort->setText(QStringLiteral("1"));
    OfferPortsPresent();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // The focus goes to the first tab stop, Close, when the window shows.
}

#ifdef Q_OS_WIN
// The About and the station commands join the window's system menu, after a
// separator.
void CKXB710WriterDlg::AddSystemCommands() {
    HMENU systemMenu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE);
    if (systemMenu == nullptr) return;
    const std::wstring about = QString::fromUtf8(kAboutCommandText).toStdWString();
    const std::wstring station = QString::fromUtf8(kStationCommandText).toStdWString();
    AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
    AppendMenuW(systemMenu, MF_STRING, IDM_STATION, station.c_str());
}

bool CKXB710WriterDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_SYSCOMMAND && OnSysCommand(static_cast<unsigned>(msg->wParam))) {
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#else
// The window manager owns the system menu here, so its commands are in the
// dialog's context menu and on Alt+A and Alt+P instead.
void CKXB710WriterDlg::AddSystemCommands() {
    const auto addCommand = [this](const char* text, QKeySequence keys, unsigned command) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, [this, command] { OnSysCommand(command); });
        addAction(action);
    };
    addCommand(kAboutCommandText, QKeySequence(Qt::ALT | Qt::Key_A), IDM_ABOUTBOX);
    addCommand(kStationCommandText, QKeySequence(Qt::ALT | Qt::Key_P), IDM_STATION);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}
#endif

// The box keeps the template's size and text, which show a number; a device
// is typed, so the ports present are offered as one types, and the tool tip
// says what a number stands for on this system.
void CKXB710WriterDlg::OfferPortsPresent() {
    m_editPort->setToolTip(
        QStringLiteral("A port number or a device. A number stands for a device: %1. "
                       "Type a device's name to choose one of the ports present; "
                       "`kxb710 ports` lists them.")
            .arg(QString::fromStdString(PortNumberMeaning())));
    m_portsPresent = new QStringListModel(this);
    auto* completer = new QCompleter(m_portsPresent, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_editPort->setCompleter(completer);
    // Adapters come and go: the list is taken again each time the box is
    // entered.
    m_editPort->installEventFilter(this);
}

bool CKXB710WriterDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editPort && event->type() == QEvent::FocusIn) {
        QStringList names;
        for (const SerialPortInfo& port : m_listPorts()) {
            names << QString::fromStdString(TypedDeviceName(port.path));
        }
        m_portsPresent->setStringList(names);
    }
    return QDialog::eventFilter(watched, event);
}

bool CKXB710WriterDlg::OnSysCommand(unsigned nID) {
    switch (nID & 0xFFF0) {
        case IDM_ABOUTBOX: {
            CAboutDlg about(this);
            about.exec();
            return true;
        }
        case IDM_STATION:
            // The station opens its slots' ports, one of which a write here
            // may hold.
            if (m_openStation && !Running()) m_openStation();
            return true;
        default:
            return false;
    }
}

void CKXB710WriterDlg::SetStationOpener(std::function<void()> openStation) {
    m_openStation = std::move(openStation);
}

void CKXB710WriterDlg::OnBnClickedWriteDsp() { RunWrite(kDspImageKind); }

void CKXB710WriterDlg::OnBnClickedWriteFpga() { RunWrite(kFpgaImageKind); }

void CKXB710WriterDlg::RunWrite(const ImageFileKind& kind) {
    // The buttons are disabled during a run, but the slots can still be
    // called directly.
    if (Running()) return;
    m_stopRequested = false;
    m_closeResult.reset();
    m_focusBeforeRun = focusWidget();
    SetWriteButtonsEnabled(false);

    // The attempt runs off this thread because anything modal here (the stop
    // question, the About box, a window move on Windows) would otherwise hold
    // the loader, which sits below it on the stack, and leave the device
    // waiting in the middle of the write.
    m_worker = std::thread([this, portText = m_editPort->text().toStdString(), kind] {
        const WriteOutcome outcome = WriteFirmware(
            portText, [this, &kind] { return ChooseImageFile(kind); }, *this, m_timings);
        Post(this, [this, outcome] { EndRun(outcome); });
    });
}

void CKXB710WriterDlg::EndRun(WriteOutcome outcome) {
    m_worker.join();
    EndCountdown();
    SetWriteButtonsEnabled(true);
    if (m_focusBeforeRun) m_focusBeforeRun->setFocus();
    emit writeFinished(outcome);
    if (m_closeResult) done(*m_closeResult);
}

void CKXB710WriterDlg::SetWriteButtonsEnabled(bool enabled) {
    m_ui->buttonWriteDsp->setEnabled(enabled);
    m_ui->buttonWriteFpga->setEnabled(enabled);
}

void CKXB710WriterDlg::accept() {
    if (Running()) {
        CloseAfterRun(QDialog::Accepted);
    } else {
        QDialog::accept();
    }
}

void CKXB710WriterDlg::reject() {
    if (Running()) {
        CloseAfterRun(QDialog::Rejected);
    } else {
        QDialog::reject();
    }
}

// Closing in the middle of a run would leave the port open and the device
// half written, so the run is stopped first, at the user's word.
void CKXB710WriterDlg::CloseAfterRun(int result) {
    if (!m_stopRequested && !m_prompts.Ask(this, Caption(), QString::fromUtf8(kStopQuestion))) {
        return;
    }
    // The run goes on while the question is open and may have ended since.
    if (!Running()) {
        done(result);
        return;
    }
    m_stopRequested = true;
    m_closeResult = result;
}

std::optional<std::string> CKXB710WriterDlg::ChooseImageFile(const ImageFileKind& kind) {
    std::optional<std::string> chosen;
    CallAndWait(this, [&] { chosen = AskForImageFile(kind); });
    return chosen;
}

std::optional<std::string> CKXB710WriterDlg::AskForImageFile(const ImageFileKind& kind) {
    if (m_closing) return std::nullopt;
    const QString chosen = m_prompts.ChooseOpenFile(this, kind);
    if (chosen.isEmpty()) return std::nullopt;
    const QFileInfo file(chosen);
    // As the platform's file dialog used to: the current directory follows
    // the chosen file, and with it "log.txt" and the serial error log of the
    // next attempts.
    if (!QDir::setCurrent(file.absolutePath())) Warn(kWarningFolderNotEntered);
    return file.absoluteFilePath().toStdString();  // UTF-8, as every path of the engine
}

void CKXB710WriterDlg::Warn(const std::string& text) {
    if (m_closing) {
        PrintDiagnostic(text + "\n");
    } else {
        m_prompts.Warn(this, Caption(), QString::fromUtf8(text));
    }
}

void CKXB710WriterDlg::OnEvent(const WriteEvent& event) {
    switch (event.kind) {
        case WriteEvent::Kind::Message:
            CallAndWait(this, [&] {
                EndCountdown();
                Warn(event.text);
            });
            break;
        case WriteEvent::Kind::Warning:
            CallAndWait(this, [&] { Warn(event.text); });
            break;
        case WriteEvent::Kind::Diagnostic:
            PrintDiagnostic(event.text);
            break;
        case WriteEvent::Kind::QuietRemaining:
            Post(this, [this, ms = event.quietLeftMs] { ShowQuietRemaining(ms); });
            break;
        default:
            if (StatusDisplay display = StatusDisplayFor(event); display.text || display.percent) {
                Post(this, [this, display = std::move(display)] { ShowStatus(display); });
            }
            break;
    }
}

void CKXB710WriterDlg::ShowStatus(const StatusDisplay& display) {
    if (display.text) {
        m_loaderStatus = QString::fromUtf8(*display.text);
        m_countdownSeconds.reset();
        m_editStatus->setText(m_loaderStatus);
    }
    if (display.percent) m_progress->setValue(*display.percent);
    update();
}

bool CKXB710WriterDlg::StopRequested() { return m_stopRequested; }

// The device programs itself while the writer listens out the quiet period;
// the countdown tells the user the window is not stuck.
void CKXB710WriterDlg::ShowQuietRemaining(std::uint32_t ms) {
    const int seconds = QuietSecondsLeft(ms);
    if (seconds == m_countdownSeconds) return;
    m_countdownSeconds = seconds;
    m_editStatus->setText(QStringLiteral("%1  Finishing: %2 s").arg(m_loaderStatus).arg(seconds));
}

void CKXB710WriterDlg::EndCountdown() {
    if (!m_countdownSeconds) return;
    m_countdownSeconds.reset();
    m_editStatus->setText(m_loaderStatus);
}

// The application title, taken from the executable's name.
QString CKXB710WriterDlg::Caption() const { return QCoreApplication::applicationName(); }
