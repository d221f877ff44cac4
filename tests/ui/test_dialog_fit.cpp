/*
 * Checks that a dialog too tall for the screen gets a scrolling body while its button row stays
 * outside it, and that a dialog that fits is not touched. The fitter is never called directly: it
 * only has to exist before the dialog is shown. Each test builds a form with a chosen number of
 * rows, shows it, waits until it is exposed and then inspects its geometry and children.
 */
#include "ui/dialog_fit.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

using namespace talmir::ui;
using namespace Qt::StringLiterals;

namespace {

// A dialog of `fields` rows and its buttons last, as the till's dialogs are built.
struct FormDialog
{
    // Needs at least one field, because field0 is looked up and given the focus at the end. The
    // focus is set before the dialog is shown, so it has to survive the rows moving into a scroll
    // area.
    explicit FormDialog(int fields)
    {
        auto* column = new QVBoxLayout(&dialog);
        column->addWidget(new QLabel(u"Cargar récipe"_s));
        for (int i = 0; i < fields; ++i) {
            auto* field = new QLineEdit(&dialog);
            field->setObjectName(u"field%1"_s.arg(i));
            // Forty rows of 40 pixels need 1600 before spacing, which makes the form too tall;
            // three rows need only 120.
            field->setMinimumHeight(40);
            column->addWidget(field);
        }
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        save = new QPushButton(u"Guardar récipe"_s, &dialog);
        buttons->addWidget(save);
        column->addLayout(buttons);
        first = dialog.findChild<QLineEdit*>(u"field0"_s);
        first->setFocus();
    }

    // isVisible() is also true for a widget lying beyond the dialog's edge, so the button's
    // rectangle is mapped to the dialog and must lie wholly inside it.
    bool buttonInSight() const
    {
        const QRect inDialog(save->mapTo(&dialog, QPoint(0, 0)), save->size());
        return save->isVisible() && dialog.rect().contains(inDialog);
    }

    QDialog dialog;
    QPushButton* save = nullptr;
    QLineEdit* first = nullptr;
};

// The greatest height a dialog may take: the screen without its taskbar or panels, less the
// margin.
int room()
{
    return QApplication::primaryScreen()->availableGeometry().height() - kDialogScreenMargin;
}

} // namespace

class TestDialogFit : public QObject
{
    Q_OBJECT

private slots:
    void aTallDialogScrollsAndKeepsItsButtons()
    {
        DialogFitter fitter;
        FormDialog tall(40);
        // Guards the test itself: on a screen high enough for forty rows nothing would need
        // fitting.
        QVERIFY(tall.dialog.sizeHint().height() > room());
        tall.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tall.dialog));
        QVERIFY(tall.dialog.height() <= room());
        QVERIFY(tall.buttonInSight());
        auto* body = tall.dialog.findChild<QScrollArea*>(u"dialogBody"_s);
        QVERIFY(body);
        QVERIFY(body->isAncestorOf(tall.first));
        QVERIFY(!body->isAncestorOf(tall.save));
        // The field that had the focus keeps it, and Tab still runs from the fields to the button.
        QCOMPARE(QApplication::focusWidget(), tall.first);
        // The last of the forty rows, so the next Tab has to leave the scrolling body.
        QWidget* last = tall.dialog.findChild<QLineEdit*>(u"field39"_s);
        last->setFocus();
        QTest::keyClick(last, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tall.save);
    }

    void aDialogThatFitsIsLeftAsItIs()
    {
        DialogFitter fitter;
        FormDialog small(3);
        small.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&small.dialog));
        QVERIFY(!small.dialog.findChild<QScrollArea*>(u"dialogBody"_s));
        QVERIFY(small.buttonInSight());
    }
};

QTEST_MAIN(TestDialogFit)
#include "test_dialog_fit.moc"
