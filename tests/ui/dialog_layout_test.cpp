// Every control of both dialogs shows its whole text, whatever the style and
// the font DPI (run once as is and once with QT_FONT_DPI=144 and Qt's own
// scaling off, where the fonts grow by half and the template's pixels do not),
// and the template's layout is kept where the texts fit.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <memory>
#include <vector>

#include "about_dlg.h"
#include "dialog_prompts.h"
#include "kxb710writer_dlg.h"
#include "template_fit.h"

namespace {

struct FitCase {
    std::vector<TemplateControl> controls;
    QSize dialogSize;
    std::vector<QRect> expectedRects;
    QSize expectedDialogSize;
};

enum class Dialog { Main, About };

// Nothing in these tests runs a write, so nothing is ever asked.
class NoPrompts : public DialogPrompts {
  public:
    QString ChooseOpenFile(QWidget*, const ImageFileKind&) override { return {}; }
    void Warn(QWidget*, const QString&, const QString&) override {}
    bool Ask(QWidget*, const QString&, const QString&) override { return false; }
};

// The room a control needs for its text: a button or a label shows all of
// it, an edit box a line's height and at least one character.
QSize TextHint(const QWidget& control) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(&control)) {
        return {edit->minimumSizeHint().width(), edit->sizeHint().height()};
    }
    return control.sizeHint();
}

bool HoldsText(const QWidget& control) {
    return qobject_cast<const QAbstractButton*>(&control) ||
           qobject_cast<const QLabel*>(&control) || qobject_cast<const QLineEdit*>(&control);
}

}  // namespace

Q_DECLARE_METATYPE(FitCase)
Q_DECLARE_METATYPE(Dialog)

class DialogLayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void fitTemplate_data();
    void fitTemplate();
    void controlsShowTheirTexts_data();
    void controlsShowTheirTexts();
    void cleanup();

  private:
    QString defaultStyle_ = QApplication::style()->name();
};

// A template of three controls: A and B side by side, 10 px apart; C below
// both, 10 px down, spanning the row up to the right margin.
void DialogLayoutTest::fitTemplate_data() {
    const QRect a(10, 10, 40, 20), b(60, 10, 40, 20), c(10, 40, 90, 20);
    const QSize dialog(110, 70);
    const auto fits = [](const QRect& rect) { return rect.size() - QSize(5, 5); };
    QTest::addColumn<FitCase>("fit");

    QTest::newRow("every text fits: nothing changes")
        << FitCase{{{a, fits(a)}, {b, fits(b)}, {c, QSize()}}, dialog, {a, b, c}, dialog};
    QTest::newRow("growing within the gap moves nothing") << FitCase{
        {{a, {44, 18}}, {b, fits(b)}, {c, QSize()}}, dialog, {{10, 10, 44, 20}, b, c}, dialog};
    QTest::newRow("growing into the gap pushes the neighbour just past the spacing")
        << FitCase{{{a, {45, 20}}, {b, fits(b)}, {c, QSize()}},
                   dialog,
                   {{10, 10, 45, 20}, {61, 10, 40, 20}, {10, 40, 91, 20}},
                   {111, 70}};
    QTest::newRow("a push goes on down the row and widens what ends at the margin")
        << FitCase{{{a, {70, 20}}, {b, {50, 20}}, {c, QSize()}},
                   dialog,
                   {{10, 10, 70, 20}, {86, 10, 50, 20}, {10, 40, 126, 20}},
                   {146, 70}};
    QTest::newRow("a taller control pushes down what is below, not what is beside")
        << FitCase{{{a, {40, 28}}, {b, fits(b)}, {c, QSize()}},
                   dialog,
                   {{10, 10, 40, 28}, b, {10, 44, 90, 20}},
                   {110, 74}};
    // Side by side and 2 px apart in the template: the gap stays 2 px.
    QTest::newRow("a narrower gap than the spacing is kept")
        << FitCase{{{a, {45, 20}}, {{52, 10, 48, 20}, QSize()}},
                   dialog,
                   {{10, 10, 45, 20}, {57, 10, 48, 20}},
                   {115, 70}};
}

void DialogLayoutTest::fitTemplate() {
    QFETCH(FitCase, fit);
    const FittedTemplate fitted = FitTemplate(fit.controls, fit.dialogSize);
    QCOMPARE(fitted.rects, fit.expectedRects);
    QCOMPARE(fitted.dialogSize, fit.expectedDialogSize);
}

void DialogLayoutTest::controlsShowTheirTexts_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<Dialog>("dialog");
    for (const char* style : {"windows", "fusion"}) {
        QTest::addRow("%s main dialog", style) << QString::fromLatin1(style) << Dialog::Main;
        QTest::addRow("%s About box", style) << QString::fromLatin1(style) << Dialog::About;
    }
}

void DialogLayoutTest::controlsShowTheirTexts() {
    QFETCH(QString, style);
    QFETCH(Dialog, dialog);
    QVERIFY(QApplication::setStyle(style));

    NoPrompts prompts;
    std::unique_ptr<QDialog> window;
    if (dialog == Dialog::Main) {
        window = std::make_unique<CKXB710WriterDlg>(prompts);
    } else {
        window = std::make_unique<CAboutDlg>();
    }
    // The larger scale must really reach the fonts.
    if (const int fontDpi = qEnvironmentVariableIntValue("QT_FONT_DPI"); fontDpi != 0) {
        QCOMPARE(window->logicalDpiY(), fontDpi);
    }

    const QRect inside(QPoint(0, 0), window->size());
    const QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* control : controls) {
        const QByteArray name = control->objectName().toLatin1();
        if (HoldsText(*control)) {
            const QSize hint = TextHint(*control);
            QVERIFY2(control->width() >= hint.width() && control->height() >= hint.height(),
                     name + " is " + QByteArray::number(control->width()) + " x " +
                         QByteArray::number(control->height()) + ", its text needs " +
                         QByteArray::number(hint.width()) + " x " +
                         QByteArray::number(hint.height()));
        }
        QVERIFY2(inside.contains(control->geometry()), name + " lies outside the dialog");
        for (const QWidget* other : controls) {
            QVERIFY2(other == control || !control->geometry().intersects(other->geometry()),
                     name + " overlaps " + other->objectName().toLatin1());
        }
    }
}

void DialogLayoutTest::cleanup() { QApplication::setStyle(defaultStyle_); }

QTEST_MAIN(DialogLayoutTest)
#include "dialog_layout_test.moc"
