/*
 * Checks that F11 switches a window between full screen and its former state and that the choice
 * is kept in local storage. Creating the key object applies a stored choice at once, before the
 * window is shown; after that each press changes the window and writes "1" or "0". The tests use
 * separate storage files in one temporary folder, so neither sees the other's choice.
 */
#include "ui/full_screen_key.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using namespace talmir::ui;

class TestFullScreenKey : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void theStoredPreferenceHoldsBeforeTheFirstScreen_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("windowed") << QStringLiteral("0") << false;
        QTest::newRow("full screen") << QStringLiteral("1") << true;
    }

    void theStoredPreferenceHoldsBeforeTheFirstScreen()
    {
        QFETCH(QString, stored);
        QFETCH(bool, fullScreen);
        LocalStorage storage(dir.filePath(QStringLiteral("restore.json")));
        storage.setItem(QStringLiteral("pos.fullscreen"), stored);
        QWidget window;
        // The window starts in the opposite state to the stored one, so both rows pass only if the
        // constructor really changes it.
        window.setWindowState(Qt::WindowMaximized | (fullScreen ? Qt::WindowNoState : Qt::WindowFullScreen));
        FullScreenKey key(&window, &storage);
        QCOMPARE(window.windowState().testFlag(Qt::WindowFullScreen), fullScreen);
        QVERIFY(window.windowState().testFlag(Qt::WindowMaximized)); // kept underneath
        QCOMPARE(storage.getItem(QStringLiteral("pos.fullscreen")), stored);
    }

    void f11TwiceReturnsToTheFirstState()
    {
        LocalStorage storage(dir.filePath(QStringLiteral("toggle.json")));
        QWidget window;
        auto* search = new QLineEdit(&window);
        FullScreenKey key(&window, &storage);
        // With no stored choice the constructor writes no default, so an empty entry still means
        // the user has not chosen.
        QVERIFY(!storage.getItem(QStringLiteral("pos.fullscreen"))); // nothing until the first change
        window.show();
        search->setFocus();

        // The key goes to the field and not to the window, so it must be caught wherever the focus
        // is.
        QTest::keyClick(search, Qt::Key_F11);
        QVERIFY(window.windowState().testFlag(Qt::WindowFullScreen));
        QCOMPARE(storage.getItem(QStringLiteral("pos.fullscreen")), QStringLiteral("1"));
        QTest::keyClick(search, Qt::Key_F11);
        QVERIFY(!window.windowState().testFlag(Qt::WindowFullScreen));
        QCOMPARE(storage.getItem(QStringLiteral("pos.fullscreen")), QStringLiteral("0"));
    }
};

QTEST_MAIN(TestFullScreenKey)
#include "test_full_screen_key.moc"
