/*
 * Drives the bootstrap dialog against a simulated back end, from start() to its closing, its
 * retries or its offers to the cashier. Downloads run on the real event loop, which settled()
 * spins, while the dialog's delays hang on manual timers that move only when a test advances them.
 * A test therefore waits for the run to end first and advances the timers afterwards. Faults and
 * refused connections set on the simulated HTTP side choose which outcome the dialog has to show.
 */
#include "sync_pull_fixture.h"

#include "sync/gui/bootstrap_dialog.h"
#include "sync/timers.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct DialogFixture : BootstrapFixture
{
    DialogFixture()
        : timers(clock)
        , cache(clock)
        , dialog(sync::BootstrapDialogContext { bootstrap, timers, &cache, {}, [this]() -> QCoro::Task<> {
                                                   ++signOuts;
                                                   co_return;
                                               } })
    { }

    template <typename T> T* find(const QString& name) { return dialog.findChild<T*>(name); }
    // Visibility is judged relative to the dialog, so it does not depend on the dialog being on
    // screen. A name that no widget has counts as not shown, which means a misspelt name would
    // satisfy a negative check.
    bool shown(const QString& name) { return find<QWidget>(name) && find<QWidget>(name)->isVisibleTo(&dialog); }
    // The dialog's run has ended, one way or the other.
    bool settled()
    {
        // Waits up to 10 s of real time. Both conditions are needed: the run must have stopped and
        // the model must hold its result, or a check could read the state in between.
        return QTest::qWaitFor(
            [this] {
                const auto& model = dialog.model();
                return !bootstrap.isRunning() && (model.done() || model.problem().has_value());
            },
            10'000);
    }

    // Declared before the dialog, whose context refers to them: they are built first and destroyed
    // last.
    sync::ManualTimers timers;
    QueryCache cache;
    int signOuts = 0;
    sync::BootstrapDialog dialog;
};

} // namespace

class TestBootstrapDialog : public QObject
{
    Q_OBJECT

private slots:
    void captionCountsInVenezuelanForm()
    {
        // The period groups thousands, so 12'345 reads "12.345". A count of zero is left out and
        // the caption ends in an ellipsis instead.
        QCOMPARE(sync::bootstrapCaption(u"products"_s, 12'345), u"Descargando productos · 12.345 registros"_s);
        QCOMPARE(sync::bootstrapCaption(u"lots"_s, 0), u"Descargando inventario…"_s);
    }

    // The bar stays at 95 % at most while the run goes, then 100 %; the dialog closes a second later.
    void progressCapsUntilTheRunEnds()
    {
        DialogFixture f;
        QList<int> values;
        // Connected before start() so that the early values are recorded too.
        QObject::connect(&f.dialog.model(), &sync::BootstrapDialogModel::changed, &f.dialog,
            [&] { values.append(f.find<QProgressBar>(u"progress"_s)->value()); });
        QSignalSpy closed(&f.dialog, &sync::BootstrapDialog::closed);
        f.dialog.start(f.branchId, f.terminalId, true);
        QVERIFY(f.dialog.isVisible());
        QVERIFY(f.settled());
        QVERIFY(f.dialog.model().done());
        QCOMPARE(values.last(), 100);
        // With the final 100 taken off, what remains are the values seen during the run: none may
        // pass 95, and 95 itself must have been reached.
        values.removeLast();
        QVERIFY(!values.isEmpty());
        QVERIFY(*std::max_element(values.begin(), values.end()) <= 95);
        QVERIFY(values.contains(95));
        QVERIFY(f.shown(u"successLine"_s));
        // Either outcome will do: the entry is marked stale or is no longer in the cache.
        QVERIFY(f.cache.state({ u"local-db"_s, u"last-sync"_s }).invalidated
            || !f.cache.contains({ u"local-db"_s, u"last-sync"_s }));

        // 999 ms leaves the dialog open and 1 ms more closes it, which pins the delay at exactly
        // one second.
        f.timers.advance(999ms);
        QCOMPARE(closed.count(), 0);
        f.timers.advance(1ms);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!f.dialog.isVisible());
    }

    // No data and no network: the red text with the 15-second sentence, no "Salir", and a new run
    // every 15 s.
    void withoutDataItRetriesEveryFifteenSeconds()
    {
        DialogFixture f;
        f.http().setRefusingConnections(true);
        f.dialog.start(f.branchId, f.terminalId, false);
        QVERIFY(f.settled());
        QVERIFY(f.dialog.model().problem().has_value());
        QVERIFY(f.shown(u"noDataText"_s));
        QCOMPARE(f.find<QLabel>(u"noDataText"_s)->text(),
            sync::DESCARGA_SIN_DATOS + u" Se vuelve a intentar sola cada 15 segundos."_s);
        QCOMPARE(f.find<QLabel>(u"dialogTitle"_s)->text(), u"Sin conexión con el servidor"_s);
        QVERIFY(f.shown(u"retryButton"_s));
        QVERIFY(!f.shown(u"signOutButton"_s));
        QVERIFY(!f.shown(u"skipButton"_s));

        for (int attempt = 1; attempt <= 2; ++attempt) {
            // The attempt number counts automatic retries from 0. In the first pass it is still 0
            // after 14,999 ms and becomes 1 at 15,000 ms. Each pass then waits for the new run to
            // fail before the timers move again.
            f.timers.advance(14'999ms);
            QCOMPARE(f.dialog.model().attempt(), attempt - 1);
            f.timers.advance(1ms);
            QCOMPARE(f.dialog.model().attempt(), attempt);
            QVERIFY(f.settled());
            QVERIFY(f.dialog.model().problem().has_value());
        }
        // The network comes back: the next automatic attempt fills the till and ends the retries.
        f.http().setRefusingConnections(false);
        f.timers.advance(15s);
        QVERIFY(f.settled());
        QVERIFY(f.dialog.model().done());
        QVERIFY(!f.dialog.model().problem());
    }

    // A till with data that cannot reach the server offers to go on offline and never retries alone.
    void withDataItOffersToGoOnOffline()
    {
        DialogFixture f;
        // A complete download first, so that the till has data and a last synchronization time to
        // show when the next run fails.
        await(f.bootstrap.runBootstrap(f.options()));
        f.http().setRefusingConnections(true);
        QSignalSpy closed(&f.dialog, &sync::BootstrapDialog::closed);
        f.dialog.start(f.branchId, f.terminalId, true);
        QVERIFY(f.settled());
        QVERIFY(f.shown(u"lastSyncLine"_s));
        // Thursday 15 January 2026, 14:00 UTC: 10:00 in the morning in Caracas, written as es-VE writes it.
        QCOMPARE(f.find<QLabel>(u"lastSyncLine"_s)->text(),
            u"Última sincronización: <b>jue, 15 ene., 10:00 a. m.</b>. Puede seguir sin conexión con los datos "
            u"guardados en esta caja."_s);
        QVERIFY(!f.shown(u"noDataText"_s));
        QVERIFY(f.shown(u"skipButton"_s));
        QVERIFY(!f.shown(u"signOutButton"_s));
        // Four times the 15-second retry interval, and still no attempt of its own.
        f.timers.advance(60s);
        QCOMPARE(f.dialog.model().attempt(), 0);

        // Escape must not dismiss the dialog; the skip button does, and emits closed() once.
        QTest::keyClick(&f.dialog, Qt::Key_Escape);
        QVERIFY(f.dialog.isVisible());
        QTest::mouseClick(f.find<QPushButton>(u"skipButton"_s), Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!f.dialog.isVisible());
    }

    // A till without data whose server refuses the session: "Reintentar" and "Salir", no retry alone.
    void refusedSessionOffersToSignOut()
    {
        DialogFixture f;
        // The server answers here, but with 401. That gives another title than a lost connection
        // and brings up the sign-out button. The fault stays in force until clearFaults().
        f.http().injectFault("GET", u"/api/v1/branches"_s,
            sim::Fault::withStatus(401, QJsonObject { { u"message"_s, u"Unauthorized"_s } }));
        f.dialog.start(f.branchId, f.terminalId, false);
        QVERIFY(f.settled());
        QVERIFY(f.shown(u"signOutButton"_s));
        QVERIFY(f.shown(u"retryButton"_s));
        // The bare text, without the sentence about trying again every 15 seconds.
        QCOMPARE(f.find<QLabel>(u"noDataText"_s)->text(), sync::DESCARGA_SIN_DATOS);
        QCOMPARE(f.find<QLabel>(u"dialogTitle"_s)->text(), u"El servidor no reconoce la sesión"_s);
        f.timers.advance(30s);
        QCOMPARE(f.dialog.model().attempt(), 0);
        QTest::mouseClick(f.find<QPushButton>(u"signOutButton"_s), Qt::LeftButton);
        // Signing out is a coroutine, so its effect is waited for. The fixture's version only
        // counts calls and leaves the session as it was, which lets the retry below succeed.
        QVERIFY(QTest::qWaitFor([&] { return f.signOuts == 1; }, 2'000));

        f.http().clearFaults();
        QTest::mouseClick(f.find<QPushButton>(u"retryButton"_s), Qt::LeftButton);
        QVERIFY(f.settled());
        QVERIFY(f.dialog.model().done());
    }

    // Opened from the frame while a background pull runs: the dialog follows the forced run that
    // comes right after it.
    void forcedRunAfterTheBackgroundOne()
    {
        DialogFixture f;
        auto background = f.options(false, sync::ALCANCE_LO_QUE_TOCA);
        // The task is kept rather than awaited, so this run is still under way when the dialog
        // starts.
        auto running = f.bootstrap.runBootstrap(background);
        f.dialog.start(f.branchId, f.terminalId, true);
        QCOMPARE(f.dialog.model().step(), u"org"_s);
        await(std::move(running));
        QVERIFY(f.settled());
        QVERIFY(f.dialog.model().done());
        // One request from the background run and one from the dialog's own. A count of 1 would
        // mean the dialog had taken the end of the first run for its own.
        QCOMPARE(f.gets(u"/v1/branches"_s), 2);
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestBootstrapDialog)
#include "test_bootstrap_dialog.moc"
