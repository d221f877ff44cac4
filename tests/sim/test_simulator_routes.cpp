// Every server path the till calls answers in the simulated back end: the client's endpoint table, key by
// key with the methods the till uses, against the simulator's routes; and no key that the till's sources
// use is missing from the walk.

#include "core/endpoints.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/demo_station.h"
#include "sim/backend/reference_feed.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

// One row of the walk. A key that is called with several methods has one row for each, as
// sales.tickets has for GET and POST.
struct Call
{
    // The member chain as the sources write it after "endpoints.". It is plain text that the
    // compiler does not tie to path, so a renamed member must be renamed here too.
    QString key;
    QByteArray method;
    // The path as the endpoint table gives it, with its arguments filled in and without the "/api"
    // that the route check puts in front.
    QString path;
};

// The keys the till calls, each with every method it calls it with.
QList<Call> tillCalls()
{
    const Endpoints& e = endpoints;
    // Stands in wherever an endpoint takes an id. No such record has to exist, because the paths
    // are only looked up among the routes and never requested.
    const QString id = u"0d9f6a52-3f1b-4d8e-a1c2-7b5e9c0f1a23"_s;
    // Two arguments carry a space and a slash, "PV 01/b" and "12 345/678", so the lookup also
    // covers paths built from characters that mean something in a URL. A new endpoint, or a new
    // method for a known one, needs its own row here: the source scan below notices a missing key
    // but not a missing method.
    return {
        { u"auth.login"_s, "POST", e.auth.login },
        { u"auth.me"_s, "GET", e.auth.me },
        { u"auth.refresh"_s, "POST", e.auth.refresh },
        { u"auth.logout"_s, "POST", e.auth.logout },
        { u"products.root"_s, "GET", e.products.root },
        { u"inventory.stock"_s, "GET", e.inventory.stock },
        { u"inventory.stockFefo"_s, "GET", e.inventory.stockFefo },
        { u"inventory.stockFefoChanges"_s, "GET", e.inventory.stockFefoChanges },
        { u"inventory.ubicacionesDeLaCaja"_s, "GET", e.inventory.ubicacionesDeLaCaja },
        { u"branches.root"_s, "GET", e.branches.root },
        { u"branches.byId"_s, "GET", e.branches.byId(id) },
        { u"terminals.root"_s, "GET", e.terminals.root },
        { u"terminals.byId"_s, "GET", e.terminals.byId(id) },
        { u"terminals.pair"_s, "POST", e.terminals.pair },
        { u"terminals.me"_s, "GET", e.terminals.me },
        { u"terminals.bindFiscalPrinter"_s, "POST", e.terminals.bindFiscalPrinter },
        { u"terminals.fiscalIgtf"_s, "POST", e.terminals.fiscalIgtf },
        { u"terminals.equipo"_s, "POST", e.terminals.equipo },
        { u"terminals.cashBills"_s, "POST", e.terminals.cashBills },
        { u"terminals.cashBillsFondo"_s, "GET", e.terminals.cashBillsFondo },
        { u"terminals.controlDeCaja"_s, "POST", e.terminals.controlDeCaja },
        { u"terminals.bandeja.root"_s, "GET", e.terminals.bandeja.root },
        { u"terminals.bandeja.root"_s, "POST", e.terminals.bandeja.root },
        { u"terminals.bandeja.tomar"_s, "POST", e.terminals.bandeja.tomar(id) },
        { u"terminals.bandeja.recoger"_s, "POST", e.terminals.bandeja.recoger(id) },
        { u"terminals.loteDelPunto.cerrar"_s, "POST", e.terminals.loteDelPunto.cerrar },
        { u"terminals.loteDelPunto.resumen"_s, "GET", e.terminals.loteDelPunto.resumen(u"PV 01/b"_s) },
        { u"terminals.lastProvisional"_s, "GET", e.terminals.lastProvisional },
        { u"maquinaFiscal.contingencia"_s, "GET", e.maquinaFiscal.contingencia },
        { u"maquinaFiscal.notaEnFormato"_s, "POST", e.maquinaFiscal.notaEnFormato(id) },
        { u"maquinaFiscal.falla"_s, "POST", e.maquinaFiscal.falla },
        { u"maquinaFiscal.reparada"_s, "POST", e.maquinaFiscal.reparada },
        { u"config.root"_s, "GET", e.config.root },
        { u"reservations.root"_s, "GET", e.reservations.root },
        { u"reservations.root"_s, "POST", e.reservations.root },
        { u"reservations.cancel"_s, "POST", e.reservations.cancel(id) },
        { u"exchangeRates.root"_s, "GET", e.exchangeRates.root },
        { u"exchangeRates.feriadosBancarios"_s, "GET", e.exchangeRates.feriadosBancarios },
        { u"prices.effective"_s, "GET", e.prices.effective },
        { u"prices.resolverVarios"_s, "POST", e.prices.resolverVarios },
        { u"promotions.root"_s, "GET", e.promotions.root },
        { u"promotions.applicable"_s, "GET", e.promotions.applicable },
        { u"customers.root"_s, "GET", e.customers.root },
        { u"customers.root"_s, "POST", e.customers.root },
        { u"customers.byId"_s, "PUT", e.customers.byId(id) },
        { u"customers.byDocument"_s, "GET", e.customers.byDocument(u"V"_s, u"12 345/678"_s) },
        { u"customers.clinicalProfile"_s, "GET", e.customers.clinicalProfile(id) },
        { u"customers.restore"_s, "PATCH", e.customers.restore(id) },
        { u"clinicalConditions.root"_s, "GET", e.clinicalConditions.root },
        { u"clinicalConditions.root"_s, "POST", e.clinicalConditions.root },
        { u"prescriptions.root"_s, "GET", e.prescriptions.root },
        { u"prescriptions.root"_s, "POST", e.prescriptions.root },
        { u"prescribers.root"_s, "GET", e.prescribers.root },
        { u"fiscalZReports.root"_s, "POST", e.fiscalZReports.root },
        { u"fiscalZReports.preZ"_s, "GET", e.fiscalZReports.preZ },
        { u"cashSessions.byId"_s, "GET", e.cashSessions.byId(id) },
        { u"cashSessions.open"_s, "POST", e.cashSessions.open },
        { u"cashSessions.close"_s, "POST", e.cashSessions.close(id) },
        { u"cashSessions.current"_s, "GET", e.cashSessions.current },
        { u"cashSessions.movements"_s, "POST", e.cashSessions.movements(id) },
        { u"cashSessions.xReport"_s, "GET", e.cashSessions.xReport(id) },
        { u"accountsReceivable.balance"_s, "GET", e.accountsReceivable.balance(id) },
        { u"accountsReceivable.posPayment"_s, "POST", e.accountsReceivable.posPayment },
        { u"errorLogs"_s, "POST", e.errorLogs },
        { u"storeCredit.balance"_s, "GET", e.storeCredit.balance },
        { u"sales.tickets"_s, "GET", e.sales.tickets },
        { u"sales.tickets"_s, "POST", e.sales.tickets },
        { u"sales.ticketById"_s, "GET", e.sales.ticketById(id) },
        { u"sales.lotesDeLaVenta"_s, "GET", e.sales.lotesDeLaVenta(id) },
        { u"sales.ticketByNumber"_s, "GET", e.sales.ticketByNumber(id, u"123"_s) },
        { u"sales.ticketByProvisional"_s, "GET", e.sales.ticketByProvisional(id, u"1000042"_s, id) },
        { u"sales.ticketByBranchNumber"_s, "GET", e.sales.ticketByBranchNumber(id, u"123"_s, id) },
        { u"sales.ticketByFiscal"_s, "GET", e.sales.ticketByFiscal(id, u"00000042"_s) },
        { u"sales.voidTicket"_s, "POST", e.sales.voidTicket(id) },
        { u"sales.porCaja"_s, "GET", e.sales.porCaja(id) },
        { u"sales.descartarDeLaCola"_s, "POST", e.sales.descartarDeLaCola(id) },
        { u"sales.returns"_s, "POST", e.sales.returns },
        { u"sales.pendingFiscal"_s, "GET", e.sales.pendingFiscal },
        { u"sales.buscar"_s, "GET", e.sales.buscar },
        { u"sales.attachDocument"_s, "POST", e.sales.attachDocument(id) },
        { u"fiscalNotes.pending"_s, "GET", e.fiscalNotes.pending },
        { u"fiscalNotes.markEmitted"_s, "POST", e.fiscalNotes.markEmitted(id) },
        { u"fiscalNotes.debitPos"_s, "POST", e.fiscalNotes.debitPos },
        { u"quotes.root"_s, "GET", e.quotes.root },
        { u"quotes.root"_s, "POST", e.quotes.root },
        { u"quotes.byId"_s, "GET", e.quotes.byId(id) },
        { u"quotes.sucursal"_s, "GET", e.quotes.sucursal },
        { u"paymentMethods.root"_s, "GET", e.paymentMethods.root },
        { u"paymentProviders.miCaja"_s, "GET", e.paymentProviders.miCaja },
        { u"paymentValidations.validar"_s, "POST", e.paymentValidations.validar },
        { u"paymentValidations.sinUsar"_s, "GET", e.paymentValidations.sinUsar },
        { u"paymentValidations.vueltos"_s, "POST", e.paymentValidations.vueltos },
        { u"paymentValidations.vueltosSinConfirmar"_s, "GET", e.paymentValidations.vueltosSinConfirmar },
        { u"paymentValidations.buscarVuelto"_s, "POST", e.paymentValidations.buscarVuelto(id) },
        { u"paymentValidations.prueba"_s, "POST", e.paymentValidations.prueba },
        { u"paymentValidations.reporte"_s, "POST", e.paymentValidations.reporte },
        { u"paymentValidations.cierre"_s, "POST", e.paymentValidations.cierre },
        { u"bankAccounts.root"_s, "GET", e.bankAccounts.root },
        { u"authPin.verifyPin"_s, "POST", e.authPin.verifyPin },
        { u"authPin.supervisors"_s, "GET", e.authPin.supervisors },
        { u"authPin.cashiers"_s, "GET", e.authPin.cashiers },
        { u"lostSales.record"_s, "POST", e.lostSales.record },
    };
}

} // namespace

// Holds the table above against both of its neighbours: the first test looks up its rows in the
// simulator's routes, and the last one looks up the keys found in the till's sources among its
// rows. Together they lead from a use in the sources to a route. The test between them checks the
// data that the demo's set-up leaves in the tenant.
class TestSimulatorRoutes : public QObject
{
    Q_OBJECT

private slots:
    void everyCallOfTheTillHasARoute()
    {
        // Never told to listen: the routes are queried in memory, without a port or a client.
        sim::BackendSimulator server;
        // Gathers the rows without a route, so that one run names them all instead of stopping at
        // the first.
        QStringList missing;
        for (const Call& call : tillCalls()) {
            // The method is part of the question, so a path that is routed for GET alone still
            // counts as missing in a POST row.
            if (!server.http().hasRoute(call.method, u"/api"_s + call.path))
                missing << u"%1 %2 (%3)"_s.arg(QString::fromLatin1(call.method), call.path, call.key);
        }
        QVERIFY2(missing.isEmpty(), qPrintable(u"no route in the simulator for:\n  "_s + missing.join(u"\n  "_s)));
        // The check itself tells a route apart from a path it does not know.
        QVERIFY(!server.http().hasRoute("GET", u"/api/v1/no-such-thing"_s));
        // The path is one that the walk holds for GET and POST, so only the method can make this
        // lookup fail.
        QVERIFY(!server.http().hasRoute("DELETE", u"/api"_s + endpoints.sales.tickets));
    }

    // The demo's till invoices on the simulated printer and charges cards through the simulated agent from
    // its first sale: CAJA-01 is bound to the printer's serial, its pinpad is contracted, and the card
    // methods charge on the branch's pinpad terminal.
    void theDemoStationInvoicesAndChargesCards()
    {
        sim::BackendSimulator server;
        sim::DemoStation station;
        // Given in lower case on purpose: the set-up has to store it as Z1B8000001, which the
        // comparison below expects.
        station.fiscalPrinterSerial = u"z1b8000001"_s;
        sim::setUpDemoStation(server.tenant(), station);
        // Points into the server's tenant, so it is good only while that server lives. It is
        // fetched after the set-up and shows what the set-up left there.
        const auto* till = server.tenant().terminalByCode(u"CAJA-01"_s);
        QCOMPARE(till->fiscalPrinterSerial.toString(), u"Z1B8000001"_s);
        // The second till is the control: the set-up binds the station's own till and leaves the
        // others of the tenant alone.
        QVERIFY(server.tenant().terminalByCode(u"CAJA-02"_s)->fiscalPrinterSerial.isNull());
        // Its branch withholds IGTF: its printer closes with it, or a sale in dollars could not be invoiced.
        QVERIFY(till->fiscalIgtfEnabled);
        QVERIFY(!server.tenant().terminalByCode(u"CAJA-02"_s)->fiscalIgtfEnabled);
        // Read from the feed built out of the tenant, not from the tenant's fields, so this covers
        // the form in which the provider and its services are handed out.
        const QJsonObject services = sim::referenceFeed(server.tenant()).paymentProviders;
        QCOMPARE(services.value(u"proveedor"_s).toObject().value(u"clave"_s).toString(), u"sitef"_s);
        QVERIFY(services.value(u"servicios"_s).toArray().contains(u"pinpad"_s));

        // Codes are gathered in the order of the tenant's list, and the comparisons below depend
        // on that order: TDD has to come before TDC.
        QStringList cards;
        QStringList terminals;
        for (const auto& value : server.tenant().data.paymentMethods) {
            const QJsonObject method = value.toObject();
            if (method.value(u"kind"_s).toString() == u"tarjeta"_s)
                cards << method.value(u"code"_s).toString();
            // Both conditions are needed: a punto_venta method with another driver is not charged
            // through this provider and stays out of the list.
            if (method.value(u"kind"_s).toString() == u"punto_venta"_s
                && method.value(u"posDriver"_s).toString() == u"sitef"_s)
                terminals << method.value(u"code"_s).toString();
        }
        // The parentheses keep the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(cards, (QStringList { u"TDD"_s, u"TDC"_s }));
        QCOMPARE(terminals, QStringList { u"PV-01"_s });

        // Without the demo's set-up the back office has bound nothing and contracted nothing.
        sim::BackendSimulator plain;
        // A second simulator with the same default options but no set-up. If these values were
        // already in the default data, the checks above would pass without the set-up doing
        // anything.
        QVERIFY(plain.tenant().terminalByCode(u"CAJA-01"_s)->fiscalPrinterSerial.isNull());
        QVERIFY(!plain.tenant().terminalByCode(u"CAJA-01"_s)->fiscalIgtfEnabled);
        // The key itself has to be absent; an empty provider object would fail here.
        QVERIFY(!sim::referenceFeed(plain.tenant()).paymentProviders.contains(u"proveedor"_s));
    }

    // A key the till's code reaches for and the walk above does not know would go unchecked.
    void theWalkKnowsEveryKeyTheSourcesUse()
    {
        // The root of the source tree, to which "/src" is added below. Unset or empty, it skips
        // the test instead of failing it, so a run without the variable says nothing about the
        // keys.
        const QString sources = qEnvironmentVariable("TALMIR_SOURCE_DIR");
        if (sources.isEmpty())
            QSKIP("TALMIR_SOURCE_DIR is not set");
        // A set, since a key with several methods has several rows and only its presence matters
        // here.
        QSet<QString> walked;
        for (const Call& call : tillCalls())
            walked.insert(call.key);
        // Captures the dotted chain after "endpoints." and stops at the first character that is
        // neither a letter nor a dot between names. From endpoints.sales.ticketById(id) it takes
        // sales.ticketById. A member name with a digit or an underscore would be cut short there,
        // and a use through a reference of another name is not matched.
        static const QRegularExpression use(u"\\bendpoints\\.([A-Za-z]+(?:\\.[A-Za-z]+)*)"_s);
        QSet<QString> used;
        // Goes through the subdirectories too but reads .cpp files only, so a use in a header is
        // not collected.
        QDirIterator files(sources + u"/src"_s, { u"*.cpp"_s }, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // A file that cannot be opened ends the test as failed, so its keys are not silently
            // left out.
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            // The loop has no step of its own: it.next() in the body moves the iterator on.
            for (auto it = use.globalMatch(text); it.hasNext();) {
                const QString key = it.next().captured(1);
                // File names match the pattern as well: #include "core/endpoints.h" yields the key
                // "h", and a mention of endpoints.cpp yields "cpp".
                if (key != u"h"_s && key != u"cpp"_s)
                    used.insert(key);
            }
        }
        // Guards against an empty search. With a wrong directory or a pattern that no longer
        // matches, used would hold nothing, no key would be unknown and the test would pass. The
        // bound counts distinct keys, so it has to come down if the till ever uses 80 or fewer.
        QVERIFY(used.size() > 80);
        // The comparison goes one way: a key in the sources without a row is reported, while a row
        // whose key is no longer used passes unnoticed.
        QStringList unknown;
        // as_const keeps the range-for from detaching the set.
        for (const QString& key : std::as_const(used)) {
            if (!walked.contains(key))
                unknown << key;
        }
        // A QSet has no fixed order; sorting keeps the message the same from run to run.
        unknown.sort();
        QVERIFY2(unknown.isEmpty(), qPrintable(u"keys used by the till but not walked: "_s + unknown.join(u", "_s)));
    }
};

QTEST_MAIN(TestSimulatorRoutes)
#include "test_simulator_routes.moc"
