/*
 * Runs whole bootstraps of a till's database against a simulated server and checks the rows,
 * marks, requests and progress events they leave. Each test builds its own BootstrapFixture, which
 * holds the server's data, the injected faults, the journal of requests, the clock and the local
 * database, so no state passes between tests. Tests about a later run fill the database with a
 * first bootstrap, then change the clock, the faults or the server's data and run again. Journal
 * counts cover everything since the fixture was built unless the journal is cleared first.
 */
#include "sync_pull_fixture.h"

#include "catalog_fixtures.h"

#include "data/branches_repository.h"
#include "data/cash_repository.h"
#include "data/payment_methods_repository.h"
#include "data/settings_repository.h"
#include "data/users_repository.h"
#include "sync/bootstrap_steps.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Keeps the progress of one or more runs in arrival order. Nothing clears the list, so a Recorder
// used for two runs holds the events of both.
struct Recorder
{
    QStringList events; // "step" or "step=rows"
    // The lambda holds a pointer to this Recorder, so the Recorder must stay in place and alive
    // for as long as a run can still report to it.
    sync::BootstrapProgressListener listener()
    {
        return [this](const sync::BootstrapProgress& p) {
            events.append(p.rows ? u"%1=%2"_s.arg(p.step).arg(*p.rows) : p.step);
        };
    }
    QStringList steps() const
    {
        QStringList list;
        // Takes the text before the first equals sign, or the whole text when there is none, so
        // "tickets" and "tickets=5" both give "tickets".
        for (const auto& e : events)
            list.append(e.section(u'=', 0, 0));
        return list;
    }
};

// Counts what the till should hold after a whole pull. A product without isActive counts as
// active.
qint64 activeProducts(BootstrapFixture& f)
{
    qint64 n = 0;
    for (const auto& value : f.tenant().data.products)
        n += value.toObject().value(u"isActive"_s).toBool(true) ? 1 : 0;
    return n;
}

// Returns 1 when the run ends in a BootstrapStepError and 0 when it finishes. The message is
// written only on that failure, and other exceptions pass through to the caller.
int fails(BootstrapFixture& f, const sync::BootstrapOptions& options, QString* message)
{
    try {
        await(f.bootstrap.runBootstrap(options));
    } catch (const sync::BootstrapStepError& error) {
        *message = error.message();
        return 1;
    }
    return 0;
}

} // namespace

class TestBootstrap : public QObject
{
    Q_OBJECT

private slots:
    // An empty pos.db filled from the server, every event in the order of the table.
    void emptyDatabaseIsFilledInOrder()
    {
        BootstrapFixture f;
        Recorder progress;
        auto options = f.options();
        options.onProgress = progress.listener();
        const auto result = await(f.bootstrap.runBootstrap(options));

        // Step names come in pairs, except that clinical_conditions reports once, inside the
        // prescribers pair, and done closes the run once.
        const QStringList expected { u"org"_s, u"org"_s, u"products"_s, u"products"_s, u"customers"_s, u"customers"_s,
            u"prescriptions"_s, u"prescriptions"_s, u"prescribers"_s, u"clinical_conditions"_s, u"prescribers"_s,
            u"promotions"_s, u"promotions"_s, u"exchange_rates"_s, u"exchange_rates"_s, u"payment_methods"_s,
            u"payment_methods"_s, u"lots"_s, u"lots"_s, u"tickets"_s, u"tickets"_s, u"supervisors"_s, u"supervisors"_s,
            u"cashiers"_s, u"cashiers"_s, u"cash_session"_s, u"cash_session"_s, u"done"_s };
        QCOMPARE(progress.steps(), expected);
        // The progress never goes back, except from "clinical_conditions" to "prescribers".
        int previous = -1;
        for (const auto& step : progress.steps()) {
            // An equal order passes, because the two reports of a step share it. The one step back
            // is let through only when the report before it had order 5, which in this sequence is
            // clinical_conditions.
            const int order = sync::bootstrapPhaseOrder(step);
            QVERIFY2(order >= previous || (step == u"prescribers"_s && previous == 5), qPrintable(step));
            previous = order;
        }
        const auto& data = f.tenant().data;
        QVERIFY(progress.events.contains(u"org=%1"_s.arg(data.branches.size() + data.terminals.size())));
        QCOMPARE(*result.products, activeProducts(f));
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM products"_s), activeProducts(f));
        QVERIFY(f.count(u"SELECT COUNT(*) FROM product_barcodes"_s) > 0);
        QCOMPARE(*result.customers, 20);
        QVERIFY(*result.lots > 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM inventory_lots WHERE branch_id <> ?"_s, { f.branchId }), 0);
        QVERIFY(f.count(u"SELECT COUNT(*) FROM product_locations"_s) > 0);
        QVERIFY(f.count(u"SELECT COUNT(*) FROM exchange_rates WHERE currency_from = 'EUR'"_s) > 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM payment_methods"_s), data.paymentMethods.size());
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM promotions"_s), f.feed().promotions.size());
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM bank_holidays"_s), data.bankHolidays.size());
        QVERIFY(f.count(u"SELECT COUNT(*) FROM local_quotes"_s) > 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM prescribers"_s), data.prescribers.size());
        QVERIFY(data::countLocalSupervisors(f.db()) > 0);
        QVERIFY(data::countLocalCashiers(f.db()) > 0);
        QCOMPARE(data::getLocalSetting(f.db(), u"pos_caja_emparejada"_s), f.terminalId);
        QCOMPARE(data::getLocalSetting(f.db(), u"talmir_tenant_de_la_base"_s), u"farmacia-demo"_s);
        QVERIFY(data::getLocalSetting(f.db(), u"pos_servicios_de_pago"_s)->contains(u"pagoMovil"_s));
        QCOMPARE(f.taxes.getTaxRates().general, 0.16);
        QCOMPARE(result.cashSessions, 0); // the server has no open shift for this till

        QCOMPARE(sync::Bootstrap::getLastBootstrapAt(f.db()), result.finishedAt);
        // Thirteen rows carry the same end stamp, whatever moment each step ran. The
        // products_con_uso_cronico row is left out because the product pull writes it even outside
        // a bootstrap, and products_delta holds a cursor of its own, checked below.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM sync_metadata WHERE last_pulled_at = ? "
                         u"AND table_name <> 'products_con_uso_cronico'"_s,
                     { result.finishedAt }),
            13);
        // This cursor is what the next product pull sends as updatedSince, as
        // backgroundSkipsStepsByAge checks.
        const auto cursor
            = f.db().select(u"SELECT last_pulled_at FROM sync_metadata WHERE table_name = 'products_delta'"_s);
        QCOMPARE(cursor.first().value(u"last_pulled_at"_s).toString(), u"2026-01-15T13:50:00.000Z"_s);
        QVERIFY(f.mark(u"bootstrap:branches"_s) != u"(none)"_s);
    }

    // The prescriptions, and the products the server no longer lists, are written on the background
    // connection: a commit of the till's connection may wait for the disk, and the window with it. A
    // temporary trigger lives on one connection only, so these make any such write of the till's fail.
    void largeWritesLeaveTheTillsConnection()
    {
        BootstrapFixture f;
        // The server does not list this product, so the forced run has a row to delete. Without it
        // guard_products could not fire and the test would prove nothing about deletions.
        insertProduct(f.db(), { .id = u"gone-from-server"_s, .description = u"Producto retirado"_s });
        // Inserts and updates of products are left unguarded, so this test says nothing about
        // which connection writes them.
        for (const char* guard :
            { "CREATE TEMP TRIGGER guard_rx AFTER INSERT ON main.prescriptions BEGIN SELECT RAISE(ABORT, 'caja'); END",
                "CREATE TEMP TRIGGER guard_rx_del AFTER DELETE ON main.prescriptions BEGIN SELECT RAISE(ABORT, "
                "'caja'); END",
                "CREATE TEMP TRIGGER guard_products AFTER DELETE ON main.products BEGIN SELECT RAISE(ABORT, 'caja'); "
                "END" })
            f.db().execute(QString::fromLatin1(guard));
        const auto result = await(f.bootstrap.runBootstrap(f.options(true)));

        QVERIFY(*result.prescriptions > 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM prescriptions"_s), *result.prescriptions);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM products WHERE id = 'gone-from-server'"_s), 0);
        QCOMPARE(sync::Bootstrap::getLastBootstrapAt(f.db()), result.finishedAt);
    }

    // Three minutes later the background runs only what is due; products, lots and the shift always.
    void backgroundSkipsStepsByAge()
    {
        BootstrapFixture f;
        await(f.bootstrap.runBootstrap(f.options()));
        f.clock.advance(std::chrono::minutes(3));
        f.http().clearJournal();
        const auto result = await(f.bootstrap.runBootstrap(f.options(false, sync::ALCANCE_LO_QUE_TOCA)));

        // An unset result means the step was skipped; a step that ran and received nothing is set
        // to 0, as the products are below.
        QVERIFY(!result.branches && !result.terminals && !result.promotions && !result.exchangeRates);
        QVERIFY(!result.prescribers && !result.supervisors && !result.cashiers && !result.tickets);
        QVERIFY(result.customers && result.prescriptions && result.products && result.lots && result.cashSessions);
        QCOMPARE(f.gets(u"/v1/branches"_s), 0);
        QCOMPARE(f.gets(u"/v1/quotes"_s), 0);
        QCOMPARE(f.gets(u"/v1/caja/ubicaciones"_s), 1);
        QCOMPARE(f.gets(u"/v1/customers"_s), 1);
        // The products now come as a delta from the bootstrap's cursor.
        QCOMPARE(f.queries(u"/v1/products"_s).first().value(u"updatedSince"_s), u"2026-01-15T13:50:00.000Z"_s);
        QCOMPARE(*result.products, 0);
    }

    // Status 0 stands for a connection the server refuses, where no HTTP answer exists.
    void failingStepStopsTheBootstrap_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("status");
        QTest::newRow("tickets answer 500") << u"/api/v1/sales/tickets"_s << u"tickets"_s << 500;
        // The error names branches, although progress groups this list under org.
        QTest::newRow("branches answer 403") << u"/api/v1/branches"_s << u"branches"_s << 403;
        QTest::newRow("products unreachable") << u"/api/v1/products"_s << u"products"_s << 0;
    }
    void failingStepStopsTheBootstrap()
    {
        QFETCH(QString, path);
        QFETCH(QString, step);
        QFETCH(int, status);
        BootstrapFixture f;
        // Longer than the 200 characters of the body that the error quotes, so the cut is
        // exercised.
        const QString longText = QString(250, u'x');
        const QJsonObject body { { u"statusCode"_s, status }, { u"message"_s, longText } };
        // Paths of faults carry the /api prefix, while the journal counts below are asked without
        // it.
        f.http().injectFault("GET", path, status ? sim::Fault::withStatus(status, body) : sim::Fault::refuse());
        Recorder progress;
        auto options = f.options();
        options.onProgress = progress.listener();
        QString message;
        QCOMPARE(fails(f, options, &message), 1);

        if (status) {
            // An answered error reads as step, status and the start of the body, for example
            // "tickets: 500 · " followed by at most 200 characters of JSON.
            const auto bodyText = data::jsonText(body).left(200);
            QCOMPARE(message, u"%1: %2 · %3"_s.arg(step).arg(status).arg(bodyText));
        } else {
            QVERIFY2(message.startsWith(step + u": "_s) && message.size() > step.size() + 2, qPrintable(message));
        }
        // Supervisors and the shift come after each of the three failing steps, so a request for
        // either would mean the run went on.
        QCOMPARE(f.gets(u"/v1/auth/supervisors"_s), 0);
        QCOMPARE(f.gets(u"/v1/cash-sessions/current"_s), 0);
        QVERIFY(!progress.steps().contains(u"done"_s));
        // Not even the steps that succeeded before the failure leave their row: when tickets fail,
        // products and lots have already run, yet nothing of theirs is recorded here.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM sync_metadata WHERE table_name <> 'products_con_uso_cronico'"_s), 0);
        QCOMPARE(f.mark(sync::bootstrapMarkKey(step)), u"(none)"_s);
        // The next run starts from the first step again and finishes.
        f.http().clearFaults();
        // The options still report to the same Recorder. It held no done event before, so one
        // found now comes from this run.
        await(f.bootstrap.runBootstrap(options));
        QVERIFY(progress.steps().contains(u"done"_s));
    }

    // An empty answer never empties a mirror the till sells from.
    void emptyAnswersKeepTheMirrors()
    {
        BootstrapFixture f;
        await(f.bootstrap.runBootstrap(f.options()));
        const QStringList tables { u"local_branches"_s, u"local_terminals"_s, u"payment_methods"_s, u"bank_accounts"_s,
            u"prescribers"_s, u"clinical_conditions"_s, u"local_supervisors"_s, u"exchange_rates"_s,
            u"inventory_lots"_s, u"products"_s, u"local_cashiers"_s };
        QHash<QString, qint64> before;
        for (const auto& table : tables)
            before.insert(table, f.count(u"SELECT COUNT(*) FROM "_s + table));

        // Some endpoints answer with a page object, others with a bare list. Each stub must have
        // its endpoint's shape, or the step would fail as unreadable instead of meeting an empty
        // list.
        const QJsonObject emptyPage { { u"data"_s, QJsonArray {} }, { u"total"_s, 0 } };
        const QList<std::pair<QString, QJsonValue>> empty {
            { u"/api/v1/branches"_s, emptyPage },
            { u"/api/v1/terminals"_s, QJsonArray {} },
            { u"/api/v1/payment-methods"_s, QJsonArray {} },
            { u"/api/v1/bank-accounts"_s, QJsonArray {} },
            { u"/api/v1/prescribers"_s, emptyPage },
            { u"/api/v1/clinical-conditions"_s, QJsonArray {} },
            { u"/api/v1/exchange-rates"_s, emptyPage },
            { u"/api/v1/products"_s, emptyPage },
            { u"/api/v1/inventory/stock-fefo/changes"_s,
                QJsonObject { { u"productIds"_s, QJsonValue::Null }, { u"lots"_s, QJsonArray {} } } },
            { u"/api/v1/auth/supervisors"_s, QJsonArray {} },
            { u"/api/v1/auth/cashiers"_s, QJsonArray {} },
        };
        for (const auto& [path, body] : empty)
            f.http().injectFault("GET", path, sim::Fault::withStatus(200, body));
        // Time passes and the run is forced so that the steps ask again; a step skipped for its
        // age would keep its table without proving anything.
        f.clock.advance(std::chrono::hours(2));
        await(f.bootstrap.runBootstrap(f.options(true)));

        for (const auto& table : tables)
            QVERIFY2(f.count(u"SELECT COUNT(*) FROM "_s + table) == before.value(table), qPrintable(table));
    }

    // An object without the expected list is not an empty answer. The step fails, and the run with
    // it, while the stored payment methods stay.
    void unreadableListFailsItsStep()
    {
        BootstrapFixture f;
        await(f.bootstrap.runBootstrap(f.options()));
        f.http().injectFault("GET", u"/api/v1/payment-methods"_s,
            sim::Fault::withStatus(200, QJsonObject { { u"metodos"_s, QJsonArray {} } }));
        QString message;
        QCOMPARE(fails(f, f.options(true), &message), 1);
        QCOMPARE(message, u"payment_methods: La lista de métodos de pago llegó ilegible: se conserva la que había."_s);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM payment_methods"_s), f.tenant().data.paymentMethods.size());
    }

    void taxRatesFromTheConfiguration()
    {
        BootstrapFixture f;
        // Rates arrive as percentages and are kept as fractions: 16 gives 0.16. The reduced rate
        // is absent and igtf_pct is 0, and the values expected for them are 0.08 and 0.03, so a 0
        // there is treated like a missing rate.
        f.tenant().data.config
            = QJsonObject { { u"iva_general_pct"_s, 16 }, { u"igtf_pct"_s, 0 }, { u"pos_sell_by_weight"_s, u" Sí "_s },
                  { u"regla"_s, QJsonObject { { u"a"_s, 1 } } }, { u"nada"_s, QJsonValue::Null } };
        await(f.bootstrap.runBootstrap(f.options()));
        QCOMPARE(f.taxes.getTaxRates(), (sync::TaxRates { 0.16, 0.08, 0.03 }));
        QVERIFY(f.taxes.sellsByWeight());
        QCOMPARE(data::getLocalSetting(f.db(), u"regla"_s), u"{\"a\":1}"_s);
        QCOMPARE(data::getLocalSetting(f.db(), u"nada"_s), std::nullopt);

        // An exempt or missing class pays nothing. Case does not matter, so REDUCIDO gets 0.08,
        // but "reduced rate" is not recognised and falls to the general 0.16.
        QCOMPARE(f.taxes.vatRateOfClass(u"Exento"_s), 0.0);
        QCOMPARE(f.taxes.vatRateOfClass(QString()), 0.0);
        QCOMPARE(f.taxes.vatRateOfClass(u"REDUCIDO"_s), 0.08);
        QCOMPARE(f.taxes.vatRateOfClass(u"reduced rate"_s), 0.16);
        QCOMPARE(f.taxes.vatRateOfClass(u"general"_s), 0.16);
    }

    // The result counts the 4 rates received, while two rows are stored. a and b share currencies,
    // source and day, so b is dropped; d has the same day but another source and stays; c, from
    // the source paralelo, is not stored.
    void ratesOfTheSameDayKeepTheFirst()
    {
        BootstrapFixture f;
        auto& rates = f.tenant().data.exchangeRates;
        const auto make = [](const QString& id, const QString& source, double rate, const QString& day) {
            return QJsonObject { { u"id"_s, id }, { u"currencyFrom"_s, u"USD"_s }, { u"currencyTo"_s, u"VES"_s },
                { u"source"_s, source }, { u"rate"_s, rate }, { u"effectiveDate"_s, day } };
        };
        rates = QJsonArray { make(u"a"_s, u"BCV"_s, 310, u"2026-01-16"_s), make(u"b"_s, u"BCV"_s, 311, u"2026-01-16"_s),
            make(u"c"_s, u"paralelo"_s, 400, u"2026-01-16"_s), make(u"d"_s, u"manual"_s, 305, u"2026-01-16"_s) };
        const auto result = await(f.bootstrap.runBootstrap(f.options()));
        QCOMPARE(*result.exchangeRates, 4);
        const auto rows = f.db().select(u"SELECT id FROM exchange_rates ORDER BY id"_s);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).value(u"id"_s).toString(), u"a"_s);
        QCOMPARE(rows.at(1).value(u"id"_s).toString(), u"d"_s);
    }

    // The shift closed or opened here and not uploaded stands against the server's older record.
    void queuedShiftOperationKeepsTheLocalSession_data()
    {
        QTest::addColumn<QString>("opType");
        QTest::addColumn<QString>("localStatus");
        QTest::newRow("closing queued") << u"close"_s << u"closed"_s;
        QTest::newRow("opening queued") << u"open"_s << u"open"_s;
    }
    void queuedShiftOperationKeepsTheLocalSession()
    {
        QFETCH(QString, opType);
        QFETCH(QString, localStatus);
        BootstrapFixture f;
        sim::tillBooks(f.tenant()).openSession(f.terminalId, u"2026-01-14T12:00:00.000Z"_s);
        data::LocalCashSession local;
        local.id = u"local-shift"_s;
        local.terminalId = f.terminalId;
        local.branchId = f.branchId;
        local.status = localStatus;
        local.openedAt = u"2026-01-15T13:00:00.000Z"_s;
        local.syncStatus = u"pending"_s;
        data::upsertLocalCashSession(f.db(), f.clock, local);
        // This queued operation is what protects the local shift during the bootstrap; its last
        // value ties it to the shift inserted above.
        data::enqueuePendingCashOp(
            f.db(), f.clock, { u"op-1"_s, opType, f.terminalId, f.branchId, {}, u"local-shift"_s });

        const auto result = await(f.bootstrap.runBootstrap(f.options()));
        QCOMPARE(*result.cashSessions, 0);
        const auto session = data::findLocalCashSessionByTerminal(f.db(), f.terminalId);
        QCOMPARE(session->id, u"local-shift"_s);
        QCOMPARE(session->status, localStatus);

        // Once the operation counts as synced, the server's word is taken again. The simulated
        // server did not receive it and still has its own open shift, so that one replaces
        // local-shift.
        data::markCashOpSynced(f.db(), u"op-1"_s);
        await(f.bootstrap.runBootstrap(f.options()));
        QVERIFY(data::findLocalCashSessionByTerminal(f.db(), f.terminalId)->id != u"local-shift"_s);
    }

    // A forced bootstrap asked while a background one runs waits for it and then runs itself, and
    // its caller hears its own progress; an unforced call joins the running one.
    void forcedCallRunsAfterTheBackground()
    {
        BootstrapFixture f;
        Recorder background;
        auto first = f.options(false, sync::ALCANCE_LO_QUE_TOCA);
        first.onProgress = background.listener();
        // All three calls are made before anything is awaited, so the second and third find the
        // first still running.
        auto running = f.bootstrap.runBootstrap(first);
        auto joined = f.bootstrap.runBootstrap(f.options());
        Recorder forced;
        auto again = f.options(true);
        again.onProgress = forced.listener();
        auto queued = f.bootstrap.runBootstrap(again);

        const auto a = await(std::move(running));
        const auto b = await(std::move(joined));
        QCOMPARE(a.startedAt, b.startedAt);
        const auto c = await(std::move(queued));
        QVERIFY(c.startedAt >= a.finishedAt);
        QCOMPARE(f.gets(u"/v1/branches"_s), 2);
        QCOMPARE(forced.steps().first(), u"org"_s);
        QCOMPARE(forced.steps().last(), u"done"_s);
        // The background listener must not hear the forced run, so it sees a single done.
        QCOMPARE(background.steps().count(u"done"_s), 1);
        QVERIFY(!f.bootstrap.isRunning());
    }

    // Three answers are told apart: an empty list returns 0, an object where a list belongs
    // throws, and a 404 returns 0. The stored cashiers are counted after the first two and must be
    // unchanged.
    void cashierListNotAListFailsButEmptyIsKept()
    {
        BootstrapFixture f;
        await(f.bootstrap.runBootstrap(f.options()));
        const auto before = data::countLocalCashiers(f.db());
        f.http().injectFault("GET", u"/api/v1/auth/cashiers"_s, sim::Fault::withStatus(200, QJsonArray {}));
        QCOMPARE(await(f.cashiers.downloadCashiers()), 0);
        QCOMPARE(data::countLocalCashiers(f.db()), before);
        f.http().clearFaults();
        f.http().injectFault("GET", u"/api/v1/auth/cashiers"_s, sim::Fault::withStatus(200, QJsonObject {}));
        QVERIFY_THROWS_EXCEPTION(ChainedError, await(f.cashiers.downloadCashiers()));
        QCOMPARE(data::countLocalCashiers(f.db()), before);
        f.http().clearFaults();
        f.http().injectFault("GET", u"/api/v1/auth/cashiers"_s, sim::Fault::withStatus(404));
        QCOMPARE(await(f.cashiers.downloadCashiers()), 0);
    }
};

// Supplies main with a QCoreApplication. The moc file is included below because the Q_OBJECT class
// is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestBootstrap)
#include "test_bootstrap.moc"
