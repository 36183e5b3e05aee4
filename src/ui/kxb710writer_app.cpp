#include "kxb710writer_app.h"

#include <QFileInfo>

#include "dialog_prompts.h"
#include "kxb710writer_dlg.h"
#include "screenshots.h"
#include "station_files.h"
#include "station_window.h"

namespace {

// The name the application stores its settings under (the organisation part
// of QSettings, the registry key on Windows). The station window keeps its
// set-up there; the main dialog stores nothing.
constexpr char kSettingsOrganization[] =
    "アプリケーション ウィザードで生成されたローカル アプリケーション";

}  // namespace

// The title, and so the caption of every message box, is the executable's
// name without folder and extension: "KXB710Writer" for KXB710Writer.exe.
CKXB710WriterApp::CKXB710WriterApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QFileInfo(applicationFilePath()).completeBaseName());
}

int CKXB710WriterApp::InitInstance() {
    // The common-controls set and the control container have no counterpart:
    // Qt draws its own controls and hosts no ActiveX controls here.
    setOrganizationName(QString::fromUtf8(kSettingsOrganization));

    QtDialogPrompts prompts;
    QtStationFiles stationFiles;
    const QStringList arguments = QCoreApplication::arguments();
    // --station [PROFILE.toml]: the station window alone.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--station")); at >= 0) {
        StationWindow station(prompts, stationFiles);
        if (at + 1 < arguments.size()) station.OpenProfile(arguments.at(at + 1));
        station.exec();
        return 0;
    }
    CKXB710WriterDlg dlg(prompts);
    dlg.SetStationOpener([&] {
        StationWindow station(prompts, stationFiles, {}, {}, &dlg);
        station.exec();
    });
    const QString screenshotDir = ScreenshotFolderArgument(arguments);
    if (!screenshotDir.isEmpty()) return SaveScreenshots(dlg, screenshotDir) ? 0 : 1;
    dlg.exec();
    return 0;
}
