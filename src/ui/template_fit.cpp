#include "template_fit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>

namespace {

// The least room left between two controls that a growing one pushes apart:
// 4 dialog units, or less where the template itself left less.
constexpr int kSpacing = 6;

int Right(const QRect& rect) { return rect.x() + rect.width(); }
int Bottom(const QRect& rect) { return rect.y() + rect.height(); }

bool Overlap(int start, int end, int otherStart, int otherEnd) {
    return start < otherEnd && otherStart < end;
}

// `next` sat right of or below `grown` in the template; when `grown` now
// reaches it (or comes closer than the spacing), `next` moves away. True when
// it moved.
bool KeepApart(const QRect& grownTemplate, const QRect& nextTemplate, const QRect& grown,
               QRect& next) {
    if (nextTemplate.x() >= Right(grownTemplate) &&
        Overlap(grown.y(), Bottom(grown), next.y(), Bottom(next))) {
        const int least =
            Right(grown) + std::min(nextTemplate.x() - Right(grownTemplate), kSpacing);
        if (next.x() >= least) return false;
        next.moveLeft(least);
        return true;
    }
    if (nextTemplate.y() >= Bottom(grownTemplate) &&
        Overlap(grown.x(), Right(grown), next.x(), Right(next))) {
        const int least =
            Bottom(grown) + std::min(nextTemplate.y() - Bottom(grownTemplate), kSpacing);
        if (next.y() >= least) return false;
        next.moveTop(least);
        return true;
    }
    return false;
}

int RightmostEdge(const std::vector<QRect>& rects) {
    int right = 0;
    for (const QRect& rect : rects) right = std::max(right, Right(rect));
    return right;
}

int LowestEdge(const std::vector<QRect>& rects) {
    int bottom = 0;
    for (const QRect& rect : rects) bottom = std::max(bottom, Bottom(rect));
    return bottom;
}

// An edit box scrolls its text, so it needs a full line's height but only
// room for one character; a button or a label needs its whole text. Other
// controls (the progress bar) keep the template's size.
QSize NeededSize(const QWidget& control) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(&control)) {
        return {edit->minimumSizeHint().width(), edit->sizeHint().height()};
    }
    if (qobject_cast<const QAbstractButton*>(&control) || qobject_cast<const QLabel*>(&control)) {
        return control.sizeHint();
    }
    return {};
}

}  // namespace

FittedTemplate FitTemplate(const std::vector<TemplateControl>& controls, QSize dialogSize) {
    std::vector<QRect> templateRects;
    FittedTemplate fitted;
    for (const TemplateControl& control : controls) {
        templateRects.push_back(control.rect);
        fitted.rects.emplace_back(control.rect.topLeft(),
                                  control.rect.size().expandedTo(control.needed));
    }
    const int templateRight = RightmostEdge(templateRects);
    const int templateBottom = LowestEdge(templateRects);

    // Every move goes right or down, away from a control that sat left of or
    // above in the template, so this ends.
    for (bool moved = true; moved;) {
        moved = false;
        // Controls that end at the template's right margin keep ending
        // together: the status box and the bar stay as wide as the row above.
        const int right = RightmostEdge(fitted.rects);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (Right(templateRects[i]) == templateRight && Right(fitted.rects[i]) < right) {
                fitted.rects[i].setWidth(right - fitted.rects[i].x());
                moved = true;
            }
        }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            for (std::size_t j = 0; j < controls.size(); ++j) {
                if (i != j && KeepApart(templateRects[i], templateRects[j], fitted.rects[i],
                                        fitted.rects[j])) {
                    moved = true;
                }
            }
        }
    }

    // The margins around the controls stay as the template has them.
    fitted.dialogSize = dialogSize.expandedTo(
        QSize(RightmostEdge(fitted.rects) + std::max(0, dialogSize.width() - templateRight),
              LowestEdge(fitted.rects) + std::max(0, dialogSize.height() - templateBottom)));
    return fitted;
}

void FitControlsToText(QWidget& dialog) {
    const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    std::vector<TemplateControl> controls;
    for (const QWidget* child : children)
        controls.push_back({child->geometry(), NeededSize(*child)});
    const FittedTemplate fitted = FitTemplate(controls, dialog.size());
    for (qsizetype i = 0; i < children.size(); ++i) {
        children[i]->setGeometry(fitted.rects[static_cast<std::size_t>(i)]);
    }
    dialog.resize(fitted.dialogSize);
}
