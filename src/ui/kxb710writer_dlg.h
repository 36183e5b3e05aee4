// The main dialog (template IDD_MAIN_DIALOG): the port box, the two write
// buttons, the status box and the progress bar. It is the write attempt's
// front: every step of an attempt lives in WriteFirmware, which runs on a
// thread of its own; the dialog only reports, asks, and keeps a second
// attempt from starting while one runs.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_prompts.h"
#include "serial_port.h"
#include "status_display.h"
#include "write_attempt.h"

class QLineEdit;
class QStringListModel;
class QProgressBar;
class QPushButton;

namespace Ui {
class CKXB710WriterDlg;
}

class CKXB710WriterDlg : public QDialog, public WriteObserver {
    Q_OBJECT

  public:
    // The serial ports present now, as the port box offers them.
    using PortLister = std::function<std::vector<SerialPortInfo>()>;

    // `timings` are the loader's limits, shorter in tests; `listPorts` the
    // system's ports, other ones in tests.
    explicit CKXB710WriterDlg(DialogPrompts& prompts, const LoaderTimings& timings = {},
                              PortLister listPorts = ComListPorts, QWidget* parent = nullptr);
    ~CKXB710WriterDlg() override;

    // Handles a system-menu command; false leaves it to the platform.
    bool OnSysCommand(unsigned nID);
    // What the system menu's "Production station…" opens (nothing without
    // one); not while a write runs here.
    void SetStationOpener(std::function<void()> openStation);

    // The image chooser and the observer of the attempt, called on the
    // attempt's thread. The windows they open (a message, a warning) run on
    // the dialog's thread while the attempt waits for them; the rest is
    // handed to the dialog's thread without waiting.
    std::optional<std::string> ChooseImageFile(const ImageFileKind& kind);
    void OnEvent(const WriteEvent& event) override;
    bool StopRequested() override;

  public slots:
    void OnBnClickedWriteDsp();
    void OnBnClickedWriteFpga();
    // Close (the default button) and Escape / the window's close box. While a
    // write runs they ask whether to stop it, and close once it has ended.
    void accept() override;
    void reject() override;

  signals:
    // An attempt has ended: its message was shown and its port is closed.
    void writeFinished(WriteOutcome outcome);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

  private:
    void DoDataExchange();
    void OnInitDialog();
    void AddSystemCommands();
    void OfferPortsPresent();
    void RunWrite(const ImageFileKind& kind);
    void EndRun(WriteOutcome outcome);
    bool Running() const { return m_worker.joinable(); }
    void SetWriteButtonsEnabled(bool enabled);
    void CloseAfterRun(int result);
    // These run on the dialog's thread.
    std::optional<std::string> AskForImageFile(const ImageFileKind& kind);
    void Warn(const std::string& text);
    void ShowStatus(const StatusDisplay& display);
    void ShowQuietRemaining(std::uint32_t ms);
    void EndCountdown();
    QString Caption() const;

    std::unique_ptr<Ui::CKXB710WriterDlg> m_ui;
    QIcon m_hIcon;
    QLineEdit* m_editStatus = nullptr;
    QLineEdit* m_editPort = nullptr;
    QProgressBar* m_progress = nullptr;

    DialogPrompts& m_prompts;
    const PortLister m_listPorts;
    QStringListModel* m_portsPresent = nullptr;
    std::function<void()> m_openStation;
    const LoaderTimings m_timings;

    // Joinable from the start of an attempt until EndRun.
    std::thread m_worker;
    std::atomic<bool> m_stopRequested = false;
    // Set when Close, Escape or the close box was confirmed during a run.
    std::optional<int> m_closeResult;
    QPointer<QWidget> m_focusBeforeRun;
    // Set by the destructor: the attempt's last questions and messages are
    // answered without windows.
    bool m_closing = false;
    // The quiet-period countdown is shown after the loader's own status text,
    // which comes back once the period is over.
    QString m_loaderStatus;
    std::optional<int> m_countdownSeconds;  // the seconds shown; nullopt: no countdown
};
