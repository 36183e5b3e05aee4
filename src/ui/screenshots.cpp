/*
 * Shows windows one at a time, grabs each and saves it as a PNG, printing the saved path to stdout
 * or a failure to stderr. SaveScreenshots creates the folder before it builds the extra windows,
 * then hands each window to SaveWindow. The main dialog belongs to the caller and is left showing.
 */
#include "screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <cstdio>

#include "about_dlg.h"
#include "dialog_prompts.h"
#include "kxb710writer_dlg.h"
#include "messages.h"

namespace {

bool SaveWindow(QWidget& window, const QString& path) {
    window.show();
    // Delivers the pending show and layout events, so the grab does not depend on a running event
    // loop.
    QCoreApplication::processEvents();
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

QString ScreenshotFolderArgument(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--screenshot-dir"));
    // A switch that comes last, with no folder after it, gives an empty string just like a missing
    // switch.
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

bool SaveScreenshots(CKXB710WriterDlg& dlg, const QString& folder) {
    const QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return false;
    }
    CAboutDlg about(&dlg);
    // The completion message shows how the Japanese texts render.
    const auto message = MakeWarningBox(&dlg, QCoreApplication::applicationName(),
                                        QString::fromUtf8(kMessageCompletion));
    // The first failure ends the chain: later windows are not shown, and pictures already saved
    // stay.
    return SaveWindow(dlg, dir.filePath(QStringLiteral("main-dialog.png"))) &&
           SaveWindow(about, dir.filePath(QStringLiteral("about-box.png"))) &&
           SaveWindow(*message, dir.filePath(QStringLiteral("completion-message.png")));
}
