/*
 * Asks the operator for a path through Qt's file dialogs. Each chooser sets up its own dialog,
 * then ChosenFile runs it modally and turns a cancel into an empty string. No file is opened or
 * read here; the caller gets just the path.
 */
#include "station_files.h"

#include <QFileDialog>

#include "station_texts.h"
#include "write_attempt.h"

namespace {

// Qt reads the patterns from the parentheses: label "Image" and pattern "*.bin" would give "Image
// (*.bin)".
QString FilterOf(const ImageFileKind& kind) {
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kind.filterLabel),
                                         QString::fromUtf8(kind.filterPattern));
}

QString ChosenFile(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

// A file to keep adding to, new or not: nothing in one is overwritten.
QString ChosenFileToAddTo(QWidget* owner, const char* filter, const QString& suffix) {
    QFileDialog dialog(owner);
    // Save mode together with AnyFile accepts a name that does not exist yet, which the open mode
    // with ExistingFile would refuse.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilter(QString::fromUtf8(filter));
    // Completes a typed name that has no suffix: with "csv", "run" comes back as "run.csv".
    dialog.setDefaultSuffix(suffix);
    return ChosenFile(dialog);
}

}  // namespace

std::unique_ptr<QFileDialog> MakeStationImageDialog(QWidget* owner) {
    auto dialog = std::make_unique<QFileDialog>(owner);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Each label already shows its pattern.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilters({FilterOf(kDspImageKind), FilterOf(kFpgaImageKind)});
    return dialog;
}

QString QtStationFiles::ChooseImage(QWidget* owner) {
    // The temporary pointer lives until the end of this statement, so the dialog is destroyed only
    // after ChosenFile has returned the path.
    return ChosenFile(*MakeStationImageDialog(owner));
}

QString QtStationFiles::ChooseProfile(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QString::fromUtf8(kProfileFilter));
    return ChosenFile(dialog);
}

QString QtStationFiles::ChooseRecord(QWidget* owner) {
    return ChosenFileToAddTo(owner, kRecordFilter, QStringLiteral("csv"));
}

QString QtStationFiles::ChooseJournal(QWidget* owner) {
    return ChosenFileToAddTo(owner, kJournalFilter, QStringLiteral("sqlite3"));
}
