/*
 * Drives the bill picking widgets with real key events and checks both what they show and the ids
 * they hand out. The first test follows one picker through its life: hidden with nothing to
 * identify, then shown, then opening a dialog where bills are found and marked until all three are
 * named, and closed with Enter. Its steps build on the marks left by earlier ones, so they cannot
 * be reordered. The second test uses the chooser on its own, outside the picker and its dialog.
 */
#include "screenshots.h"

#include "payments/gui/bill_chooser.h"
#include "payments/gui/bill_picker.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;

namespace {

// Two 20s and a 5 leave; the drawer holds three 20s (one without serial), a 5 and a 50.
const QList<double> kLeaving { 20, 20, 5 };
// Each entry is an id, a denomination and a serial; the signal checks compare ids and the row
// checks compare serials. The order a, b, c, d fixes the row numbers used further down.
const QList<data::DrawerBill> kDrawer { { u"b50"_s, 50, u"QF88210377"_s }, { u"a"_s, 20, u"MB07711458A"_s },
    { u"b"_s, 20, QString() }, { u"c"_s, 20, u"LC40219983B"_s }, { u"d"_s, 5, u"JK55001234"_s } };

QStringList rowsOf(QListView* list)
{
    QStringList rows;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        rows << list->model()->index(i, 0).data().toString();
    return rows;
}

// Gives null when there is no such widget, and some checks rely on that to show that a part was
// never built.
template <typename T> T* child(QWidget* parent, const QString& name)
{
    return parent->findChild<T*>(name);
}

} // namespace

class TestBillPicker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTillFonts();
        m_theme = ui::createAppTheme(DisplaySettings {});
        ui::applyTheme(*qApp, m_theme);
    }

    void pickerIdentifiesTheBillsWithTheKeyboard()
    {
        QWidget window;
        window.resize(1280, 800);
        auto* picker = new BillPicker(m_theme, &window);
        picker->setGeometry(40, 40, 600, 48);
        QSignalSpy changed(picker, &BillPicker::changed);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Nothing leaves that the drawer holds: no bar.
        picker->setBills({ 100 }, kDrawer, {});
        QVERIFY(picker->isHidden());

        picker->setBills(kLeaving, kDrawer, {});
        QVERIFY(!picker->isHidden());
        auto* button = child<QPushButton>(picker, u"billPickerButton"_s);
        QCOMPARE(child<QLabel>(picker, u"billPickerLabel"_s)->text(), u"Billetes que entrega"_s);
        QCOMPARE(child<QLabel>(picker, u"billPickerChip"_s)->text(), u"0 de 3"_s);
        QCOMPARE(button->text(), u"Identificar"_s);

        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY(picker->dialog() && picker->dialog()->isVisible());
        QDialog* dialog = picker->dialog();
        QCOMPARE(dialog->windowTitle(), u"¿Cuál billete le está dando?"_s);
        auto* search = child<QLineEdit>(dialog, u"billSearch"_s);
        auto* list = child<QListView>(dialog, u"billList"_s);
        QVERIFY(!child<QLabel>(dialog, u"billChooserHeading"_s));
        QTRY_COMPARE(QApplication::focusWidget(), search);
        QCOMPARE(search->placeholderText(), u"Buscar por serial"_s);
        // The 50 is absent because none of that value leaves. Headings count as rows: 0 is the $20
        // heading, 1 to 3 are a, b and c, 4 is the $5 heading and 5 is d.
        QCOMPARE(rowsOf(list),
            (QStringList { u"$20 · entrega 2"_s, u"MB07711458A"_s, u"sin serial · 2"_s, u"LC40219983B"_s,
                u"$5 · entrega 1"_s, u"JK55001234"_s }));

        // Search by part of the serial, then Down and Space mark it.
        QTest::keyClicks(search, u"lc402"_s);
        // Matching ignores case, and a heading stays even when no bill under it matches, as $5
        // shows here.
        QCOMPARE(rowsOf(list), (QStringList { u"$20 · entrega 2"_s, u"LC40219983B"_s, u"$5 · entrega 1"_s }));
        QTest::keyClick(search, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(changed.last().first().toStringList(), QStringList { u"c"_s });
        QCOMPARE(child<QLabel>(picker, u"billPickerChip"_s)->text(), u"1 de 3"_s);
        QCOMPARE(child<QLabel>(dialog, u"billChooserFooter"_s)->text(), BILLS_PARTLY_IDENTIFIED_FOOTER);

        // The rest, from the whole list: the 20 without serial and the 5.
        search->clear();
        list->setFocus();
        // Row 2 is bill b only because the search was cleared; under the filter it would be the $5
        // heading.
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::keyClick(list, Qt::Key_Space);
        list->setCurrentIndex(list->model()->index(5, 0));
        QTest::keyClick(list, Qt::Key_Space);
        // Ids come in the order they were marked, not in the order of the list.
        QCOMPARE(changed.last().first().toStringList(), (QStringList { u"c"_s, u"b"_s, u"d"_s }));
        QCOMPARE(child<QLabel>(dialog, u"billChooserFooter"_s)->text(), BILLS_ALL_IDENTIFIED_FOOTER);
        QCOMPARE(child<QLabel>(picker, u"billPickerLabel"_s)->text(), u"Billetes identificados"_s);
        QCOMPARE(button->text(), u"Cambiar"_s);

        // A third 20 gives the earliest mark of that denomination away.
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Space);
        // Two 20s leave, and c and b already fill them, so marking a drops c, the older mark, and
        // adds a at the end. The 5 is untouched and the count stays at 3.
        QCOMPARE(changed.last().first().toStringList(), (QStringList { u"b"_s, u"d"_s, u"a"_s }));
        QCOMPARE(picker->choice().identified(), 3);

        for (const auto& shotWidth : { 1280, 1440 })
            QCOMPARE(QImage(test::shootDialog(dialog, m_theme, u"bill-chooser-dialog"_s, shotWidth, 800,
                                test::DialogBackdrop::inkDimmed()))
                         .width(),
                shotWidth);

        // Enter is "Listo".
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!picker->dialog());
    }

    void chooserWithItsHeadingShowsNothingWithoutCandidates()
    {
        BillChooser chooser(m_theme, {});
        chooser.resize(480, 400);
        // The third argument carries marks made earlier: a covers the 20 and b50 the 50, hence "2
        // de 2".
        chooser.setBills({ 20, 50 }, kDrawer, { u"a"_s, u"b50"_s });
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        QCOMPARE(child<QLabel>(&chooser, u"billChooserHeading"_s)->text(), u"¿CUÁL BILLETE LE ESTÁ DANDO?"_s);
        QCOMPARE(child<QLabel>(&chooser, u"billChooserChip"_s)->text(), u"2 de 2"_s);
        QVERIFY(!child<QLineEdit>(&chooser, u"billSearch"_s));
        QVERIFY(child<QListView>(&chooser, u"billList"_s)->isVisible());

        // The same shown window is reused, so isVisible is false below because the parts
        // themselves were hidden, not because their window is.
        chooser.setBills({ 100 }, kDrawer, {});
        QVERIFY(!child<QListView>(&chooser, u"billList"_s)->isVisible());
        QVERIFY(!child<QLabel>(&chooser, u"billChooserFooter"_s)->isVisible());
    }

private:
    ui::Theme m_theme;
};

QTEST_MAIN(TestBillPicker)
#include "test_bill_picker.moc"
