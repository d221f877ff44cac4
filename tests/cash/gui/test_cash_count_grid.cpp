/*
 * Drives the cash counting widgets with simulated key events and compares what they show with what
 * they return. Inner widgets are looked up by object name or by currency and face, so renaming one
 * breaks the lookups here. Counts are typed before serials, because the serial fields follow from
 * how many bills of a face were counted. The last case draws the whole grid inside a card and
 * saves the picture. The cases share the theme and the fonts loaded before the first of them,
 * while each builds its own widgets.
 */
#include "cash/gui/bill_serials_input.h"
#include "cash/gui/cash_count_grid.h"
#include "cash/gui/denomination_counter.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace talmir;
using namespace talmir::cash;
using namespace Qt::StringLiterals;

namespace {

// Searches all descendants, not just direct children. A wrong name or type ends the whole run
// through qFatal, so callers can use the result without a null check.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// The grid must have a counter for the currency, since the pointer is used unchecked.
QLineEdit* countField(CashCountGrid& grid, const QString& currency, int face)
{
    return grid.counter(currency)->field(face);
}

QString labelText(QWidget& parent, const QString& name)
{
    return child<QLabel>(parent, name)->text();
}

// Registers the fonts from the application's resources, which needs the QApplication to exist
// already.
void loadFonts()
{
    for (const char* name : { "Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
             "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf" })
        QFontDatabase::addApplicationFont(u":/fonts/"_s + QLatin1String(name));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before the
// first case.
class TestCashCountGrid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        loadFonts();
        // The cast holds because QTEST_MAIN creates a QApplication. Fonts come first so that their
        // families are registered when the theme is applied.
        ui::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()), theme);
    }

    // Counting with the keyboard alone: digits only, Enter and Down to the next face, Up back; the
    // totals in es-VE as the count goes.
    void countsWithTheKeyboard()
    {
        CashCountGrid grid(theme);
        grid.resize(700, 900);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));

        auto* hundred = countField(grid, USD, 100);
        hundred->setFocus();
        QTest::keyClick(hundred, Qt::Key_Enter);
        QVERIFY(countField(grid, USD, 50)->hasFocus());
        // Sending the key to the current focus widget makes the test follow the focus, as a
        // cashier's keyboard would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        auto* twenty = countField(grid, USD, 20);
        QVERIFY(twenty->hasFocus());
        // The letter and the minus sign are refused by the field, which leaves "3".
        QTest::keyClicks(twenty, u"3x-"_s);
        QCOMPARE(twenty->text(), u"3"_s);
        QTest::keyClick(twenty, Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // past $10
        // The two Returns went from $20 to $10 and on to the next face; Up comes back to $10.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY(countField(grid, USD, 10)->hasFocus());
        QCOMPARE(labelText(*grid.counter(USD), u"countTotal"_s), u"Total contado: $60,00"_s);
        // Faces that were visited but left empty have no entry in the map, so 3 × $20 is the whole
        // count.
        QCOMPARE(grid.counts(USD), (CountMap { { 20, u"3"_s } }));

        // 500 + 50 + 2 × 20 + 3 × 5 = 605.
        const QList<QPair<int, QString>> euros { { 500, u"1"_s }, { 50, u"1"_s }, { 20, u"2"_s }, { 5, u"3"_s } };
        for (const auto& [face, count] : euros)
            QTest::keyClicks(countField(grid, EUR, face), count);
        QCOMPARE(labelText(*grid.counter(EUR), u"countTotal"_s), u"Total contado: €605,00"_s);

        auto* bolivares = child<QLineEdit>(grid, u"bolivares"_s);
        // The comma is the decimal mark here and the "x" is dropped, so "1250,5" is read as
        // 1250.50, or 125050 cents.
        QTest::keyClicks(bolivares, u"1250,5x"_s);
        QCOMPARE(bolivares->text(), u"1250,5"_s);
        QCOMPARE(grid.bolivares(), std::optional<Cents>(125050));
        // The summary leaves out the decimals of whole dollar and euro totals but shows them for
        // bolívares.
        QCOMPARE(labelText(grid, u"countSummary"_s), u"Efectivo contado: $60 + €605 · Bs. 1.250,50"_s);
    }

    // Serials are optional and checked as they are typed: twice in the count, or already in the drawer.
    void serialsOfTheBillsCounted()
    {
        CashCountGrid grid(theme);
        grid.resize(700, 900);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        auto* serials = grid.serialsInput(USD);
        // With nothing counted there is no bill to note a serial for, so the input stays hidden.
        QVERIFY(!serials->isVisible());

        QTest::keyClicks(countField(grid, USD, 20), u"3"_s);
        QVERIFY(serials->isVisible());
        QCOMPARE(labelText(*serials, u"serialsChip"_s), u"0 de 3"_s);
        // Counting shows the input collapsed; its body opens with the toggle.
        QVERIFY(!child<QWidget>(*serials, u"serialsBody"_s)->isVisible());
        auto* toggle = child<QPushButton>(*serials, u"serialsToggle"_s);
        toggle->setFocus();
        QVERIFY(toggle->hasFocus());
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(serials->isExpanded());

        auto* first = child<QLineEdit>(*serials, u"serial-20-1"_s);
        QCOMPARE(first->placeholderText(), u"Serial del billete 1"_s);
        QTest::keyClick(toggle, Qt::Key_Tab);
        QVERIFY(first->hasFocus());
        QTest::keyClicks(first, u"AB 123"_s);
        QTest::keyClick(first, Qt::Key_Enter);
        QVERIFY(child<QLineEdit>(*serials, u"serial-20-2"_s)->hasFocus());
        // Differs from "AB 123" in case and in the space, yet counts as the same serial. The
        // stored text stays as typed, and the chip counts both entries: 2 of 3.
        QTest::keyClicks(QApplication::focusWidget(), u"ab123"_s);
        QCOMPARE(labelText(*serials, u"serialsChip"_s), u"2 de 3"_s);
        QCOMPARE(child<QLabel>(*serials, u"serialsChip"_s)->property("color").toString(), u"success"_s);
        QCOMPARE(grid.serials(USD).value(20), (QStringList { u"AB 123"_s, u"ab123"_s }));
        QCOMPARE(grid.problems(), QStringList { u"El serial ab123 está anotado dos veces en los billetes de $20."_s });
        QVERIFY(child<QLabel>(*serials, u"serialProblems"_s)->isVisible());

        // The repeated serial is cleared first; otherwise its message would still be in problems()
        // and the exact comparison below would fail.
        auto* second = child<QLineEdit>(*serials, u"serial-20-2"_s);
        second->selectAll();
        QTest::keyClick(second, Qt::Key_Backspace);
        grid.setDrawerBills(USD, { data::DrawerBill { u"b-1"_s, 20, u"QX77"_s, {}, {} } });
        // The drawer's bill is QX77, so this match also ignores case. The message quotes the
        // serial as it was typed.
        QTest::keyClicks(child<QLineEdit>(*serials, u"serial-20-3"_s), u"qx77"_s);
        QCOMPARE(grid.problems(),
            QStringList { u"El billete de $20 con serial qx77 ya está en la gaveta: revise el serial."_s });

        // Beyond 25 bills of a face, one line per bill in a text area; a blank line is a bill without serial.
        QTest::keyClicks(countField(grid, USD, 10), u"26"_s);
        auto* lines = child<QPlainTextEdit>(*serials, u"serialLines-10"_s);
        QCOMPARE(lines->placeholderText(), u"Un serial por renglón — 26 billetes"_s);
        lines->setFocus();
        QTest::keyClicks(lines, u"C1"_s);
        QTest::keyClick(lines, Qt::Key_Return);
        // The second Return leaves an empty line, which keeps C3 in third place instead of moving
        // it up to the second bill.
        QTest::keyClick(lines, Qt::Key_Return);
        QTest::keyClicks(lines, u" C3 "_s);
        // The spaces around C3 are trimmed. QString() compares equal to any empty string, so it
        // stands for the blank line.
        QCOMPARE(grid.serials(USD).value(10), (QStringList { u"C1"_s, QString(), u"C3"_s }));
        // 3 × $20 and 26 × $10 make 29 bills; the four serials are AB 123, qx77, C1 and C3.
        QCOMPARE(labelText(*serials, u"serialsChip"_s), u"4 de 29"_s);
    }

    // Tests the counter on its own, without the grid. QTRY_COMPARE keeps processing events until
    // the column count matches, since the new layout may not be in place as soon as resize()
    // returns.
    void fieldsGoTwoPerRowOnANarrowScreen()
    {
        DenominationCounter counter(USD, theme);
        counter.resize(400, 300);
        counter.show();
        QTRY_COMPARE(counter.columns(), 2);
        counter.resize(900, 300);
        QTRY_COMPARE(counter.columns(), 3);
    }

    // The grid drawn as a counting screen holds it, at the two widths of the documentation.
    void drawnAtBothWidths()
    {
        // When the variable is set, the pictures are also written to that directory, which must
        // already exist because nothing here creates it.
        const QString out = qEnvironmentVariable("TALMIR_DOCS_DIR");
        // Takes a copy in every run, so saving is tested without the variable too. The directory
        // is deleted when the case ends.
        QTemporaryDir scratch;
        // A new window for each width starts from an empty count; its children are destroyed with
        // it at the end of the pass.
        for (const auto& [width, height] : { std::pair { 1280, 860 }, std::pair { 1440, 900 } }) {
            QWidget window;
            window.setWindowTitle(u"Conteo de la gaveta"_s);
            window.setAutoFillBackground(true);
            QPalette background = window.palette();
            background.setColor(QPalette::Window, theme.colors.background);
            window.setPalette(background);
            auto* outer = new QVBoxLayout(&window);
            outer->setContentsMargins(48, 32, 48, 32);
            auto* card = new QFrame(&window);
            card->setProperty("card", true);
            // Both windows are wider than this, so the card stays centred with background on
            // either side.
            card->setMaximumWidth(880);
            auto* inner = new QVBoxLayout(card);
            inner->setContentsMargins(28, 24, 28, 24);
            inner->setSpacing(16);
            auto* title = new QLabel(u"Cuenta el efectivo de la gaveta"_s, card);
            title->setFont(theme.font(ui::TextStyle::H5, width));
            inner->addWidget(title);
            CashCountLabels labels;
            labels.dollars = u"Fondo de cambio en dólares — por billete"_s;
            labels.euros = u"Fondo de cambio en euros — por billete"_s;
            labels.bolivares = u"Efectivo Bs inicial"_s;
            labels.summary = u"Fondo al abrir:"_s;
            // These labels replace the grid's own texts, such as "Efectivo contado:" in the
            // summary.
            auto* grid = new CashCountGrid(theme, labels, card);
            inner->addWidget(grid);
            outer->addWidget(card, 0, Qt::AlignHCenter);
            outer->addStretch(1);
            window.resize(width, height);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));

            QTest::keyClicks(countField(*grid, USD, 20), u"3"_s);
            QTest::keyClicks(countField(*grid, USD, 5), u"4"_s);
            QTest::keyClicks(countField(*grid, USD, 1), u"10"_s);
            QTest::keyClicks(countField(*grid, EUR, 50), u"1"_s);
            QTest::keyClicks(countField(*grid, EUR, 10), u"2"_s);
            QTest::keyClicks(grid->bolivaresField(), u"1250,50"_s);
            auto* serials = grid->serialsInput(USD);
            // Opened directly, since working the toggle by keyboard is tested above.
            serials->setExpanded(true);
            QTest::keyClicks(child<QLineEdit>(*serials, u"serial-20-1"_s), u"MB12345678A"_s);
            // The same serial twice on purpose, so that the picture includes the problem message.
            QTest::keyClicks(child<QLineEdit>(*serials, u"serial-20-2"_s), u"MB12345678A"_s);
            // Moves the focus out of the serials, so the picture shows it on a count field.
            countField(*grid, USD, 10)->setFocus();
            // Lets pending layout and paint events run before the window is grabbed.
            QTest::qWait(50);

            const QImage image = window.grab().toImage();
            // grab() works in device pixels, so this holds at a device pixel ratio of 1; at 2 the
            // image would be 2560 wide for a 1280 window.
            QCOMPARE(image.width(), width);
            const QString name = u"cash-count-grid-%1.png"_s.arg(width);
            QVERIFY(image.save(QDir(scratch.path()).filePath(name)));
            if (!out.isEmpty())
                QVERIFY(image.save(QDir(out).filePath(name)));
        }
    }

private:
    // Lives as long as the test object, so it outlasts the widgets built from it in the cases.
    const ui::Theme theme = ui::createAppTheme(DisplaySettings {});
};

// The class is declared in a .cpp file, so the moc output has to be included here, after the
// class.
QTEST_MAIN(TestCashCountGrid)
#include "test_cash_count_grid.moc"
