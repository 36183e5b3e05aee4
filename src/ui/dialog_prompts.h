// The modal windows the main dialog opens for a write attempt, behind an
// interface so that tests drive the real dialog without modal loops.
#pragma once

#include <QString>
#include <memory>

#include "write_attempt.h"

class QFileDialog;
class QMessageBox;
class QWidget;

class DialogPrompts {
  public:
    virtual ~DialogPrompts() = default;
    // The file the user picked (it may not exist: a typed name is taken as
    // is), or an empty string when the user cancelled.
    virtual QString ChooseOpenFile(QWidget* owner, const ImageFileKind& kind) = 0;
    // A message with the warning icon and an OK button.
    virtual void Warn(QWidget* owner, const QString& caption, const QString& text) = 0;
    // A yes/no question; true for yes.
    virtual bool Ask(QWidget* owner, const QString& caption, const QString& text) = 0;
};

// The file dialog ChooseOpenFile shows for `kind`, ready to run.
std::unique_ptr<QFileDialog> MakeImageFileDialog(QWidget* owner, const ImageFileKind& kind);

// The warning box Warn shows, ready to run. One of the oldest messages keeps
// its own text as the box's, and the line added below it becomes the box's
// informative text (messages.h).
std::unique_ptr<QMessageBox> MakeWarningBox(QWidget* owner, const QString& caption,
                                            const QString& text);

// QFileDialog and QMessageBox.
class QtDialogPrompts : public DialogPrompts {
  public:
    QString ChooseOpenFile(QWidget* owner, const ImageFileKind& kind) override;
    void Warn(QWidget* owner, const QString& caption, const QString& text) override;
    bool Ask(QWidget* owner, const QString& caption, const QString& text) override;
};
