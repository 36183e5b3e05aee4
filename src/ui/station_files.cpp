#include "station_files.h"

#include <QFileDialog>

#include "station_texts.h"
#include "write_attempt.h"

namespace {

QString FilterOf(const ImageFileKind& kind) {
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kind.filterLabel),
                                         QString::fromUtf8(kind.filterPattern));
}

QString ChosenFile(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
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
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Rows are added to a record that exists: nothing is overwritten.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilter(QString::fromUtf8(kRecordFilter));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    return ChosenFile(dialog);
}
