// Pictures of the main dialog, the About box and a message box for reviews, taken when the
// application is started with the switch "--screenshot-dir FOLDER"
// (see scripts/screenshots.sh).
#pragma once

#include <QString>
#include <QStringList>

class CKXB710WriterDlg;

// The folder after "--screenshot-dir", or an empty string.
QString ScreenshotFolderArgument(const QStringList& arguments);

// Saves main-dialog.png, about-box.png and completion-message.png into
// `folder`; false when a picture cannot be written.
bool SaveScreenshots(CKXB710WriterDlg& dlg, const QString& folder);
