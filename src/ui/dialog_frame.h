// What both dialog templates share: a fixed-size frame with a caption and a
// close box but no minimise or maximise box, the application icon, and the
// "MS UI Gothic" 9 pt font with Japanese-capable stand-ins where it is absent.
#pragma once

#include <QIcon>

class QDialog;

// Call before the template is set up, so its font resolves to a stand-in.
void UseJapaneseFontStandIns();

// Call after the template is set up: grows the controls that the font or the
// style leaves too small for their texts, then fixes the dialog's size.
void UseDialogFrame(QDialog& dialog);

// IDR_MAINFRAME at 16, 32 and 48 pixels.
QIcon LoadApplicationIcon();
