#include "drawer_fixture.h"

#include "cash/cash_bill_entries.h"
#include "cash/cash_movement.h"
#include "cash/cash_opening.h"
#include "core/notices.h"
#include "sync/till_journal_upload.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

enum class Server { Answering, Unreachable, Failing };

SessionUser cashier()
{
    return { QJsonObject {
        { u"id"_s, u"cajero-1"_s }, { u"role"_s, u"cajero"_s }, { u"permissions"_s, QJsonArray { u"cash.open"_s } } } };
}

// The drawer's journal uploads the flows start, each run to its end by itself as in the till.
struct Uploads
{
    explicit Uploads(CashFixture& f)
        : fixture(f)
    { }

    void start()
    {
        ++running;
        run(this);
    }

    static QCoro::Task<> run(Uploads* self)
    {
        co_await sync::subirLoPendienteDeLaCaja(*self->fixture.syncContext);
        --self->running;
    }

    CashFixture& fixture;
    int running = 0;
};

// How many times each bill went up in an answered upload.
QHash<QString, int> billUploads(CashFixture& f)
{
    QHash<QString, int> times;
    for (const auto& entry : f.http().requests("POST", u"/api/v1/cash-bills/sync"_s)) {
        if (entry.status != 200)
            continue;
        const auto bills = QJsonDocument::fromJson(entry.request.body).object().value(u"bills"_s).toArray();
        for (const auto& bill : bills)
            ++times[bill.toObject().value(u"id"_s).toString()];
    }
    return times;
}

} // namespace

Q_DECLARE_METATYPE(Server)

// A day at the counter: the shift opened with its float, two movements with their bills, the X report
// read and printed on the fiscal printer, and everything on the server once, whatever the connection did.
class TestDrawerDay : public QObject
{
    Q_OBJECT

private slots:
    void aDayAtTheCounter_data()
    {
        QTest::addColumn<Server>("server");
        QTest::newRow("server answering") << Server::Answering;
        QTest::newRow("server stopped") << Server::Unreachable;
        QTest::newRow("server failing") << Server::Failing;
    }

    void aDayAtTheCounter()
    {
        QFETCH(Server, server);
        DrawerRig rig;
        CashFixture& f = rig.cash;
        Notices notices(f.clock);
        Uploads uploads(f);
        if (server == Server::Unreachable)
            f.offline();
        if (server == Server::Failing) {
            for (const auto& path : { u"/api/v1/cash-sessions/open"_s, u"/api/v1/cash-sessions/{id}/movements"_s,
                     u"/api/v1/cash-sessions/{id}/x-report"_s, u"/api/v1/cash-bills/sync"_s,
                     u"/api/v1/control-de-caja/sincronizar"_s }) {
                f.http().injectFault("POST", path, sim::Fault::withStatus(503));
                f.http().injectFault("GET", path, sim::Fault::withStatus(503));
            }
        }
        const bool online = server == Server::Answering;

        // The opening: two $20 with their serials and Bs 500.
        CashOpeningContext opening { f.cash(), notices };
        opening.startCashUploads = [&uploads] { uploads.start(); };
        opening.lastBootstrapAt = [] { return std::optional(u"2026-01-15 13:00:00"_s); };
        OpeningForm form;
        form.usd = { { 20, u"2"_s } };
        form.usdSerials = { { 20, { u"AA1"_s, u"AA2"_s } } };
        form.bolivares = u"500"_s;
        const OpeningResult opened = await(abrirJornada(opening, form, { f.terminalId, f.branchId, cashier() }));
        QVERIFY2(opened.opened, qPrintable(opened.error));
        QCOMPARE(opened.online, online);

        // Two movements with bills: three $10 in, one $20 out (the cashier picks AA2).
        MovementContext movements { f.cash(), notices };
        movements.startCashUploads = [&uploads] { uploads.start(); };
        MovementShift shift;
        shift.sessionId = opened.sessionId;
        shift.openingUsd = 40;
        shift.openingBs = 500;
        shift.rate = 36.5;
        shift.cashierUserId = u"supervisor-1"_s;
        MovementForm deposit;
        deposit.method = MovementMethod::dolares;
        deposit.counts = { { 10, u"3"_s } };
        deposit.reason = u"Fondo de cambio"_s;
        MovementResult moved = await(registrarMovimiento(movements, deposit, shift));
        QVERIFY2(moved.registered, qPrintable(moved.error));
        QCOMPARE(moved.online, online);

        MovementForm payout;
        payout.type = MovementType::payout;
        payout.method = MovementMethod::dolares;
        payout.counts = { { 20, u"1"_s } };
        payout.stock = stockToCounts(data::getBillStock(f.db(), opened.sessionId), USD);
        payout.drawer = data::billetesEnGaveta(f.db(), opened.sessionId, USD);
        QCOMPARE(payout.drawer.size(), 5);
        payout.picked = { payout.drawer.at(1).id };
        payout.reason = u"Barrido a caja fuerte"_s;
        moved = await(registrarMovimiento(movements, payout, shift));
        QVERIFY2(moved.registered, qPrintable(moved.error));

        // The X report: the server's, or the till's own while it cannot be reached.
        const XReport report = await(f.cash().fetchXReport(opened.sessionId));
        QCOMPARE(report.offline, !online);
        QCOMPARE(report.totals.expectedUsd, 50.0);
        QCOMPARE(report.totals.expectedBs, 500.0);
        QCOMPARE(report.totals.movementCount, 2);

        // The fiscal printer's X, printed through the companion.
        const FiscalXPrint printed = await(imprimirReporteXFiscal(rig.fiscalX()));
        QVERIFY2(printed.report, qPrintable(printed.error));
        QCOMPARE(fiscal::toFiscalReportFigures(*printed.report).machineSerial, u"Z1B8000001"_s);
        QCOMPARE(rig.printed(u"reporte X"_s), 1);

        // The server comes back; the queue goes up, and a second round finds nothing left.
        QTRY_COMPARE_WITH_TIMEOUT(uploads.running, 0, 20'000);
        f.offline(false);
        f.http().clearFaults();
        f.upload();
        f.upload();
        QTRY_COMPARE_WITH_TIMEOUT(uploads.running, 0, 20'000);

        QCOMPARE(f.books().sessions.size(), 1);
        const auto& kept = f.books().sessions.first();
        QCOMPARE(kept.opening.value(u"openingAmountUsd"_s).toDouble(), 40.0);
        QCOMPARE(kept.opening.value(u"openingAmountBs"_s).toDouble(), 500.0);
        QCOMPARE(kept.movements.size(), 2);
        QCOMPARE(kept.movements.at(0).value(u"amountUsd"_s).toDouble(), 30.0);
        QCOMPARE(kept.movements.at(1).value(u"amountUsd"_s).toDouble(), -20.0);
        QVERIFY(data::listPendingCashOps(f.db()).isEmpty());

        QCOMPARE(f.books().bills.size(), 6);
        for (const auto& bill : f.books().bills)
            QCOMPARE(bill.value(u"cashSessionId"_s).toString(), kept.id);
        const auto times = billUploads(f);
        QCOMPARE(times.size(), 6);
        for (auto it = times.cbegin(); it != times.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_bills WHERE synced_at IS NULL"_s), 0);
        const auto out = f.db().select(u"SELECT serial, chosen_by FROM cash_bills WHERE direction = 'out'"_s);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().value(u"serial"_s).toString(), u"AA2"_s);
        QCOMPARE(out.first().value(u"chosen_by"_s).toString(), ChosenBy::cajero);
    }

    // A shift opened offline is re-keyed when its opening goes up, while the screens may still hold its
    // client id: bills written under that id afterwards still count in the drawer, for the change, the
    // closing and the upload, under either id.
    void billsOfAShiftRekeyedUnderTheScreen()
    {
        CashFixture f;
        Notices notices(f.clock);
        f.offline();
        CashOpeningContext opening { f.cash(), notices };
        opening.lastBootstrapAt = [] { return std::optional(u"2026-01-15 13:00:00"_s); };
        OpeningForm form;
        form.usd = { { 20, u"2"_s } };
        const OpeningResult opened = await(abrirJornada(opening, form, { f.terminalId, f.branchId, cashier() }));
        QVERIFY2(opened.opened && !opened.online, qPrintable(opened.error));
        const QString clientId = opened.sessionId;

        f.offline(false);
        f.upload();
        const QString serverId = f.books().sessions.first().id;
        QCOMPARE(*data::resolveSessionId(f.db(), clientId), serverId);

        // The screen still holds the client id: a deposit of one $10, then a payout of one $20.
        MovementContext movements { f.cash(), notices };
        MovementShift shift;
        shift.sessionId = clientId;
        shift.openingUsd = 40;
        shift.rate = 36.5;
        MovementForm deposit;
        deposit.method = MovementMethod::dolares;
        deposit.counts = { { 10, u"1"_s } };
        deposit.reason = u"Fondo de cambio"_s;
        QVERIFY(await(registrarMovimiento(movements, deposit, shift)).registered);
        MovementForm payout;
        payout.type = MovementType::payout;
        payout.method = MovementMethod::dolares;
        payout.counts = { { 20, u"1"_s } };
        payout.stock = stockToCounts(data::getBillStock(f.db(), clientId), USD);
        payout.drawer = data::billetesEnGaveta(f.db(), clientId, USD);
        QCOMPARE(payout.drawer.size(), 3);
        payout.reason = u"Barrido a caja fuerte"_s;
        QVERIFY(await(registrarMovimiento(movements, payout, shift)).registered);

        for (const auto& id : { clientId, serverId }) {
            const CountMap expected { { 20, u"1"_s }, { 10, u"1"_s } };
            QCOMPARE(stockToCounts(data::getBillStock(f.db(), id), USD), expected);
            QCOMPARE(data::billetesDelTurno(f.db(), id, USD).entradas.size(), 3);
            QCOMPARE(data::billetesDelTurno(f.db(), id, USD).salidas.size(), 1);
        }
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_bills WHERE cash_session_id = ?"_s, { clientId }), 0);
        await(sync::subirLoPendienteDeLaCaja(*f.syncContext));
        QCOMPARE(f.books().bills.size(), 4);
        for (const auto& bill : f.books().bills)
            QCOMPARE(bill.value(u"cashSessionId"_s).toString(), serverId);
    }
};

QTEST_GUILESS_MAIN(TestDrawerDay)
#include "test_drawer_day.moc"
