/*
 * Checks which notices are visible, in what order and for how long. With a ManualClock, time moves
 * only through advance(), and the tests then call expire() to drop what is due, so the two calls
 * go in that order. The last test uses the system clock instead and leaves the removal to the
 * timer inside Notices.
 */
#include "core/notices.h"

#include <QtTest>

using namespace talmir;
using namespace std::chrono_literals;

class TestNotices : public QObject
{
    Q_OBJECT

    static QStringList texts(const QList<Notice>& notices)
    {
        QStringList out;
        for (const auto& n : notices)
            out << n.text;
        return out;
    }

private slots:
    void showsTheNewestFourEachForItsTime()
    {
        ManualClock clock;
        Notices notices(clock);
        notices.info(QStringLiteral("a")); // 2,500 ms by default
        clock.advance(1s);
        // Starts at 1 s and lasts 6 s, so it is due at 7 s, long after the notices that follow it.
        notices.success(QStringLiteral("b"), 6s);
        notices.warning(QStringLiteral("c"));
        notices.error(QStringLiteral("d"));
        notices.message(QStringLiteral("e"));
        // Newest first and at most four. "a" is pushed out of view but remains in all().
        QCOMPARE(texts(notices.visible()), (QStringList { "e", "d", "c", "b" }));
        QCOMPARE(notices.all().size(), 5);

        // "a" still counts its time while hidden and is gone at 2.5 s.
        clock.advance(1500ms - 1ms);
        // The clock stands at 2.499 s, one millisecond before "a" is due.
        notices.expire();
        QCOMPARE(notices.all().size(), 5);
        clock.advance(1ms);
        // A notice goes at the very moment its time is up, not after it.
        notices.expire();
        QCOMPARE(texts(notices.all()), (QStringList { "e", "d", "c", "b" }));

        clock.advance(1s); // 2.5 s after "c", "d" and "e"
        notices.expire();
        QCOMPARE(texts(notices.visible()), (QStringList { "b" }));
        clock.advance(3500ms);
        // 1 + 1.5 + 1 + 3.5 s makes 7 s, the end of "b".
        notices.expire();
        QVERIFY(notices.visible().isEmpty());
    }

    void aNoticeWithAnIdReplacesTheEarlierOne()
    {
        ManualClock clock;
        Notices notices(clock);
        QSignalSpy changed(&notices, &Notices::changed);
        notices.info(QStringLiteral("El servidor está tardando"), 8s, QStringLiteral("servidor-lento"));
        notices.message(QStringLiteral("otro"));
        clock.advance(7s);
        notices.warning(QStringLiteral("Sigue tardando"), 8s, QStringLiteral("servidor-lento"));

        const auto shown = notices.visible();
        // "otro" has outlived its default time by now but still counts, because notices leave
        // through expire() and it has not been called yet.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].id, QStringLiteral("servidor-lento")); // keeps its place
        QCOMPARE(shown[1].text, QStringLiteral("Sigue tardando"));
        QCOMPARE(shown[1].kind, NoticeKind::Warning);
        // The replacement announces itself just as the two new notices did.
        QCOMPARE(changed.size(), 3);

        // The replacement counts its own time again.
        clock.advance(7s);
        // The clock is at 14 s. The first notice would have ended at 8 s, but its replacement
        // started at 7 s and lasts until 15 s.
        notices.expire();
        QVERIFY(notices.find(QStringLiteral("servidor-lento")));
        clock.advance(1s);
        notices.expire();
        QVERIFY(!notices.find(QStringLiteral("servidor-lento")));
    }

    void noticesThatStayUntilClosed()
    {
        ManualClock clock;
        Notices notices(clock);
        int restarts = 0;
        Notice update;
        update.kind = NoticeKind::Success;
        update.text = QStringLiteral("Actualización 1.0.1 lista");
        update.description = QStringLiteral("Reinicie el POS para aplicar los cambios.");
        // No duration means no deadline, so even the 24 hours below do not remove it.
        update.duration = std::nullopt;
        update.action = NoticeAction { QStringLiteral("Reiniciar ahora"), [&restarts] { ++restarts; } };
        // The notice was given no id, so the one returned here is the only handle for running its
        // action.
        const QString id = notices.show(update);
        const QString waiting = notices.loading(
            QStringLiteral("La venta se está subiendo al servidor"), QStringLiteral("anular-esperando"));
        QCOMPARE(waiting, QStringLiteral("anular-esperando"));

        clock.advance(24h);
        notices.expire();
        QCOMPARE(notices.visible().size(), 2);

        notices.runAction(id);
        QCOMPARE(restarts, 1);
        QVERIFY(!notices.find(id)); // the action closes it
        notices.dismiss(waiting);
        QVERIFY(notices.visible().isEmpty());
    }

    void theTimerExpiresNoticesOnItsOwn()
    {
        SystemClock clock;
        Notices notices(clock);
        notices.info(QStringLiteral("breve"), 10ms);
        notices.info(QStringLiteral("larga"));
        // Polling runs the event loop, which lets the timer fire. The second notice has the longer
        // default time, so there is a stretch in which it stands alone.
        QTRY_COMPARE(texts(notices.visible()), QStringList { "larga" });
    }
};

QTEST_GUILESS_MAIN(TestNotices)
#include "test_notices.moc"
