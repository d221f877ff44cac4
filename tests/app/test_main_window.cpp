/*
 * Opens the real main window under different configurations and checks its full-screen, maximised
 * and restored states, its size limits and how closing it ends the program. Each test builds its
 * own window from an ApplicationConfig and calls showAsConfigured before looking at it. The window
 * state is read back through Qt, so the results also depend on the platform plugin the test runs
 * with.
 */
#include "app/application_config.h"
#include "app/gui/main_window.h"
#include "app/gui/startup.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace talmir;

// Each slot's window is a local, destroyed when the slot returns, so no window is left open for
// the next test.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    // The default configuration asks for both states at once. Maximised has to survive beneath
    // full screen, so that leaving full screen gives a maximised window and not a small one.
    void opensFullScreenOverMaximised()
    {
        MainWindow window { ApplicationConfig {} };
        window.showAsConfigured();
        QCOMPARE(window.windowTitle(), QStringLiteral("TALMIR \u2014 POS"));
        QCOMPARE(window.objectName(), QStringLiteral("main"));
        QCOMPARE(window.minimumSize(), QSize(1280, 800));
        QVERIFY(window.isFullScreenOn());
        QVERIFY(window.windowState().testFlag(Qt::WindowMaximized));

        window.setFullScreen(false);
        QVERIFY(!window.isFullScreenOn());
        QVERIFY(window.windowState().testFlag(Qt::WindowMaximized));

        // The maximised state is cleared first so that the resize acts on a normal window. 800 by
        // 600 is below the minimum in both directions and must be raised to at least 1280 by 800.
        window.setWindowState(Qt::WindowNoState);
        window.resize(800, 600);
        QVERIFY(window.width() >= 1280 && window.height() >= 800);
    }

    void restoredWindowIsCentred()
    {
        // With both flags off the window takes its restored size, which is larger than the
        // minimum.
        ApplicationConfig config;
        config.window.fullscreen = false;
        config.window.maximized = false;
        MainWindow window { config };
        window.showAsConfigured();
        QCOMPARE(window.size(), QSize(1440, 900));
        // Within the frame's width: its margins are not known before the window is first shown.
        const QPoint offCentre = window.frameGeometry().center() - window.screen()->availableGeometry().center();
        // Manhattan length adds the horizontal and vertical offsets: 5 and 3 pass with 8, while 5
        // and 4 fail with 9.
        QVERIFY2(offCentre.manhattanLength() <= 8,
            qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    }

    void normalCloseEndsTheLoopWithZero()
    {
        MainWindow window { ApplicationConfig {} };
        window.showAsConfigured();
        // A zero timer fires once the event loop is running. Closing the window before exec would
        // leave the loop with no close to react to, and the test would hang.
        QTimer::singleShot(0, &window, &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
