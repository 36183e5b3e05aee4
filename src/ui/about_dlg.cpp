#include "about_dlg.h"

#include "dialog_frame.h"
#include "kxb_version.h"
#include "ui_about_dialog.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::CAboutDlg>()) {
    UseJapaneseFontStandIns();
    m_ui->setupUi(this);
    m_ui->labelIcon->setPixmap(LoadApplicationIcon().pixmap(32, 32));
    // The same version as --version and the Windows version resource.
    m_ui->labelVersion->setText(QStringLiteral("KXB710Writer Version " KXB_VERSION_TEXT));
    // The frame fits the controls to the texts they hold by now.
    UseDialogFrame(*this);
}

CAboutDlg::~CAboutDlg() = default;
