#include "dialog_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "messages.h"

namespace {

// The messages carry Windows line ends; a lone carriage return would show as
// a stray glyph on other platforms.
QString WithPlainLineEnds(QString text) { return text.replace(QStringLiteral("\r\n"), "\n"); }

}  // namespace

std::unique_ptr<QFileDialog> MakeImageFileDialog(QWidget* owner, const ImageFileKind& kind) {
    auto dialog = std::make_unique<QFileDialog>(owner);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a file that does not exist is accepted; opening it then
    // fails with the attempt's own message.
    dialog->setFileMode(QFileDialog::AnyFile);
    // The label already shows its pattern, so the pattern is not shown twice.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kind.filterLabel),
                                                        QString::fromUtf8(kind.filterPattern)));
    dialog->setDefaultSuffix(QString::fromUtf8(kind.defaultExtension));
    dialog->selectFile(QString::fromUtf8(kind.initialName));
    return dialog;
}

QString QtDialogPrompts::ChooseOpenFile(QWidget* owner, const ImageFileKind& kind) {
    const std::unique_ptr<QFileDialog> dialog = MakeImageFileDialog(owner, kind);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
    return dialog->selectedFiles().constFirst();
}

std::unique_ptr<QMessageBox> MakeWarningBox(QWidget* owner, const QString& caption,
                                            const QString& text) {
    const MessageBoxLines lines = SplitForMessageBox(text.toStdString());
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, caption,
                                             WithPlainLineEnds(QString::fromStdString(lines.text)),
                                             QMessageBox::Ok, owner);
    if (!lines.added.empty()) box->setInformativeText(QString::fromStdString(lines.added));
    return box;
}

void QtDialogPrompts::Warn(QWidget* owner, const QString& caption, const QString& text) {
    MakeWarningBox(owner, caption, text)->exec();
}

bool QtDialogPrompts::Ask(QWidget* owner, const QString& caption, const QString& text) {
    // "No" is the default so that a stray Enter keeps the write going.
    return QMessageBox::question(owner, caption, WithPlainLineEnds(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}
