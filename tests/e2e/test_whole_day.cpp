// A day at a pharmacy till against every simulator, with the till (a real child process) stopped dead at
// each step of a checkout, a return and a closing, and started again on the same data folder. The checks
// read only the outside world: the server's records, the fiscal printer's papers and the card agent's
// charges.
//
// The short day runs by default; TALMIR_WHOLE_DAY=full runs the long one (about 40 sales).

#include "backend_fixture.h"
#include "catalog_fixtures.h"
#include "hka_fixtures.h"
#include "test_paths.h"

#include "core/crash_point.h"
#include "data/cash_repository.h"
#include "data/customers_repository.h"
#include "data/payment_methods_repository.h"
#include "db/database.h"
#include "platform/clock.h"
#include "platform/json_store.h"
#include "sim/backend/payment_desk.h"
#include "sim/backend/reference_feed.h"
#include "sim/backend/till_books.h"
#include "sim/card_agent/card_agent_simulator.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

struct Step
{
    QString kind; // bs, usd, eur, card, mobile, credit, favor, change, transfer, zelle
    QString crashAt; // empty: no kill
    bool offline = false; // the back end refuses connections during the sale
};

// The short day: each kill point once, cash in the three currencies, card, mobile payment, credit, change
// left as store credit, transfers validated with the bank (and typed by hand offline), Zelle, and sales
// offline (killed after the paper, after a euro bill went in the journal, after the registration).
QList<Step> shortDay()
{
    return {
        { u"bs"_s, {}, false },
        { u"usd"_s, u"checkout.after_identity"_s, false },
        { u"card"_s, u"checkout.after_charge"_s, false },
        { u"mobile"_s, u"checkout.after_print"_s, false },
        { u"bs"_s, u"checkout.after_registration"_s, false },
        { u"credit"_s, u"checkout.after_journals"_s, false },
        { u"eur"_s, {}, false },
        { u"card"_s, u"checkout.after_print"_s, true },
        { u"usd"_s, {}, true },
        { u"eur"_s, u"checkout.after_journals"_s, true },
        { u"change"_s, u"checkout.after_print"_s, false },
        { u"transfer"_s, u"checkout.after_print"_s, false },
        { u"zelle"_s, u"checkout.after_registration"_s, false },
        { u"transfer"_s, u"checkout.after_registration"_s, true },
        { u"zelle"_s, {}, true },
        { u"change"_s, u"checkout.after_journals"_s, true },
        { u"vuelto"_s, u"checkout.after_print"_s, false },
        { u"vuelto"_s, u"checkout.after_identity"_s, false },
    };
}

// The full day: every kind at every point, online and offline, with sales between them that run whole.
QList<Step> fullDay()
{
    const QStringList kinds { u"bs"_s, u"usd"_s, u"card"_s, u"mobile"_s, u"credit"_s, u"eur"_s, u"change"_s,
        u"transfer"_s, u"zelle"_s };
    const QStringList points { QString(), u"checkout.after_identity"_s, u"checkout.after_charge"_s,
        u"checkout.after_print"_s, u"checkout.after_registration"_s, u"checkout.after_journals"_s, QString(),
        QString() };
    QList<Step> steps;
    // Each round of one sale of every kind shares a kill point, so each kind meets every point.
    for (int i = 0; i < int(kinds.size()) * 7; ++i) {
        const QString kind = kinds.at(i % kinds.size());
        QString point = points.at((i / kinds.size()) % points.size());
        if (point == u"checkout.after_charge" && kind != u"card")
            point.clear();
        // Every third sale of an odd ten is offline, and each transfer of one (typed by hand).
        steps << Step { kind, point, (i / 10) % 2 == 1 && (i % 3 == 0 || kind == u"transfer") };
    }
    // Change sent by mobile payment needs the server, so those sales are online, one at each point.
    for (const QString& point : points) {
        if (point != u"checkout.after_charge")
            steps << Step { u"vuelto"_s, point, false };
    }
    return steps;
}

// The printer's medium for euro cash while the till does not close with IGTF.
constexpr int kEuroMedium = 3;
constexpr int kTransferMedium = 5;
constexpr int kZelleMedium = 6;

struct Sold
{
    QString clientUuid;
    QString provisional;
    QString fiscal;
    QString kind;
};

struct Run
{
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

} // namespace

class WholeDayTest : public QObject
{
    Q_OBJECT

private slots:
    void wholeDay();

private:
    void prepare();
    Run drive(const QStringList& args, const QString& crashAt = {});

    std::unique_ptr<BackendFixture> m_backend;
    std::unique_ptr<sim::FiscalPrinterSimulator> m_printer;
    std::unique_ptr<sim::CardAgentSimulator> m_agent;
    QTemporaryDir m_data;
    QString m_sessionId;
    QString m_customerId;
    int m_kills = 0;
    SystemClock m_clock;
};

void WholeDayTest::prepare()
{
    QVERIFY(m_data.isValid());
    m_backend = std::make_unique<BackendFixture>();
    const sim::DemoTerminal& terminal = *m_backend->server.tenant().terminalByCode(u"CAJA-01"_s);
    const QString branch = terminal.branchId;
    sim::FiscalPrinterState printer = printerOfTheDay();
    printer.invoicesToday = 0;
    printer.day = {};
    printer.fixedTime = QDateTime(QDate(2026, 1, 15), QTime(10, 0), QTimeZone("America/Caracas"));
    m_printer = std::make_unique<sim::FiscalPrinterSimulator>(printer);
    m_agent = std::make_unique<sim::CardAgentSimulator>(sim::CardAgentState::Settings {});
    QVERIFY(m_agent->listen());

    auto& tenant = m_backend->server.tenant();
    tenant.terminalByCode(u"CAJA-01"_s)->fiscalPrinterSerial = m_printer->state().serial;
    const QJsonObject known = tenant.data.customers.first().toObject();

    const QJsonObject config { { u"backend"_s, m_backend->server.url().toString() },
        { u"tenant"_s, m_backend->credentials.tenant.value_or(QString()) }, { u"agentPort"_s, int(m_agent->port()) },
        { u"customerId"_s, known.value(u"id"_s).toString() },
        { u"companionFolder"_s, QFileInfo(builtProgram(u"hka-sidecar"_s)).absolutePath() } };
    QFile file(m_data.filePath(u"day.json"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(config).toJson());
    file.close();
    JsonStore store(m_data.filePath(QString::fromLatin1(JsonStore::fiscalFile)));
    store.set(
        QJsonObject { { u"enabled"_s, true }, { u"port"_s, m_printer->portPath() }, { u"igtfEnabled"_s, false } });

    // The till pairs itself with the code the back office gave it, then pulls what it needs to sell; its
    // first pull is cut short after the products and finished by the next start.
    const Run paired = drive({ u"pair"_s, terminal.pairingCode });
    QVERIFY2(paired.exitCode == 0 && paired.out.contains(u"PAIRED %1 %2"_s.arg(terminal.id, branch)),
        qPrintable(paired.out + paired.err));
    const Run cut = drive({ u"bootstrap"_s }, u"bootstrap.after_products"_s);
    QVERIFY2(cut.crashed, qPrintable(u"the first pull did not stop after the products: "_s + cut.out + cut.err));
    ++m_kills;
    const Run pulled = drive({ u"start"_s });
    qsizetype onSale = 0;
    for (const auto& value : tenant.data.products)
        onSale += value.toObject().value(u"isActive"_s).toBool() ? 1 : 0;
    const QString pullLine = u"BOOTSTRAP products %1 customers %2 "_s.arg(onSale).arg(tenant.data.customers.size());
    QVERIFY2(pulled.exitCode == 0 && pulled.out.contains(pullLine),
        qPrintable(pullLine + u"\n"_s + pulled.out + pulled.err));
    const Run again = drive({ u"bootstrap"_s });
    QVERIFY2(again.exitCode == 0 && again.out.contains(u"BOOTSTRAP done"_s), qPrintable(again.out + again.err));

    // The simulator knows none of the products of the day: the till's own lots are the ones sold.
    m_backend->server.http().injectFault("GET", u"/api/v1/inventory/stock-fefo"_s, sim::Fault::withStatus(500));
    db::Database db(m_data.filePath(u"pos.db"_s));
    // The day's rate, over the one pulled for that day.
    db.execute(u"INSERT OR REPLACE INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date) "
               "VALUES ('r1', 'USD', 'VES', 'BCV', 36.5, '2026-01-15')"_s);
    const auto product = [&db, branch](const QString& id, const QString& name, double price, bool exempt) {
        ProductSeed seed;
        seed.id = id;
        seed.description = name;
        seed.internalCode = u"INT-"_s + id;
        seed.priceUsd = price;
        insertProduct(db, seed);
        insertLot(db, { u"lot-"_s + id, id, branch, 1000, u"2027-03-31"_s });
        if (exempt)
            db.execute(u"UPDATE products SET tax_type = 'exempt' WHERE id = ?"_s, { id });
    };
    product(u"p-atamel"_s, u"Atamel 500 mg"_s, 2.50, false);
    product(u"p-dolex"_s, u"Dolex Forte"_s, 3.20, false);
    product(u"p-crema"_s, u"Crema Nivea 200 ml"_s, 6.75, false);
    product(u"p-jarabe"_s, u"Jarabe Infantil"_s, 4.10, true);

    const auto method
        = [](const QString& code, const QString& label, const QString& currency, const QString& kind, qint64 order) {
              data::PaymentMethodRow row;
              row.id = u"pm-"_s + code;
              row.code = code;
              row.label = label;
              row.currency = currency;
              row.kind = kind;
              row.sortOrder = order;
              return row;
          };
    auto card = method(u"TDD"_s, u"Tarjeta de débito"_s, u"VES"_s, u"tarjeta"_s, 4);
    card.posDriver = u"sitef"_s;
    data::replaceLocalPaymentMethods(db,
        { method(u"EFECTIVO_USD"_s, u"Efectivo $"_s, u"USD"_s, u"efectivo"_s, 1),
            method(u"EFECTIVO_BS"_s, u"Efectivo Bs"_s, u"VES"_s, u"efectivo"_s, 2),
            method(u"PAGO_MOVIL"_s, u"Pago Móvil"_s, u"VES"_s, u"transferencia"_s, 3), card,
            method(u"CREDITO"_s, u"Crédito"_s, u"USD"_s, u"credito"_s, 5),
            method(u"EFECTIVO_EUR"_s, u"Efectivo €"_s, u"EUR"_s, u"efectivo"_s, 6),
            method(u"CREDITO_FAVOR"_s, u"Crédito a favor"_s, u"USD"_s, u"credito_favor"_s, 7),
            method(u"TRANSFERENCIA"_s, u"Transferencia"_s, u"VES"_s, u"transferencia"_s, 8),
            method(u"ZELLE"_s, u"Zelle"_s, u"USD"_s, u"zelle"_s, 9) });

    data::LocalCustomer customer;
    customer.id = known.value(u"id"_s).toString();
    m_customerId = customer.id;
    customer.fullName = u"María González"_s;
    customer.docType = u"V"_s;
    customer.document = u"12345678"_s;
    customer.customerType = u"frecuente"_s;
    customer.creditLimitUsd = 500;
    customer.outstandingBalanceUsd = 0;
    data::upsertLocalCustomers(db, m_clock, { customer });
}

// One start of the till; the simulators in this process keep answering while it runs.
Run WholeDayTest::drive(const QStringList& args, const QString& crashAt)
{
    QProcess till;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"TALMIR_CRASH_AT"_s);
    if (!crashAt.isEmpty())
        env.insert(u"TALMIR_CRASH_AT"_s, crashAt);
    till.setProcessEnvironment(env);
    till.start(builtProgram(u"whole_day_driver"_s), QStringList { m_data.path() } + args);
    Run run;
    if (!till.waitForStarted(30'000)) {
        run.err = u"the till did not start"_s;
        return run;
    }
    // Waits with the event loop running, so the simulators answer the till.
    if (!QTest::qWaitFor([&till] { return till.state() == QProcess::NotRunning; }, 240'000)) {
        till.kill();
        till.waitForFinished(10'000);
        run.err = u"the till did not finish"_s;
    }
    run.out = QString::fromUtf8(till.readAllStandardOutput());
    run.err += QString::fromUtf8(till.readAllStandardError());
    run.exitCode = till.exitStatus() == QProcess::NormalExit ? till.exitCode() : -1;
    run.crashed = run.exitCode == core::kCrashPointExitCode;
    return run;
}

void WholeDayTest::wholeDay()
{
    prepare();
    if (QTest::currentTestFailed())
        return;
    const bool full = qEnvironmentVariable("TALMIR_WHOLE_DAY") == u"full";
    const QList<Step> day = full ? fullDay() : shortDay();

    // The shift opens with $ 50 in the drawer.
    const Run opened = drive({ u"open"_s, u"50"_s });
    QVERIFY2(opened.exitCode == 0 && opened.out.contains(u" online"_s), qPrintable(opened.out + opened.err));
    m_sessionId = opened.out.section(u"OPEN "_s, 1, 1).section(u' ', 0, 0);
    QVERIFY(!m_sessionId.isEmpty());

    QList<Sold> sold;
    QHash<QString, QString> kindOf;
    int& kills = m_kills;
    const auto collect = [&](const Run& run, const QString& kind) {
        for (const QString& line : run.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(u' ');
            if (parts.size() == 5 && parts.first() == u"SALE")
                sold << Sold { parts.at(1), parts.at(2), parts.at(3) == u"-" ? QString() : parts.at(3), kind };
        }
    };

    for (qsizetype i = 0; i < day.size(); ++i) {
        const Step& step = day.at(i);
        m_backend->server.http().setRefusingConnections(step.offline);
        const qsizetype before = sold.size();
        QString restarted;
        const Run run = drive({ u"sell"_s, step.kind, QString::number(i) }, step.crashAt);
        collect(run, step.kind);
        if (!step.crashAt.isEmpty()) {
            QVERIFY2(run.crashed,
                qPrintable(u"step %1 (%2) did not stop at %3: %4"_s.arg(i).arg(step.kind, step.crashAt, run.err)));
            ++kills;
            // Started again on the same folder: the recovery finishes the sale left behind.
            const Run again = drive({ u"start"_s });
            collect(again, step.kind);
            restarted = u"\nafter the restart:\n"_s + again.err;
            QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        } else {
            QVERIFY2(run.exitCode == 0,
                qPrintable(u"step %1 (%2) ended with %3: %4 %5"_s.arg(i)
                               .arg(step.kind)
                               .arg(run.exitCode)
                               .arg(run.out, run.err)));
        }
        QVERIFY2(sold.size() == before + 1,
            qPrintable(u"step %1 (%2, %3) completed %4 sales: %5"_s.arg(i)
                           .arg(step.kind, step.crashAt)
                           .arg(sold.size() - before)
                           .arg(run.err + restarted)));
    }
    // Back online, one more start sends up what waited.
    m_backend->server.http().setRefusingConnections(false);
    const Run last = drive({ u"start"_s });
    QVERIFY2(last.exitCode == 0, qPrintable(last.err));

    // Goods brought back: one product of two sales of two lines each, the till stopped after the credit note's
    // paper and after the return's registration, then the cashier doing the same return again.
    struct GivenBack
    {
        int sale;
        QString productId;
        QStringList crashes; // each start of the return is stopped at the next of these
        QString refund; // "bs", "favor" (store credit) or "card" (the sale's charge voided)
    };
    // The server's copies of the day's sales, each line with its id, as its ticket feed hands them to the till.
    QJsonArray& feed = sim::referenceFeed(m_backend->server.tenant()).tickets;
    for (const auto& record : sim::tillBooks(m_backend->server.tenant()).sales) {
        QJsonObject ticket = record.body;
        ticket.insert(u"id"_s, record.id);
        ticket.insert(u"type"_s, u"sale"_s);
        ticket.insert(u"status"_s, u"finalized"_s);
        ticket.insert(u"createdAt"_s, record.body.value(u"clientCreatedAt"_s));
        if (record.body.value(u"customerId"_s).toString() == m_customerId)
            ticket.insert(u"customer"_s,
                QJsonObject { { u"id"_s, m_customerId }, { u"documentType"_s, u"V"_s },
                    { u"documentNumber"_s, u"12345678"_s }, { u"fullName"_s, u"María González"_s } });
        ticket.insert(u"updatedAt"_s, record.body.value(u"clientCreatedAt"_s));
        for (const Sold& sale : sold) {
            if (sale.clientUuid == record.idempotencyKey && !sale.fiscal.isEmpty()) {
                ticket.insert(u"fiscalDocumentNumber"_s, sale.fiscal);
                ticket.insert(u"fiscalDocumentDate"_s, record.body.value(u"clientCreatedAt"_s));
                ticket.insert(u"fiscalMachineSerial"_s, m_printer->state().serial);
            }
        }
        QJsonArray items;
        for (const auto& value : record.body.value(u"items"_s).toArray()) {
            QJsonObject item = value.toObject();
            item.insert(u"id"_s, u"%1-l%2"_s.arg(record.id).arg(items.size() + 1));
            items.append(item);
        }
        ticket.insert(u"items"_s, items);
        feed.append(ticket);
    }
    // Sales with two lines: the short day's fourth and sixth, the full day's fourth and tenth. And the third
    // sale, paid by card, its one product back to the card: stopped once the charge is voided on the
    // terminal and again after the credit note's paper.
    const QList<GivenBack> givenBack { { 3, u"p-dolex"_s, { u"return.after_note"_s }, u"favor"_s },
        { full ? 9 : 5, u"p-atamel"_s, { u"return.after_registration"_s }, u"bs"_s },
        { 2, u"p-jarabe"_s, { u"return.after_card_void"_s, u"return.after_note"_s }, u"card"_s },
        // The rest of the sale whose return was stopped after its registration: a return of its own, with
        // its own note and key.
        { full ? 9 : 5, u"p-crema"_s, {}, u"bs"_s } };
    double storeCreditGivenUsd = 0;
    for (const GivenBack& back : givenBack) {
        const QStringList args { u"return"_s, sold.at(back.sale).provisional, back.productId, back.refund };
        for (const QString& crashAt : back.crashes) {
            const Run run = drive(args, crashAt);
            QVERIFY2(run.crashed, qPrintable(u"the return did not stop at %1: %2 %3"_s.arg(crashAt, run.out, run.err)));
            ++kills;
        }
        const Run again = drive(args);
        QVERIFY2(again.exitCode == 0 && again.out.contains(u"RETURN "_s), qPrintable(again.out + again.err));
        if (back.refund == u"favor")
            storeCreditGivenUsd
                = again.out.section(u"RETURN "_s, 1, 1).split(u'\n').first().section(u' ', 2, 2).toDouble();
    }
    QVERIFY2(storeCreditGivenUsd > 0, "the return left no store credit");

    // The store credit pays part of two later sales, the second offline and stopped after its paper.
    const QList<Step> onCredit { { u"favor"_s, {}, false }, { u"favor"_s, u"checkout.after_print"_s, true } };
    for (const Step& step : onCredit) {
        m_backend->server.http().setRefusingConnections(step.offline);
        const qsizetype before = sold.size();
        const Run run = drive({ u"sell"_s, step.kind, QString::number(sold.size()) }, step.crashAt);
        collect(run, step.kind);
        if (!step.crashAt.isEmpty()) {
            QVERIFY2(
                run.crashed, qPrintable(u"the store-credit sale did not stop at %1: %2"_s.arg(step.crashAt, run.err)));
            ++kills;
            const Run again = drive({ u"start"_s });
            collect(again, step.kind);
            QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        } else {
            QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        }
        QVERIFY2(sold.size() == before + 1,
            qPrintable(u"a store-credit sale completed %1 sales: %2"_s.arg(sold.size() - before).arg(run.err)));
    }
    m_backend->server.http().setRefusingConnections(false);
    const Run backOnline = drive({ u"start"_s });
    QVERIFY2(backOnline.exitCode == 0, qPrintable(backOnline.err));

    // A freight charge on the first sale's invoice (the till stopped while the note prints, then charged
    // again), and the customer paying part of her debt.
    const Run stoppedDebit = drive({ u"debit"_s, sold.first().provisional, u"73,00"_s }, u"note.after_print"_s);
    QVERIFY2(stoppedDebit.crashed, qPrintable(u"the debit note did not stop while printing: "_s + stoppedDebit.err));
    const Run debit = drive({ u"debit"_s, sold.first().provisional, u"73,00"_s });
    QVERIFY2(debit.exitCode == 0 && debit.out.contains(u"DEBIT "_s), qPrintable(debit.out + debit.err));
    const Run abono = drive({ u"abono"_s, u"5"_s });
    QVERIFY2(abono.exitCode == 0 && abono.out.contains(u"ABONO "_s), qPrintable(abono.out + abono.err));

    // The end of the day: movements, the X, the closing (stopped before and after the server closes the
    // shift, then finished by the next start) and the Z.
    for (const QStringList& movement :
        { QStringList { u"movement"_s, u"deposit"_s, u"20"_s }, QStringList { u"movement"_s, u"payout"_s, u"5"_s } }) {
        const Run run = drive(movement);
        QVERIFY2(run.exitCode == 0 && run.out.contains(u"MOVEMENT "_s), qPrintable(run.out + run.err));
    }
    const Run x = drive({ u"x"_s });
    QVERIFY2(x.exitCode == 0, qPrintable(x.err));
    const QStringList xLine = x.out.section(u"X "_s, 1, 1).split(u'\n').first().split(u' ');
    QCOMPARE(xLine.size(), 4);
    const double xSalesUsd = xLine.at(0).toDouble();
    const double xEurosUsd = xLine.at(3).toDouble();
    for (const QString& point : { u"closing.after_bills_aside"_s, u"closing.after_close"_s }) {
        const Run run = drive({ u"close"_s }, point);
        QVERIFY2(run.crashed, qPrintable(u"the closing did not stop at %1: %2"_s.arg(point, run.err)));
        ++kills;
    }
    const Run afterClose = drive({ u"start"_s });
    QVERIFY2(afterClose.exitCode == 0, qPrintable(afterClose.err));
    // What the server held of the first shift's sales when its X was taken.
    // The X's sales are what the sales kept, not the money handed over: the payments (credit is no money
    // in the drawer) less the change that left the drawer in cash. Each sale's change is counted to the cent.
    double serverUsd = 0;
    int serverSales = 0;
    for (const auto& record : sim::tillBooks(m_backend->server.tenant()).sales) {
        if (record.body.value(u"status"_s).toString() == u"voided"_s)
            continue;
        ++serverSales;
        for (const auto& payment : record.body.value(u"payments"_s).toArray()) {
            const auto method = payment.toObject().value(u"paymentMethod"_s).toString();
            if (method != u"CREDITO"_s && method != u"CREDITO_FAVOR"_s)
                serverUsd += payment.toObject().value(u"amountUsd"_s).toDouble();
        }
        const double rate = record.body.value(u"exchangeRateUsdBs"_s).toDouble();
        if (rate <= 0 || !record.body.contains(u"changeUsdGiven"_s))
            continue;
        const double dollars = record.body.value(u"changeUsdGiven"_s).toDouble();
        const double rest = record.body.value(u"changeBs"_s).toDouble() / rate - dollars;
        serverUsd -= dollars;
        if (record.body.value(u"changeRestMethod"_s).toString().startsWith(u"EFECTIVO_"_s))
            serverUsd -= std::max(0.0, rest);
    }

    // A short second shift: one sale with a dollar bill, its closing stopped once the closing's bills are
    // written, then finished by the next start.
    const Run reopened = drive({ u"open"_s, u"20"_s });
    QVERIFY2(reopened.exitCode == 0 && reopened.out.contains(u" online"_s), qPrintable(reopened.out + reopened.err));
    const QString secondShift = reopened.out.section(u"OPEN "_s, 1, 1).section(u' ', 0, 0);
    const Run lateSale = drive({ u"sell"_s, u"usd"_s, QString::number(day.size()) });
    collect(lateSale, u"usd"_s);
    QVERIFY2(lateSale.exitCode == 0 && lateSale.out.contains(u"SALE "_s), qPrintable(lateSale.out + lateSale.err));
    const Run lateClose = drive({ u"close"_s }, u"closing.after_bills"_s);
    QVERIFY2(lateClose.crashed, qPrintable(u"the closing did not stop at closing.after_bills: "_s + lateClose.err));
    ++kills;
    const Run afterLateClose = drive({ u"start"_s });
    QVERIFY2(afterLateClose.exitCode == 0, qPrintable(afterLateClose.err));
    const Run z = drive({ u"z"_s });
    QVERIFY2(z.exitCode == 0 && z.out.contains(u"Z ok"_s), qPrintable(z.out + z.err));

    // The server: each sale once, under its own key, and nothing else.
    auto& books = sim::tillBooks(m_backend->server.tenant());
    QHash<QString, int> onServer;
    for (const auto& record : books.sales)
        ++onServer[record.idempotencyKey];
    int lost = 0;
    int duplicated = 0;
    int reprinted = 0;
    int recharged = 0;
    QStringList problems;
    for (const Sold& sale : sold) {
        const int records = onServer.value(sale.clientUuid);
        if (records == 0) {
            ++lost;
            problems << u"sale %1 not on the server"_s.arg(sale.provisional);
        } else if (records > 1) {
            ++duplicated;
            problems << u"sale %1 on the server %2 times"_s.arg(sale.provisional).arg(records);
        }
        // Its paper, exactly once.
        const int papers
            = int(m_printer->state()
                      .fiscalPapersHolding(QByteArrayLiteral("NRO DE CONTROL: ") + sale.provisional.toLatin1())
                      .size());
        if (papers == 0) {
            ++lost;
            problems << u"sale %1 has no paper"_s.arg(sale.provisional);
        } else if (papers > 1) {
            reprinted += papers - 1;
            problems << u"sale %1 printed %2 times"_s.arg(sale.provisional).arg(papers);
        }
        if (sale.fiscal.isEmpty())
            problems << u"sale %1 was registered without its invoice number"_s.arg(sale.provisional);
        if (sale.kind == u"card") {
            const int charges = m_agent->state().chargesFor(sale.provisional);
            if (charges == 0) {
                ++lost;
                problems << u"sale %1 charged no card"_s.arg(sale.provisional);
            } else if (charges > 1) {
                recharged += charges - 1;
                problems << u"sale %1 charged the card %2 times"_s.arg(sale.provisional).arg(charges);
            }
        }
    }
    // The journals that went up with the sales: each bill taken and each card charge, once.
    int journalRecords = 0;
    for (const Sold& sale : sold) {
        const auto countOf = [&sale](const QMap<QString, QJsonObject>& journal, const QString& reason) {
            int count = 0;
            for (const QJsonObject& item : journal) {
                if (item.value(u"clientUuid"_s).toString() == sale.clientUuid
                    && (reason.isEmpty() || item.value(u"reason"_s).toString() == reason))
                    ++count;
            }
            return count;
        };
        const int expectedBills = sale.kind == u"usd" || sale.kind == u"eur" ? 1 : 0;
        const int bills = countOf(books.bills, u"sale"_s);
        // The bill the customer handed over: its currency and the serial the cashier typed.
        for (const QJsonObject& bill : books.bills) {
            if (bill.value(u"clientUuid"_s).toString() != sale.clientUuid)
                continue;
            const QString currency = bill.value(u"currency"_s).toString();
            const QString serial = bill.value(u"serial"_s).toString();
            const bool euros = sale.kind == u"eur";
            if (currency != (euros ? u"EUR"_s : u"USD"_s) || serial != (euros ? u"E"_s : u"L"_s) + sale.provisional)
                problems << u"sale %1 (%2) has a bill in %3 with serial %4"_s.arg(
                    sale.provisional, sale.kind, currency, serial);
        }
        const int charges = countOf(books.charges, QString());
        journalRecords += bills + charges;
        if (bills != expectedBills) {
            (bills > expectedBills ? duplicated : lost) += std::abs(bills - expectedBills);
            problems << u"sale %1 has %2 bills on the server for %3 taken"_s.arg(sale.provisional)
                            .arg(bills)
                            .arg(expectedBills);
        }
        const int expectedCharges = sale.kind == u"card" ? 1 : 0;
        if (charges != expectedCharges) {
            (charges > expectedCharges ? duplicated : lost) += std::abs(charges - expectedCharges);
            problems << u"sale %1 has %2 card charges on the server for %3 made"_s.arg(sale.provisional)
                            .arg(charges)
                            .arg(expectedCharges);
        }
    }
    QSet<QString> known;
    for (const Sold& sale : sold)
        known.insert(sale.clientUuid);
    for (auto it = onServer.cbegin(); it != onServer.cend(); ++it) {
        if (!known.contains(it.key())) {
            ++duplicated;
            problems << u"a sale on the server the till never completed: %1"_s.arg(it.key());
        }
    }
    int fiscalPapers = 0;
    int creditNotes = 0;
    int debitNotes = 0;
    for (const auto& paper : m_printer->state().printed) {
        if (paper.what == u"nota de credito")
            ++creditNotes;
        else if (paper.what == u"nota de debito")
            ++debitNotes;
        else if (paper.isFiscalDocument() && paper.what == u"factura")
            ++fiscalPapers;
    }
    // Each return: once on the server, against its sale, with one credit note on paper.
    QHash<QString, int> returnsOnServer;
    for (const auto& record : books.returns)
        ++returnsOnServer[record.idempotencyKey];
    for (auto it = returnsOnServer.cbegin(); it != returnsOnServer.cend(); ++it) {
        if (it.value() > 1) {
            duplicated += it.value() - 1;
            problems << u"return %1 on the server %2 times"_s.arg(it.key()).arg(it.value());
        }
    }
    for (const GivenBack& back : givenBack) {
        QString saleId;
        for (const auto& record : books.sales) {
            if (record.idempotencyKey == sold.at(back.sale).clientUuid)
                saleId = record.id;
        }
        int records = 0;
        for (const auto& record : books.returns) {
            if (saleId.isEmpty() || record.body.value(u"referenceTicketId"_s).toString() != saleId)
                continue;
            for (const auto& item : record.body.value(u"items"_s).toArray())
                records += item.toObject().value(u"productId"_s).toString() == back.productId ? 1 : 0;
        }
        if (records != 1) {
            (records > 1 ? duplicated : lost) += std::abs(records - 1);
            problems << u"the return of %1 from sale %2 is on the server %3 times"_s
                            .arg(back.productId, sold.at(back.sale).provisional)
                            .arg(records);
        }
    }
    // The card refund: one charge voided on the terminal, the void asked once, the return's refund naming
    // it, and the charge journal on the server showing it voided and no longer awaiting its return.
    int voids = 0;
    QString voidedReference;
    for (const QString& acquirer : { u"platco"_s, u"consorcio"_s }) {
        for (const auto& charge : m_agent->state().openBatch(acquirer).charges) {
            const int asked = m_agent->state().voidsAskedFor(charge.reference);
            voids += asked;
            if (charge.voided)
                voidedReference = charge.reference;
            if (asked > 1 || (asked == 1) != charge.voided)
                problems << u"charge %1 asked to void %2 times (voided: %3)"_s.arg(charge.reference)
                                .arg(asked)
                                .arg(charge.voided ? u"yes"_s : u"no"_s);
        }
    }
    if (voids != 1 || voidedReference.isEmpty())
        problems << u"%1 card voids asked for the one card refund"_s.arg(voids);
    int refundsToCard = 0;
    for (const auto& record : books.returns) {
        for (const auto& value : record.body.value(u"refunds"_s).toArray()) {
            const QJsonObject refund = value.toObject();
            if (refund.value(u"paymentMethod"_s).toString() == u"TDD")
                refundsToCard += refund.value(u"referenceNumber"_s).toString() == voidedReference ? 1 : 100;
        }
    }
    if (refundsToCard != 1)
        problems << u"the returns on the server refund the voided charge %1 in %2 card refunds"_s.arg(voidedReference)
                        .arg(refundsToCard);
    bool journalVoided = false;
    for (const QJsonObject& charge : books.charges) {
        if (charge.value(u"reference"_s).toString() == voidedReference)
            journalVoided
                = charge.value(u"status"_s).toString() == u"voided" && !charge.value(u"awaitingReturn"_s).toBool(true);
    }
    if (!journalVoided)
        problems << u"the server's charge journal does not hold charge %1 voided and settled"_s.arg(voidedReference);

    // The debit note and the payment on account: once each on the server, the note once on paper.
    const auto onceByKey = [&](const QList<sim::TillBooks::Record>& records, const QString& what) {
        QHash<QString, int> byKey;
        for (const auto& record : records)
            ++byKey[record.idempotencyKey];
        if (records.isEmpty()) {
            ++lost;
            problems << u"no %1 on the server"_s.arg(what);
        }
        for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
            if (byKey.size() > 1 || it.value() > 1) {
                ++duplicated;
                problems << u"%1 %2 on the server %3 times"_s.arg(what, it.key()).arg(it.value());
            }
        }
    };
    onceByKey(books.debitNotes, u"debit note"_s);
    onceByKey(books.receivablePayments, u"payment on account"_s);
    if (debitNotes != 1) {
        (debitNotes > 1 ? reprinted : lost) += std::abs(debitNotes - 1);
        problems << u"%1 debit notes printed for 1"_s.arg(debitNotes);
    }
    if (creditNotes != givenBack.size()) {
        (creditNotes > givenBack.size() ? reprinted : lost) += std::abs(creditNotes - int(givenBack.size()));
        problems << u"%1 credit notes printed for %2 returns"_s.arg(creditNotes).arg(givenBack.size());
    }
    if (fiscalPapers != sold.size()) {
        problems << u"%1 fiscal papers for %2 sales"_s.arg(fiscalPapers).arg(sold.size());
        reprinted += qMax(0, fiscalPapers - int(sold.size()));
    }
    int cardSales = 0;
    for (const Sold& sale : sold)
        cardSales += sale.kind == u"card" ? 1 : 0;
    if (m_agent->state().chargeCount() != cardSales)
        problems << u"%1 card charges for %2 card sales"_s.arg(m_agent->state().chargeCount()).arg(cardSales);

    // The day's money: what the server holds and what the printer printed, to the cent.
    qint64 serverCents = 0;
    for (const auto& record : books.sales)
        serverCents += qint64(std::llround(
            (record.body.value(u"subtotalExemptBs"_s).toDouble() + record.body.value(u"subtotalTaxableBs"_s).toDouble()
                + record.body.value(u"vatAmountBs"_s).toDouble())
            * 100));
    qint64 printedCents = 0;
    for (const auto& paper : m_printer->state().printed) {
        if (paper.isFiscalDocument() && paper.what == u"factura")
            printedCents += qint64(paper.totals->total);
    }
    if (serverCents != printedCents)
        problems << u"the server holds Bs %1 and the printer printed Bs %2"_s.arg(serverCents / 100.0, 0, 'f', 2)
                        .arg(printedCents / 100.0, 0, 'f', 2);

    // The shift: closed once, each movement once, its X the sales the server holds.
    const auto* shift = books.session(m_sessionId);
    QVERIFY(shift);
    QVERIFY(!shift->open);
    QVERIFY(!shift->closing.isEmpty());
    if (shift->movements.size() != 2)
        problems << u"%1 cash movements on the server for 2 made"_s.arg(shift->movements.size());
    if (std::abs(serverUsd - xSalesUsd) > 0.005 * (serverSales + 1))
        problems << u"the X says $%1 of sales and the server holds $%2"_s.arg(xSalesUsd).arg(serverUsd);

    // The euros: what the server's sales hold, the X, the closing's count (its bills too) and each sale's
    // paper, paid in the euro medium.
    double serverEurosUsd = 0;
    for (const auto& record : books.sales) {
        if (record.body.value(u"cashSessionId"_s).toString() != m_sessionId)
            continue;
        for (const auto& payment : record.body.value(u"payments"_s).toArray()) {
            if (payment.toObject().value(u"paymentMethod"_s).toString() == u"EFECTIVO_EUR")
                serverEurosUsd += payment.toObject().value(u"amountUsd"_s).toDouble();
        }
    }
    // A sale's paper closes in its medium: whole ("1" + medium) or partly (a 15-character "2" + medium).
    const auto paidInMedium = [this](const Sold& sale, int medium) {
        const QByteArray code = QByteArray::number(medium).rightJustified(2, '0');
        for (const auto& paper : m_printer->state().fiscalPapersHolding(
                 QByteArrayLiteral("NRO DE CONTROL: ") + sale.provisional.toLatin1())) {
            for (const QByteArray& command : paper.commands) {
                if (command == "1" + code || (command.size() == 15 && command.startsWith("2" + code)))
                    return true;
            }
        }
        return false;
    };
    int euroSales = 0;
    for (const Sold& sale : sold) {
        if (sale.kind == u"zelle" || sale.kind == u"transfer") {
            const int medium = sale.kind == u"zelle" ? kZelleMedium : kTransferMedium;
            if (!paidInMedium(sale, medium))
                problems << u"sale %1 was not paid by %2 (medium %3) on its paper"_s.arg(sale.provisional, sale.kind)
                                .arg(medium);
        }
        if (sale.kind != u"eur")
            continue;
        ++euroSales;
        if (!paidInMedium(sale, kEuroMedium))
            problems << u"sale %1 was not paid in euros on its paper"_s.arg(sale.provisional);
    }
    if (euroSales == 0 || serverEurosUsd < 0.005)
        problems << u"no sale paid in euros"_s;
    if (std::abs(serverEurosUsd - xEurosUsd) > 0.005)
        problems << u"the X counts $%1 in euros and the server holds $%2"_s.arg(xEurosUsd).arg(serverEurosUsd);
    const double declaredEuros
        = shift->closing.value(u"declaredByMethod"_s).toObject().value(u"EFECTIVO_EUR"_s).toDouble(-1);
    if (std::abs(declaredEuros - xEurosUsd) > 0.005)
        problems << u"the closing declared $%1 in euros for $%2 expected"_s.arg(declaredEuros).arg(xEurosUsd);
    int euroBills = 0;
    for (const auto& value : shift->closing.value(u"cashDenominations"_s).toArray()) {
        if (value.toObject().value(u"currency"_s).toString() == u"EUR")
            euroBills += value.toObject().value(u"count"_s).toInt();
    }
    if (euroBills != euroSales)
        problems << u"the closing counted %1 euro bills for %2 taken"_s.arg(euroBills).arg(euroSales);

    // The store credit: given once by the return, taken by each sale that paid with it, once.
    double storeCreditUsedUsd = 0;
    for (const Sold& sale : sold) {
        if (sale.kind != u"favor")
            continue;
        for (const auto& record : books.sales) {
            if (record.idempotencyKey != sale.clientUuid)
                continue;
            for (const auto& payment : record.body.value(u"payments"_s).toArray()) {
                if (payment.toObject().value(u"paymentMethod"_s).toString() == u"CREDITO_FAVOR")
                    storeCreditUsedUsd += payment.toObject().value(u"amountUsd"_s).toDouble();
            }
        }
    }
    if (std::abs(storeCreditUsedUsd - 2.00) > 0.005)
        problems << u"the store-credit sales took $%1 of it for $2.00"_s.arg(storeCreditUsedUsd);
    // The change left as store credit: a dollar each time, given once.
    double changeLeftUsd = 0;
    for (const Sold& sale : sold) {
        if (sale.kind != u"change")
            continue;
        for (const auto& record : books.sales) {
            if (record.idempotencyKey != sale.clientUuid)
                continue;
            const QJsonObject& body = record.body;
            const double left
                = std::floor((body.value(u"changeBs"_s).toDouble() / body.value(u"exchangeRateUsdBs"_s).toDouble(1)
                                 - body.value(u"changeUsdGiven"_s).toDouble())
                          * 100
                      + 0.5)
                / 100;
            if (body.value(u"changeRestMethod"_s).toString() != u"CREDITO_FAVOR" || std::abs(left - 1.00) > 0.005)
                problems << u"sale %1 left $%2 of change as %3 for $1.00 as store credit"_s.arg(sale.provisional)
                                .arg(left)
                                .arg(body.value(u"changeRestMethod"_s).toString());
            changeLeftUsd += left;
        }
    }
    const double creditMoved = books.storeCreditMovedUsd.value(m_customerId);
    if (std::abs(creditMoved - (storeCreditGivenUsd - storeCreditUsedUsd + changeLeftUsd)) > 0.005)
        problems << u"the customer's store credit moved $%1 for $%2 given, $%3 taken and $%4 of change left"_s
                        .arg(creditMoved)
                        .arg(storeCreditGivenUsd)
                        .arg(storeCreditUsedUsd)
                        .arg(changeLeftUsd);

    // Transfers and mobile payments: validated with the bank once and cited by their sale alone; typed by
    // hand offline. Zelle: on the sale's record as it was taken.
    const sim::PaymentDesk& bank = sim::paymentDesk(m_backend->server.tenant());
    int validatedTransfers = 0;
    int typedTransfers = 0;
    int validatedMobile = 0;
    QHash<QString, int> citedValidations;
    for (const Sold& sale : sold) {
        if (sale.kind != u"transfer" && sale.kind != u"zelle" && sale.kind != u"mobile")
            continue;
        const QString code = sale.kind == u"transfer" ? u"TRANSFERENCIA"_s
            : sale.kind == u"mobile"                  ? u"PAGO_MOVIL"_s
                                                      : u"ZELLE"_s;
        int lines = 0;
        for (const auto& record : books.sales) {
            if (record.idempotencyKey != sale.clientUuid)
                continue;
            for (const auto& value : record.body.value(u"payments"_s).toArray()) {
                const QJsonObject payment = value.toObject();
                if (payment.value(u"paymentMethod"_s).toString() != code)
                    continue;
                ++lines;
                const QString validation = payment.value(u"paymentValidationId"_s).toString();
                if (validation.isEmpty()) {
                    typedTransfers += sale.kind == u"transfer" ? 1 : 0;
                    continue;
                }
                ++(sale.kind == u"mobile" ? validatedMobile : validatedTransfers);
                ++citedValidations[validation];
            }
        }
        if (lines != 1)
            problems << u"sale %1 has %2 %3 payments on the server"_s.arg(sale.provisional).arg(lines).arg(code);
        int asked = 0;
        for (const auto& validation : bank.validations)
            asked += validation.clientUuid.startsWith(sale.clientUuid) ? 1 : 0;
        if (asked > 1) {
            duplicated += asked - 1;
            problems << u"the bank validated the payment of sale %1 %2 times"_s.arg(sale.provisional).arg(asked);
        }
    }
    for (auto it = citedValidations.cbegin(); it != citedValidations.cend(); ++it) {
        const bool known = std::any_of(bank.validations.cbegin(), bank.validations.cend(),
            [&it](const sim::PaymentDesk::Validation& v) { return v.id == it.key(); });
        if (!known || it.value() > 1)
            problems << u"validation %1 cited by %2 sales (known to the bank: %3)"_s.arg(it.key())
                            .arg(it.value())
                            .arg(known ? u"yes"_s : u"no"_s);
    }
    // Change by mobile payment: each such sale cites one change the bank sent, and the bank sent no other.
    QHash<QString, int> citedChanges;
    int changeSales = 0;
    for (const Sold& sale : sold) {
        if (sale.kind != u"vuelto")
            continue;
        ++changeSales;
        for (const auto& record : books.sales) {
            if (record.idempotencyKey == sale.clientUuid)
                ++citedChanges[record.body.value(u"changeValidationId"_s).toString()];
        }
    }
    for (auto it = citedChanges.cbegin(); it != citedChanges.cend(); ++it) {
        const bool sent = std::any_of(bank.changes.cbegin(), bank.changes.cend(),
            [&it](const sim::PaymentDesk::Change& c) { return c.id == it.key() && c.estado == u"enviado"; });
        if (!sent || it.value() > 1)
            problems << u"change %1 cited by %2 sales (sent by the bank: %3)"_s.arg(it.key())
                            .arg(it.value())
                            .arg(sent ? u"yes"_s : u"no"_s);
    }
    if (changeSales == 0 || citedChanges.size() != changeSales || bank.changes.size() != changeSales) {
        duplicated += qMax(0, int(bank.changes.size()) - changeSales);
        problems << u"%1 sales gave change by mobile payment, %2 changes cited, %3 sent by the bank"_s.arg(changeSales)
                        .arg(citedChanges.size())
                        .arg(bank.changes.size());
    }
    if (validatedMobile == 0)
        problems << u"no mobile payment validated with the bank"_s;
    if (validatedTransfers == 0 || typedTransfers == 0)
        problems << u"%1 transfers validated with the bank and %2 typed by hand offline"_s.arg(validatedTransfers)
                        .arg(typedTransfers);
    // The Z: once, and what the invoices added up to.
    int zPapers = 0;
    for (const auto& paper : m_printer->state().printed)
        zPapers += paper.what == u"reporte Z" ? 1 : 0;
    if (zPapers != 1)
        problems << u"%1 Z reports printed"_s.arg(zPapers);
    const auto& lastZ = m_printer->state().lastZ;
    QVERIFY(lastZ.has_value());
    const auto& f = lastZ->figures;
    const qint64 zCents = qint64(f.freeSales + f.generalRate1Sale + f.generalRate1Tax + f.reducedRate2Sale
        + f.reducedRate2Tax + f.additionalRate3Sale + f.additionalRate3Tax);
    if (zCents != printedCents)
        problems << u"the Z adds up to Bs %1 and the invoices to Bs %2"_s.arg(zCents / 100.0, 0, 'f', 2)
                        .arg(printedCents / 100.0, 0, 'f', 2);
    // The Z's euro medium: the Bs of every euro payment the server holds, to the cent.
    qint64 serverEuroCents = 0;
    for (const auto& record : books.sales) {
        for (const auto& payment : record.body.value(u"payments"_s).toArray()) {
            if (payment.toObject().value(u"paymentMethod"_s).toString() == u"EFECTIVO_EUR")
                serverEuroCents += std::llround(payment.toObject().value(u"amountBs"_s).toDouble() * 100);
        }
    }
    const qint64 zEuroCents = qint64(lastZ->salesByMedium.value(kEuroMedium));
    if (zEuroCents != serverEuroCents)
        problems << u"the Z has Bs %1 paid in euros and the server Bs %2"_s.arg(zEuroCents / 100.0, 0, 'f', 2)
                        .arg(serverEuroCents / 100.0, 0, 'f', 2);

    const QString summary = u"whole day: records %1, papers %2, charges %3, kills survived %4, lost %5, "
                            "duplicated %6, reprinted %7, recharged %8"_s
                                .arg(books.sales.size() + books.returns.size() + books.debitNotes.size()
                                    + books.receivablePayments.size() + journalRecords + shift->movements.size())
                                .arg(fiscalPapers + creditNotes + debitNotes)
                                .arg(m_agent->state().chargeCount())
                                .arg(kills)
                                .arg(lost)
                                .arg(duplicated)
                                .arg(reprinted)
                                .arg(recharged);
    // The summary keeps its fixed shape for scripts; the card voids go on the line before it.
    std::fputs(qPrintable(u"whole day: card voids %1\n"_s.arg(voids)), stdout);
    std::fputs(qPrintable(summary + u"\n"_s), stdout);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n"_s)));
    const auto* second = books.session(secondShift);
    QVERIFY(second);
    QVERIFY(!second->open);
    QVERIFY(!second->closing.isEmpty());
    QCOMPARE(int(books.sales.size()), int(day.size()) + 3);
}

QTEST_GUILESS_MAIN(WholeDayTest)
#include "test_whole_day.moc"
