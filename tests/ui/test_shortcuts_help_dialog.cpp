/*
 * Checks the keyboard help dialog and the key catcher that opens it. The dialog is compared row by
 * row with the shared shortcut table, then opened and closed by each route a user has, with a spy
 * counting its closed signal. The catcher sits on the window and takes its keys before the focused
 * input sees them, so the tests send keys to the search field and check its text as well.
 */
#include "ui/shortcut_keys.h"
#include "ui/shortcuts_help_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace talmir;
using namespace talmir::ui;

namespace {

// The main window as the frame builds it: an input with the focus, F1 taken for the help.
struct Frame
{
    // Declared first because the other members are created as its children; the window also
    // deletes them.
    QWidget window;
    QLineEdit* search = new QLineEdit(&window);
    ShortcutsHelpDialog* help = new ShortcutsHelpDialog(&window);
    ShortcutKeys* keys = new ShortcutKeys({ WindowShortcut::ShortcutHelp }, &window);

    Frame()
    {
        window.resize(1280, 800);
        // The dialog is the context object, so the connection ends when it is destroyed.
        QObject::connect(keys, &ShortcutKeys::activated, help, [this](WindowShortcut shortcut) {
            if (shortcut == WindowShortcut::ShortcutHelp)
                help->toggle();
        });
        window.show();
        window.activateWindow();
        search->setFocus();
    }
};

} // namespace

class TestShortcutsHelpDialog : public QObject
{
    Q_OBJECT
private slots:
    void listsTheSeventeenRowsInOrder()
    {
        ShortcutsHelpDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Atajos de teclado"));
        const auto caps = dialog.findChildren<QLabel*>(QStringLiteral("keyCap"));
        const auto descriptions = dialog.findChildren<QLabel*>(QStringLiteral("shortcutDesc"));
        QCOMPARE(caps.size(), 17);
        QCOMPARE(descriptions.size(), 17);
        const auto& table = shortcutTable();
        // findChildren returns the labels in the order they were created, so label i can be
        // compared with table row i.
        for (int i = 0; i < 17; ++i) {
            QCOMPARE(caps[i]->text(), table[i].keys);
            QCOMPARE(descriptions[i]->text(), table[i].desc);
            QCOMPARE(caps[i]->textFormat(), Qt::PlainText);
            QVERIFY(caps[i]->minimumWidth() >= 92);
            QVERIFY(caps[i]->font().bold());
        }
        // Two rows share the cap "Enter", so a row is identified by its position and not by its
        // keys.
        QCOMPARE(caps[9]->text(), QStringLiteral("Enter"));
        QCOMPARE(caps[13]->text(), QStringLiteral("Enter"));
        QCOMPARE(caps[6]->text(), QStringLiteral("N  *"));

        // Shown, the rows go top to bottom in that order and fit the dialog's width.
        QWidget window;
        window.resize(1280, 800);
        window.show();
        ShortcutsHelpDialog shown(&window);
        // Positions mean something only after layout, so the order on screen is checked on a
        // second dialog that is really shown.
        shown.showCentred();
        QVERIFY(shown.isVisible());
        QVERIFY(shown.width() <= ShortcutsHelpDialog::maxWidth);
        const auto shownCaps = shown.findChildren<QLabel*>(QStringLiteral("keyCap"));
        for (int i = 1; i < 17; ++i)
            QVERIFY(shownCaps[i]->mapTo(&shown, QPoint()).y() > shownCaps[i - 1]->mapTo(&shown, QPoint()).y());
    }

    void f1OpensAndClosesFromAnywhere()
    {
        Frame frame;
        QSignalSpy closed(frame.help, &ShortcutsHelpDialog::closed);
        QTest::keyClick(frame.search, Qt::Key_F1);
        QTRY_VERIFY(frame.help->isVisible());
        // The help key must open the dialog without leaving anything in the field.
        QVERIFY(frame.search->text().isEmpty());

        // With the dialog open the focus may have moved into it or be nowhere; the key then goes
        // to the dialog itself, and the same press must close it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame.help, Qt::Key_F1);
        QTRY_VERIFY(!frame.help->isVisible());
        QCOMPARE(closed.size(), 1);

        // A held F1 does not flicker it.
        QTest::keyPress(frame.search, Qt::Key_F1);
        // The last argument marks the event as an auto-repeat. The first press opened the dialog,
        // so a repeat that also toggled would close it again.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(frame.search, &repeat);
        QVERIFY(frame.help->isVisible());
        QTest::keyRelease(frame.search, Qt::Key_F1);
    }

    void escCloseAndAClickOutsideClose_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cerrar") << QStringLiteral("button");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("click outside") << QStringLiteral("outside");
    }

    void escCloseAndAClickOutsideClose()
    {
        QFETCH(QString, how);
        Frame frame;
        QSignalSpy closed(frame.help, &ShortcutsHelpDialog::closed);
        frame.help->showCentred();
        QVERIFY(frame.help->isVisible());
        if (how == QLatin1String("button")) {
            auto* close = frame.help->findChild<QPushButton*>(QStringLiteral("closeButton"));
            QCOMPARE(close->text(), QStringLiteral("Cerrar"));
            QTest::mouseClick(close, Qt::LeftButton);
        } else if (how == QLatin1String("esc")) {
            QTest::keyClick(frame.help, Qt::Key_Escape);
        } else {
            // Through the window system, as a real click: the popup sees it land outside.
            QTest::mouseClick(frame.window.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
        }
        QTRY_VERIFY(!frame.help->isVisible());
        // Whichever way it was closed, the signal comes exactly once.
        QCOMPARE(closed.size(), 1);
    }

    void takenKeysNeverReachTheInputs()
    {
        Frame frame;
        // A second catcher on the same window, beside the one for F1. Each reports only its own
        // shortcuts, so the help stays closed below.
        ShortcutKeys equipment({ WindowShortcut::StationEquipment }, &frame.window);
        QSignalSpy pressed(&equipment, &ShortcutKeys::activated);
        QTest::keyClicks(frame.search, QStringLiteral("ibuprofeno"));
        QTest::keyClick(frame.search, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        // The combination counts with Shift held as well, which brings the total to two.
        QTest::keyClick(frame.search, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        // Neither press adds a letter: the field holds only what was typed before them.
        QCOMPARE(frame.search->text(), QStringLiteral("ibuprofeno"));
        QCOMPARE(pressed.size(), 2);
        QCOMPARE(pressed.first().first().value<WindowShortcut>(), WindowShortcut::StationEquipment);
        QVERIFY(!frame.help->isVisible());

        // Disabled, the catcher lets the key through.
        equipment.setEnabled(false);
        QTest::keyClick(frame.search, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        // Still two: a disabled catcher reports nothing.
        QCOMPARE(pressed.size(), 2);
    }
};

QTEST_MAIN(TestShortcutsHelpDialog)
#include "test_shortcuts_help_dialog.moc"
