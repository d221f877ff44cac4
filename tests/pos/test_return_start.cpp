/*
 * Drives the start of a return from a typed ticket number to the loaded lines, or to the message
 * that refuses it. StartRig holds a temporary database, a fake server, a scripted supervisor and a
 * scripted parking step. A test caches a sale, cuts the server off, scripts the PIN answer and
 * calls start(), which runs the whole flow to its end. The outcome is read from the returned
 * value, the notices, the PIN requests recorded and the count of parks. With connections refused,
 * what loads has to come from the till's own database.
 */
#include "backend_fixture.h"
#include "catalog_fixtures.h"
#include "core_await.h"
#include "returns_fixtures.h"
#include "supervisor_prompts.h"
#include "temp_database.h"

#include "core/notices.h"
#include "data/branches_repository.h"
#include "data/pending_tickets_repository.h"
#include "pos/return_start.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace Qt::StringLiterals;
using test::await;

namespace {

// Members are built in declaration order, so clock must stay above notices, and temp and backend
// above lookup, which take them at construction.
struct StartRig
{
    StartRig()
        : notices(clock)
    {
        const auto& terminal = backend.pair();
        terminalId = terminal.id;
        branchId = terminal.branchId;
        // A second till in the same branch, registered locally so that the refusal for another
        // till's sale can give its name and code.
        data::LocalTerminal other;
        other.id = u"term-2"_s;
        other.branchId = branchId;
        other.code = u"CAJA-02"_s;
        other.name = u"Caja 2"_s;
        data::upsertLocalTerminals(temp.db(), clock, { other });
    }

    test::CachedSale sale(const QString& id) const
    {
        test::CachedSale s;
        s.id = id;
        s.terminalId = terminalId;
        s.branchId = branchId;
        return s;
    }

    std::optional<LoadedReturn> start(const QString& number)
    {
        // The services, prompts and starter are locals that the coroutine uses while it runs. That
        // holds because await returns here only once the result is ready.
        ReturnStartServices services { temp.db(), notices, lookup, &backend.client, terminalId, branchId };
        services.cartHasLines = [this] { return cartHasLines; };
        services.parkCurrentSale = [this]() -> QCoro::Task<bool> {
            // Counted before the answer is given, so a refused park is counted too.
            ++parks;
            co_return parkAllowed;
        };
        ReturnStartPrompts prompts { supervisor.prompt(), {} };
        ReturnStart starter(services, prompts);
        return await(starter.handlePickInvoice(number));
    }

    // Reads the front of the list as the latest message; with no notices it gives a null string
    // instead of touching an empty list.
    QString lastText() const { return notices.all().isEmpty() ? QString() : notices.all().first().text; }

    ManualClock clock;
    test::TempDatabase temp;
    test::BackendFixture backend;
    Notices notices;
    fiscal::TillSaleLookup lookup { temp.db(), backend.client };
    test::ScriptedSupervisor supervisor;
    QString terminalId;
    QString branchId;
    bool cartHasLines = false;
    bool parkAllowed = true;
    int parks = 0;
};

} // namespace

class TestReturnStart : public QObject
{
    Q_OBJECT

private slots:
    // The sale of this till loads with its lines, after the PIN; a line already returned in a queued
    // return is left out; a queued sale says so.
    void loads()
    {
        StartRig rig;
        test::cacheSale(rig.temp.db(), rig.clock, rig.sale(u"venta-srv-1"_s));
        // The queued return takes 2 units of line l1 and points to the sale by its id. That uses
        // up l1, so l2 alone should be left to return.
        data::NewPendingTicket queued;
        queued.clientUuid = u"dev-antes"_s;
        queued.terminalId = rig.terminalId;
        queued.branchId = rig.branchId;
        queued.type = u"return"_s;
        queued.payload
            = QJsonObject { { u"clientUuid"_s, u"dev-antes"_s }, { u"referenceTicketId"_s, u"venta-srv-1"_s },
                  { u"items"_s,
                      QJsonArray { QJsonObject { { u"saleTicketItemId"_s, u"l1"_s }, { u"productId"_s, u"prod-1"_s },
                          { u"quantity"_s, 2 } } } } };
        data::enqueuePendingTicket(rig.temp.db(), queued);
        rig.backend.server.http().setRefusingConnections(true);
        rig.supervisor.authorizes(u"sup-1"_s);

        const auto loaded = rig.start(u"123"_s);
        QVERIFY(loaded);
        // The request is compared as a whole: the sentence shown to the supervisor, with the
        // ticket number in it, and the permission asked for.
        QCOMPARE(rig.supervisor.asked().first(),
            (payments::PinRequest { u"iniciar la devolución del ticket #123"_s, u"pos.return"_s }));
        QCOMPARE(loaded->lines.size(), 1);
        QCOMPARE(loaded->lines.first().saleTicketItemId, u"l2"_s);
        QCOMPARE(loaded->context.affectedInvoiceNumber, u"00000456"_s);
        QCOMPARE(loaded->context.provisionalNumber, u"TA1-77"_s);
        QCOMPARE(loaded->customerDoc, u"V-12345678"_s);
        QCOMPARE(loaded->refundMethod, u"PAGO_MOVIL"_s);
        QCOMPARE(rig.lastText(), u"Modo devolución · ticket 123."_s);

        // A fresh rig, so that neither the queued return nor the notices of the first half leak
        // into this one.
        StartRig offline;
        auto pending = offline.sale(u"uuid-en-cola"_s);
        pending.syncStatus = u"pending"_s;
        // Without a server number the sale can be found just by its provisional one. It is typed
        // in lower case below and the notice shows TA1-77, so the match ignores case.
        pending.ticketNumber = std::nullopt;
        test::cacheSale(offline.temp.db(), offline.clock, pending);
        offline.backend.server.http().setRefusingConnections(true);
        offline.supervisor.authorizes(u"sup-1"_s);
        const auto queuedSale = offline.start(u"ta1-77"_s);
        QVERIFY(queuedSale);
        QVERIFY(queuedSale->context.isPending);
        QCOMPARE(offline.lastText(), u"Modo devolución · ticket TA1-77 (guardado sin conexión)."_s);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("other till") << u"other"_s
                                    << u"Esta factura se emitió en la caja \"Caja 2\" (código CAJA-02). La devolución "
                                       "debe hacerse en esa misma caja: la nota de crédito se imprime en su máquina "
                                       "fiscal."_s;
        QTest::newRow("a return")
            << u"return"_s << u"El 123 es una devolución, no una venta. Busque el número de la factura original."_s;
        QTest::newRow("voided") << u"voided"_s << u"La venta 123 está anulada: ya se le devolvió todo al cliente."_s;
        QTest::newRow("no invoice, offline")
            << u"uninvoiced"_s
            << u"En esta caja la venta 123 no tiene factura, y no se pudo consultar al servidor si se facturó después. "
               "Vuelva a intentarlo cuando haya conexión."_s;
        QTest::newRow("not a number") << u"letters"_s << u"Número de ticket inválido."_s;
    }
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        StartRig rig;
        auto sale = rig.sale(u"venta-srv-1"_s);
        // The other till and the missing invoice are set on the sale before it is cached, so the
        // stored row and its payload agree.
        if (kind == u"other"_s)
            sale.terminalId = u"term-2"_s;
        if (kind == u"uninvoiced"_s)
            sale.fiscalNumber.clear();
        test::cacheSale(rig.temp.db(), rig.clock, sale);
        if (kind == u"return"_s || kind == u"voided"_s) {
            auto payload = test::cachedSalePayload(sale);
            // The kind doubles as the value written: type becomes "return", or status becomes
            // "voided". The edit touches the stored JSON alone, so the refusal must come from
            // reading the payload.
            payload.insert(kind == u"return"_s ? u"type"_s : u"status"_s, kind);
            rig.temp.db().execute(u"UPDATE local_sale_tickets SET payload_json = ? WHERE id = 'venta-srv-1'"_s,
                { QString::fromUtf8(QJsonDocument(payload).toJson()) });
        }
        rig.backend.server.http().setRefusingConnections(true);
        // The PIN would be granted in each row, so a refusal cannot be put down to the supervisor.
        rig.supervisor.authorizes(u"sup-1"_s);
        QVERIFY(!rig.start(kind == u"letters"_s ? u"12x"_s : u"123"_s));
        QCOMPARE(rig.lastText(), text);
    }

    // A sale whose lines came without their description (as a server may send them) shows each line under
    // the name this till's catalogue gives the product, when loaded and when rebuilt after a restart; a
    // product the catalogue does not know keeps its line, unnamed.
    void unnamedLinesTakeTheCatalogueName()
    {
        StartRig rig;
        const auto sale = rig.sale(u"venta-srv-1"_s);
        test::cacheSale(rig.temp.db(), rig.clock, sale);
        auto payload = test::cachedSalePayload(sale);
        QJsonArray items = payload.value(u"items"_s).toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            QJsonObject item = items[i].toObject();
            item.remove(u"productName"_s);
            // toObject gives a copy, so the shortened item has to be written back into the array,
            // and the array into the payload further down.
            items[i] = item;
        }
        payload.insert(u"items"_s, items);
        rig.temp.db().execute(u"UPDATE local_sale_tickets SET payload_json = ? WHERE id = 'venta-srv-1'"_s,
            { QString::fromUtf8(QJsonDocument(payload).toJson()) });
        // Just prod-1 is put in the catalogue. The second line, prod-2, stays unknown and covers
        // the unnamed case.
        test::ProductSeed known;
        known.id = u"prod-1"_s;
        known.description = u"Acetaminofén 500 mg"_s;
        known.internalCode = u"INT-1"_s;
        test::insertProduct(rig.temp.db(), known);
        rig.backend.server.http().setRefusingConnections(true);
        rig.supervisor.authorizes(u"sup-1"_s);

        // Both calls finish before the first check runs. restoreReturn takes the sale's id instead
        // of the ticket number and needs no supervisor prompt.
        for (const auto& loaded : { rig.start(u"123"_s), restoreReturn(rig.temp.db(), u"venta-srv-1"_s) }) {
            QVERIFY(loaded);
            QCOMPARE(loaded->lines.size(), 2);
            QCOMPARE(loaded->lines.at(0).name, u"Acetaminofén 500 mg"_s);
            QCOMPARE(loaded->lines.at(1).productId, u"prod-2"_s);
            QVERIFY(loaded->lines.at(1).name.isEmpty());
        }
    }

    // A sale in progress is parked first; a park refused, or a PIN cancelled, starts nothing.
    void parkAndPin()
    {
        StartRig rig;
        test::cacheSale(rig.temp.db(), rig.clock, rig.sale(u"venta-srv-1"_s));
        rig.backend.server.http().setRefusingConnections(true);
        rig.cartHasLines = true;
        rig.parkAllowed = false;
        rig.supervisor.authorizes(u"sup-1"_s);
        QVERIFY(!rig.start(u"123"_s));
        QCOMPARE(rig.parks, 1);
        // Parking comes before the PIN: with the park refused, the supervisor is never asked.
        QVERIFY(rig.supervisor.asked().isEmpty());

        rig.parkAllowed = true;
        QVERIFY(rig.start(u"123"_s));
        // The cart flag is still set, so the second attempt parks again before it goes on.
        QCOMPARE(rig.parks, 2);

        rig.cartHasLines = false;
        rig.supervisor.cancels();
        QVERIFY(!rig.start(u"123"_s));
        // Two requests in total: one from the start that succeeded and one from the cancelled
        // start. The refused park added none.
        QCOMPARE(rig.supervisor.asked().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestReturnStart)
#include "test_return_start.moc"
