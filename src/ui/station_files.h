// The files the station window asks for, behind an interface so that tests
// drive the window without modal loops.
#pragma once

#include <QString>
#include <memory>

class QFileDialog;
class QWidget;

class StationFiles {
  public:
    virtual ~StationFiles() = default;
    // Each returns the chosen path, or an empty string when the user cancelled.
    virtual QString ChooseImage(QWidget* owner) = 0;    // a DSP or an FPGA image
    virtual QString ChooseProfile(QWidget* owner) = 0;  // a station profile
    virtual QString ChooseRecord(QWidget* owner) = 0;   // new or to be added to
    virtual QString ChooseJournal(QWidget* owner) = 0;  // new or kept on
};

// The file dialog ChooseImage shows: the DSP and the FPGA filters of the main
// dialog's write buttons, in one dialog.
std::unique_ptr<QFileDialog> MakeStationImageDialog(QWidget* owner);

class QtStationFiles : public StationFiles {
  public:
    QString ChooseImage(QWidget* owner) override;
    QString ChooseProfile(QWidget* owner) override;
    QString ChooseRecord(QWidget* owner) override;
    QString ChooseJournal(QWidget* owner) override;
};
