// The dialog templates place every control at a fixed position and size,
// made for one font and the classic look. Another font, a higher font DPI or
// a style with wider margins may need more room for a control's text: such a
// control grows, and what sits to its right or below moves away only as far
// as it must, the dialog growing with them. Where every text fits, the
// template stays as it is.
#pragma once

#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

struct TemplateControl {
    QRect rect;    // where the template puts it
    QSize needed;  // the least its contents need; smaller than `rect` when they fit
};

struct FittedTemplate {
    std::vector<QRect> rects;  // one for each control, in the order given
    QSize dialogSize;
};

FittedTemplate FitTemplate(const std::vector<TemplateControl>& controls, QSize dialogSize);

// Fits the dialog's own controls (push buttons, labels, edit boxes) to their
// texts in the dialog's font and style, from where they are now.
void FitControlsToText(QWidget& dialog);
