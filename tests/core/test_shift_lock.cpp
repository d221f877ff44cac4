/*
 * Checks how a station locks after ten idle minutes and how the cashier opens it again. The state
 * shared by the parts is one stamp in local storage: activity renews it, check() compares it with
 * the clock, and a new session on the same storage finds it again. The first tests drive ShiftLock
 * alone over a temporary file, the later ones go through a signed-in session and the unlock form.
 * Time moves only when a test advances the clock, so check() has to be called after each advance
 * for a lock to show.
 */
#include "station_fixture.h"

#include "station/shift_lock_unlock.h"

#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Results are cast to double in the comparisons because the stored stamp is read as a double.
// Milliseconds since the epoch stay far below 2^53, so the cast is exact.
qint64 nowMs(const Clock& clock)
{
    return clock.now().toMSecsSinceEpoch();
}

std::optional<double> storedStamp(const LocalStorage& storage)
{
    return readLastActivity(storage);
}

// Login is awaited before the session check starts, so the check works on a finished login. The
// default password is the one the unlock tests type again.
void signIn(StationFixture& station, const QString& user, const QString& password = u"caja1234"_s)
{
    await(station.session.login(user, password));
    await(station.session.checkUserSession());
}

} // namespace

// Qt Test calls each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own storage and clock, so no stamp carries over from
// one to the next.
class TestShiftLock : public QObject
{
    Q_OBJECT

private slots:
    void stampsThatNeverLock_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("zero") << u"0"_s;
        QTest::newRow("negative") << u"-5000"_s;
        QTest::newRow("not a number") << u"ayer"_s;
        QTest::newRow("infinite") << u"inf"_s;
    }

    void stampsThatNeverLock()
    {
        QFETCH(QString, stored);
        // Locals are destroyed in reverse order, so the directory is removed only after the
        // storage that keeps its file there is gone.
        QTemporaryDir dir;
        LocalStorage storage(dir.filePath(u"ls.json"_s));
        ManualClock clock;
        storage.setItem(QLatin1String(LAST_ACTIVITY_KEY), stored);
        QVERIFY(!readLastActivity(storage));
        // A missing stamp counts as not expired, so unreadable text leads to an open station, not
        // a locked one.
        QVERIFY(!isIdleExpired(readLastActivity(storage), nowMs(clock)));

        ShiftLock lock(storage, clock);
        lock.setEnabled(true);
        QVERIFY(!lock.isLocked());
        QCOMPARE(storedStamp(storage), double(nowMs(clock))); // a fresh stamp at once
    }

    void idleTime()
    {
        QTemporaryDir dir;
        LocalStorage storage(dir.filePath(u"ls.json"_s));
        ManualClock clock;
        ShiftLock lock(storage, clock);
        // The spy is connected before the lock is enabled, so the count of 1 further down also
        // proves that enabling sent no change.
        QSignalSpy changes(&lock, &ShiftLock::lockedChanged);
        lock.setEnabled(true);
        QCOMPARE(lock.checkTimer().interval(), 15'000);
        QVERIFY(lock.checkTimer().isActive());

        clock.advance(9min + 59s);
        lock.check();
        QVERIFY(!lock.isLocked());
        // This brings the idle time to exactly 10 min, which already locks: the limit itself
        // counts as expired, while 9 min 59 s did not.
        clock.advance(1s);
        lock.check();
        QVERIFY(lock.isLocked());
        QCOMPARE(changes.count(), 1);

        // Activity while locked does not count.
        const auto lockedStamp = storedStamp(storage);
        // One minute is more than the 15 s between writes, so an unchanged stamp below can only
        // come from the lock refusing activity.
        clock.advance(1min);
        lock.recordActivity();
        QCOMPARE(storedStamp(storage), lockedStamp);

        // Unlocking has to write a new stamp. The old one dates from minute 0, so the check at
        // minute 16 would otherwise lock the station again at once.
        lock.unlock();
        QVERIFY(!lock.isLocked());
        QCOMPARE(storedStamp(storage), double(nowMs(clock)));
        clock.advance(5min);
        lock.check();
        QVERIFY(!lock.isLocked());

        // Signing out stops the lock.
        clock.advance(20min);
        // By now 25 min have passed since the unlock, enough for check() to lock if the lock were
        // still enabled.
        lock.setEnabled(false);
        lock.check();
        QVERIFY(!lock.isLocked());
        QVERIFY(!lock.checkTimer().isActive());
    }

    void activityIsWrittenAtMostEvery15Seconds()
    {
        QTemporaryDir dir;
        LocalStorage storage(dir.filePath(u"ls.json"_s));
        ManualClock clock;
        ShiftLock lock(storage, clock);
        lock.setEnabled(true);

        // Enabling has just written a stamp, so the clock must move at least 15 s before activity
        // is stored again.
        clock.advance(1min);
        lock.recordActivity();
        const auto first = nowMs(clock);
        QCOMPARE(storedStamp(storage), double(first));
        clock.advance(5s);
        lock.recordActivity();
        QCOMPARE(storedStamp(storage), double(first));
        // The 15 s run from the last write, not from the last call: 5 s + 10 s reaches the limit
        // exactly, although the refused call was only 10 s ago.
        clock.advance(10s);
        lock.recordActivity();
        QCOMPARE(storedStamp(storage), double(nowMs(clock)));

        // Steady activity keeps the station open past ten minutes.
        for (int i = 0; i < 50; ++i) {
            // Steps of 20 s are longer than the write interval, so each pass renews the stamp. The
            // 50 passes add up to 1000 s, or 16 min 40 s, well past the idle limit.
            clock.advance(20s);
            lock.recordActivity();
            lock.check();
        }
        QVERIFY(!lock.isLocked());
    }

    void restartAfterTwelveIdleMinutesOpensLocked()
    {
        StationFixture station;
        station.pair();
        signIn(station, u"maria.gonzalez"_s);
        QVERIFY(!station.session.shiftLock().isLocked());
        station.clock.advance(12min);

        // The second session shares the storage, database and clock of the first, as a restarted
        // program would, so the old stamp is all it has to tell how long the station was idle.
        Session restarted(SessionContext {
            station.storage, station.client, station.pairing, station.db(), station.clock, &station.notices });
        // Connected before start(), because the lock is announced while the session is starting.
        QSignalSpy locked(&restarted, &Session::locked);
        await(restarted.start());
        QVERIFY(restarted.authenticated());
        QVERIFY(restarted.shiftLock().isLocked());
        QCOMPARE(locked.count(), 1);
    }

    void unlockWithThePassword()
    {
        StationFixture station;
        station.pair();
        station.storeLocalCashiers({ u"maria.gonzalez"_s, u"jose.perez"_s });
        signIn(station, u"maria.gonzalez"_s);
        // Checked by the user name: the local copy's e-mail no longer matches the session's.
        station.db().execute(u"UPDATE local_cashiers SET email = 'otra@santaelena.example'"
                             u" WHERE username = 'maria.gonzalez'"_s);
        station.clock.advance(10min);
        station.session.shiftLock().check();
        QVERIFY(station.session.shiftLock().isLocked());

        ShiftUnlockForm form(station.session, station.db());
        QCOMPARE(form.userName(), u"María González"_s);
        QVERIFY(!form.canSubmit());
        QSignalSpy cleared(&form, &ShiftUnlockForm::passwordCleared);

        // One character longer than the right password. A failed try must empty the field and
        // leave the station locked.
        form.setPassword(u"caja12345"_s);
        await(form.submit());
        QCOMPARE(form.error(), ShiftUnlockForm::wrongPasswordMessage);
        QCOMPARE(form.password(), QString());
        QCOMPARE(cleared.count(), 1);
        QVERIFY(station.session.shiftLock().isLocked());

        station.serverDown(); // the server is never asked
        form.setPassword(u"caja1234"_s);
        await(form.submit());
        QVERIFY(!form.error());
        QVERIFY(!station.session.shiftLock().isLocked());
        // The form's unlock renews the stamp just as a direct unlock() does, so the next check
        // does not lock again.
        QCOMPARE(readLastActivity(station.storage), double(nowMs(station.clock)));
    }

    void unlockCheckThatFails()
    {
        StationFixture station;
        station.pair();
        signIn(station, u"maria.gonzalez"_s);
        station.clock.advance(11min);
        station.session.shiftLock().check();
        // Without the table the password can't be compared at all. That has to give a message of
        // its own, not the wrong password one, and the station stays locked even though the
        // password typed is right.
        station.database.execRaw(u"DROP TABLE local_cashiers"_s);

        ShiftUnlockForm form(station.session, station.db());
        form.setPassword(u"caja1234"_s);
        await(form.submit());
        QCOMPARE(form.error(), ShiftUnlockForm::checkFailedMessage);
        QVERIFY(station.session.shiftLock().isLocked());
        // The busy flag must also drop on the failure path, so the cashier can try again.
        QVERIFY(!form.checking());
    }

    void switchUserEndsTheSession()
    {
        StationFixture station;
        station.pair();
        signIn(station, u"maria.gonzalez"_s);
        station.clock.advance(10min);
        station.session.shiftLock().check();
        ShiftUnlockForm form(station.session, station.db());
        await(form.switchUser());
        QVERIFY(station.session.unauthenticated());
        // Ending the session also lifts the lock, so the next user doesn't meet the previous
        // cashier's lock.
        QVERIFY(!station.session.shiftLock().isLocked());
    }
};

QTEST_GUILESS_MAIN(TestShiftLock)
#include "test_shift_lock.moc"
