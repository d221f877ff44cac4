/*
 * Opens the header's menus as real widgets and checks what the cashier would see and press. The
 * menu data comes from buildHeaderMenus and arrangeMenus, and a HeaderMenuButton shows it in a
 * popup. The tests then measure the labels inside that popup, or send it keys and watch the
 * button's signal. The theme is built once and shared by both tests.
 */
#include "app/frame_menus.h"
#include "app/gui/header_menu.h"
#include "core/display_settings.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

// Where the label's and the hint's text are drawn, in the entry's coordinates.
QRect textRect(const QLabel* label, const QWidget* entry)
{
    const QRect inLabel = label->contentsRect();
    return QRect(label->mapTo(entry, inLabel.topLeft()), inLabel.size());
}

} // namespace

// The header's drop-downs as the cashier opens them, with the program's theme: every entry tall enough
// for its label above its hint, both whole; the keyboard chooses with Enter.
class TestHeaderMenus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_theme = ui::createAppTheme(DisplaySettings {});
        ui::applyTheme(*qApp, m_theme);
    }

    void entriesShowLabelAboveHintWhole_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("key");
        for (bool session : { false, true }) {
            for (const char* key : { "documentos", "caja", "fiscal", "mas" })
                QTest::addRow("%s, %s", key, session ? "open shift" : "no shift")
                    << session << QString::fromLatin1(key);
        }
    }

    void entriesShowLabelAboveHintWhole()
    {
        QFETCH(bool, session);
        QFETCH(QString, key);
        // At 899 wide "Más" holds the last three menus, with the longest hints of all.
        const MenuBar bar = arrangeMenus(buildHeaderMenus({ session, true, true }), key == u"mas"_s ? 899 : 1440);
        // The overflow menu is the starting value and stays for the "mas" rows; for the other keys
        // the shown menu replaces it. At 1440 nothing overflows, so a key that matches no menu
        // leaves this empty and the check below fails.
        std::optional<HeaderMenu> menu = bar.more;
        for (const HeaderMenu& shown : bar.shown) {
            if (shown.key == key)
                menu = shown;
        }
        QVERIFY(menu);

        QWidget window;
        window.resize(1280, 200);
        // Declared after its parent window so that it is destroyed first; the other way round the
        // window would try to delete a button that lives on the stack.
        HeaderMenuButton button(*menu, m_theme, &window);
        button.move(900, 10);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button.open();
        HeaderMenuPopup* popup = button.popup();
        QVERIFY(popup);
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QVERIFY(popup->width() >= HeaderMenuPopup::minimumWidth);
        const QImage picture = popup->grab().toImage();
        // With the variable unset no picture is written, and a failed save does not fail the test.
        if (const QByteArray folder = qgetenv("TALMIR_SHOT_DIR"); !folder.isEmpty())
            picture.save(QDir(QString::fromLocal8Bit(folder)).filePath(u"menu-%1-%2.png"_s.arg(key).arg(session)));

        const auto entries = popup->findChildren<MenuEntryButton*>();
        QCOMPARE(entries.size(), menu->items.size());
        for (const MenuEntryButton* entry : entries) {
            const auto* label = entry->findChild<QLabel*>(u"menuItemLabel"_s);
            const auto* hint = entry->findChild<QLabel*>(u"menuItemHint"_s);
            QVERIFY(label);
            const QRect labelRect = textRect(label, entry);
            QVERIFY2(entry->rect().contains(labelRect), qPrintable(label->text()));
            // Room for the full advance of the text on one line means that the label is not cut
            // short.
            QVERIFY2(
                labelRect.width() >= label->fontMetrics().horizontalAdvance(label->text()), qPrintable(label->text()));
            QVERIFY2(labelRect.height() >= label->fontMetrics().height(), qPrintable(label->text()));
            if (!hint)
                continue;
            const QRect hintRect = textRect(hint, entry);
            // bottom() is the last pixel row inside the rectangle: a label at top 4 with height 16
            // ends at 19, so the hint may start at 20 but not at 19.
            QVERIFY2(labelRect.bottom() < hintRect.top(), qPrintable(label->text() + u" / "_s + hint->text()));
            QVERIFY2(entry->rect().contains(hintRect), qPrintable(hint->text()));
            QVERIFY2(hintRect.width() >= hint->fontMetrics().horizontalAdvance(hint->text()), qPrintable(hint->text()));
            QVERIFY2(hintRect.height() >= hint->fontMetrics().height(), qPrintable(hint->text()));
        }
        popup->close();
    }

    void enterChoosesTheFocusedEntry()
    {
        const MenuBar bar = arrangeMenus(buildHeaderMenus({ true, true, true }), 1440);
        const HeaderMenu& documentos = bar.shown.first();
        QCOMPARE(documentos.key, u"documentos"_s);
        QWidget window;
        HeaderMenuButton button(documentos, m_theme, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy chosen(&button, &HeaderMenuButton::chosen);

        button.open();
        QVERIFY(QTest::qWaitForWindowExposed(button.popup()));
        // Opening must put the focus on the first entry for one Down to reach items[1].
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().value<MenuAction>(), documentos.items[1].action);
        QTRY_VERIFY(!button.popup());

        button.open();
        QVERIFY(QTest::qWaitForWindowExposed(button.popup()));
        // The keypad's Enter without an arrow key must choose items[0]: the reopened menu starts
        // at the top again, not at the entry chosen before.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(chosen.last().first().value<MenuAction>(), documentos.items[0].action);
    }

private:
    ui::Theme m_theme;
};

QTEST_MAIN(TestHeaderMenus)
#include "test_header_menus.moc"
