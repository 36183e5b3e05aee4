#include "dialog_frame.h"

#include <QDialog>
#include <QFont>

#include "template_fit.h"

void UseJapaneseFontStandIns() {
    // The first family present wins. IPAGothic comes first: its half-width
    // Latin letters are 6 px wide at 9 pt, the base unit the layout was
    // converted with, so the English labels fit their boxes as they did.
    QFont::insertSubstitutions(QStringLiteral("MS UI Gothic"),
                               {QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic"),
                                QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Meiryo UI"),
                                QStringLiteral("Yu Gothic UI"), QStringLiteral("Hiragino Sans")});
}

void UseDialogFrame(QDialog& dialog) {
    FitControlsToText(dialog);
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog.setFixedSize(dialog.size());
}

QIcon LoadApplicationIcon() {
    // The icons live in a static library, whose resource registration the
    // linker would otherwise drop.
    Q_INIT_RESOURCE(KXB710Writer);
    QIcon icon;
    for (int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/icons/kxb710writer-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
