/*
 * Checks the lock a till puts up after idle time: when it appears, that keys and shortcuts stay
 * without effect under it, and the two ways out, the right password or a change of cashier.
 * LockedWindow signs a cashier in and builds a window with a text field and two shortcuts that
 * raise counters, so a key that gets past the lock leaves a trace. Time is the fixture's clock,
 * moved by hand; idle() moves it and then runs the lock's check.
 */
#include "station_fixture.h"

#include "core/gui/caps_lock.h"
#include "core/gui/shift_lock_activity.h"
#include "core/gui/shift_unlock_dialog.h"
#include "ui/shortcut_keys.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Answers "off" for certain, not "unknown", so the keyboard of the machine running the test has no
// say.
class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

template <typename T> T* child(QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// A window with a sale field, a widget shortcut and the window keys the main frame takes.
struct LockedWindow : StationFixture
{
    LockedWindow()
        : theme(ui::createAppTheme(DisplaySettings {}))
    {
        // The order matters: the till is paired and its cashier stored before the sign-in, and the
        // session is checked before the lock's widgets are built on it.
        pair();
        storeLocalCashiers({ u"maria.gonzalez"_s });
        const QString user = u"maria.gonzalez"_s;
        const QString password = u"caja1234"_s;
        await(session.login(user, password));
        await(session.checkUserSession());

        // The layout, the field and the shortcut belong to the window, so nothing here is deleted
        // by hand. The window is a member and goes before the StationFixture base, so the session
        // and the database are still there while it is taken down.
        auto* layout = new QVBoxLayout(&window);
        saleField = new QLineEdit;
        layout->addWidget(saleField);
        // The two keys take different routes: F2 is a plain Qt shortcut and F1 comes through
        // ShortcutKeys. The lock has to hold both.
        auto* charge = new QShortcut(QKeySequence(Qt::Key_F2), &window);
        QObject::connect(charge, &QShortcut::activated, [this] { ++charges; });
        auto* keys = new ui::ShortcutKeys({ WindowShortcut::ShortcutHelp }, &window);
        QObject::connect(keys, &ui::ShortcutKeys::activated, [this] { ++helps; });
        activity = new ShiftLockActivity(session.shiftLock(), &window);
        dialog = new ShiftUnlockDialog(session, db(), theme, std::make_shared<NoCapsLock>(), &window);
        window.resize(1000, 700);
        window.show();
        // Qt runs window shortcuts only in the active window, so the constructor waits for that.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    // Moves the clock and checks the lock at once, so ten idle minutes take no real time.
    void idle(std::chrono::milliseconds time)
    {
        clock.advance(time);
        session.shiftLock().check();
    }

    // Declared before the window, so it is destroyed after the window and what hangs on it.
    ui::Theme theme;
    QWidget window;
    QLineEdit* saleField;
    ShiftLockActivity* activity;
    ShiftUnlockDialog* dialog;
    int charges = 0;
    int helps = 0;
};

} // namespace

class TestShiftUnlockDialog : public QObject
{
    Q_OBJECT

private slots:
    void lockTakesEveryKeyUntilTheRightPassword()
    {
        LockedWindow station;
        station.saleField->setFocus();
        // Both keys work before the lock, so counters that stand still later are the lock's doing.
        QTest::keyClick(station.saleField, Qt::Key_F2);
        QTest::keyClick(station.saleField, Qt::Key_F1);
        QCOMPARE(station.charges, 1);
        QCOMPARE(station.helps, 1);
        QVERIFY(!station.dialog->isVisible());

        station.idle(10min);
        QVERIFY(station.dialog->isVisible());
        QVERIFY(station.dialog->isBlocking());
        // The lock covers the whole window, leaving no part of the sale to click on.
        QCOMPARE(station.dialog->geometry(), station.window.rect());
        QCOMPARE(child<QLabel>(*station.dialog, u"unlockUserName"_s)->text(), u"María González"_s);
        auto* password = child<QLineEdit>(*station.dialog, u"unlockPassword"_s);
        auto* button = child<QPushButton>(*station.dialog, u"unlockButton"_s);
        QVERIFY(!button->isEnabled());

        // Nothing under the lock hears a key, and no shortcut runs, whatever has the focus.
        const auto stamp = readLastActivity(station.storage);
        QTest::keyClicks(station.saleField, u"abc"_s);
        QTest::keyClick(station.saleField, Qt::Key_F2);
        QTest::keyClick(password, Qt::Key_F1);
        QTest::keyClick(password, Qt::Key_F2);
        // Escape closes an ordinary Qt dialog, so it is tried as well.
        QTest::keyClick(password, Qt::Key_Escape);
        QCOMPARE(station.saleField->text(), QString());
        QCOMPARE(station.charges, 1);
        QCOMPARE(station.helps, 1);
        QVERIFY(station.dialog->isVisible());
        QCOMPARE(readLastActivity(station.storage), stamp);

        // A session check while the cashier types leaves the field alone.
        QTest::keyClicks(password, u"caja"_s);
        await(station.session.checkUserSession());
        QCOMPARE(password->text(), u"caja"_s);
        QTest::keyClicks(password, u"9999"_s);
        QVERIFY(button->isEnabled());
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_COMPARE(child<QLabel>(*station.dialog, u"unlockError"_s)->text(), u"Clave incorrecta."_s);
        // A refusal empties the field, so the right password below starts from nothing.
        QCOMPARE(password->text(), QString());
        QVERIFY(station.dialog->isVisible());

        QTest::keyClicks(password, u"caja1234"_s);
        QTest::keyClick(password, Qt::Key_Enter);
        QTRY_VERIFY(!station.dialog->isVisible());
        QVERIFY(!station.session.shiftLock().isLocked());
        QVERIFY(!station.dialog->isBlocking());

        QTest::keyClicks(station.saleField, u"x"_s);
        QTest::keyClick(station.saleField, Qt::Key_F2);
        // Exactly "x": the "abc" typed under the lock is not delivered late.
        QCOMPARE(station.saleField->text(), u"x"_s);
        QCOMPARE(station.charges, 2);
    }

    // "Retomar" without a password cannot be pressed, and looks so.
    void disabledRetomarLooksDisabled()
    {
        LockedWindow station;
        ui::applyTheme(*qApp, station.theme);
        station.idle(10min);
        QVERIFY(station.dialog->isVisible());
        auto* password = child<QLineEdit>(*station.dialog, u"unlockPassword"_s);
        auto* button = child<QPushButton>(*station.dialog, u"unlockButton"_s);
        // Takes the colour eight pixels from the left edge at half height, beside the text and
        // away from the corners.
        const auto face = [button] {
            const QImage picture = button->grab().toImage();
            return picture.pixelColor(8, picture.height() / 2);
        };
        QVERIFY(!button->isEnabled());
        const QColor disabled = face();
        // Any text enables the button, even half a password; whether it is right is decided on
        // pressing.
        QTest::keyClicks(password, u"caja"_s);
        QVERIFY(button->isEnabled());
        QCOMPARE(face(), station.theme.colors.primary.main);
        QVERIFY2(disabled != face(), qPrintable(disabled.name()));
        qApp->setStyleSheet(QString());
    }

    void anotherCashierLeavesTheLockThroughSignIn()
    {
        LockedWindow station;
        station.idle(11min);
        QVERIFY(station.dialog->isVisible());
        QSignalSpy signedOut(&station.session, &Session::signedOut);
        // No password is typed: changing the cashier signs the session out, and the lock goes with
        // it.
        QTest::mouseClick(child<QPushButton>(*station.dialog, u"switchUserButton"_s), Qt::LeftButton);
        QTRY_COMPARE(signedOut.count(), 1);
        QVERIFY(!station.dialog->isVisible());
        QVERIFY(!station.dialog->isBlocking());
    }

    void activityKeepsTheStationOpen()
    {
        LockedWindow station;
        // The key comes at minute 9. At minute 18 only 9 minutes have been idle, so the till stays
        // open; at minute 19 it is 10, and the lock appears. Had the key not counted, it would
        // have locked at minute 18.
        station.clock.advance(9min);
        QTest::keyClicks(station.saleField, u"1"_s);
        station.idle(9min);
        QVERIFY(!station.dialog->isVisible());
        station.idle(1min);
        QVERIFY(station.dialog->isVisible());
    }
};

QTEST_MAIN(TestShiftUnlockDialog)
#include "test_shift_unlock_dialog.moc"
