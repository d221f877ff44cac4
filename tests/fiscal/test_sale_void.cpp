/*
 * Exercises the voiding of a sale from the till, against a simulated server and a local database.
 * A pure decision function looks at the till's queue and the server's view and picks a step:
 * refuse, wait, discard locally, ask the server to discard, or void on the server. The first test
 * checks that table alone; the later ones run the whole flow and look at its effects on stock,
 * ticket, cash bills and server requests. Each flow test builds its own rig, since stock and bills
 * are counted over the whole database.
 */
#include "catalog_fixtures.h"
#include "sync_fixture.h"

#include "data/banknotes_repository.h"
#include "data/lots_repository.h"
#include "data/pending_tickets_repository.h"
#include "fiscal/sale_void.h"
#include "payments/sale_registration.h"
#include "sim/backend/sale_void_desk.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;

namespace {

const QString kProduct = u"prod-0001-aspirina"_s;
const QString kPorCaja = u"/api/v1/sales/tickets/por-caja/"_s;

// Splits the sale's 5 USD evenly, so two codes pay 2.5 each and the payments still add up to the
// total. An empty list gives no payments and no division.
QJsonArray paymentsOf(const QStringList& codes)
{
    QJsonArray payments;
    for (const auto& code : codes)
        payments.append(QJsonObject { { u"paymentMethod"_s, code }, { u"amountUsd"_s, 5.0 / codes.size() } });
    return payments;
}

// A till with its shift open, a product in stock, and sales registered through the real checkout path.
struct VoidRig : SyncFixture
{
    VoidRig()
        : mutation({ db(), clock, backend.client, connectivity, nullptr, std::chrono::milliseconds(2000) })
    {
        // The shift is opened on the server first and its id is then stored at the till, so a sale
        // refers to the same shift on both sides. The lot of 5 units is the starting point for the
        // stock figures in the tests.
        sessionId = books().openSession(terminalId, clock.now().toString(Qt::ISODateWithMs)).id;
        openLocalShift(sessionId);
        insertProduct(db(), ProductSeed { .id = kProduct, .description = u"Aspirina 500 mg"_s });
        insertLot(db(), LotSeed { .id = u"lot-1"_s, .productId = kProduct, .branchId = branchId, .quantity = 5 });
    }

    void openLocalShift(const QString& id)
    {
        data::LocalCashSession session;
        session.id = id;
        session.terminalId = terminalId;
        session.branchId = branchId;
        session.status = u"open"_s;
        session.openedAt = clock.now().toString(Qt::ISODateWithMs);
        data::upsertLocalCashSession(db(), clock, session);
    }

    // Two units at 2.5 USD make 5, which must agree with totalUsd and with the sum of the
    // payments. The uuid is the sale's identity at the till and the key the void looks it up by;
    // the rest is the same for each sale.
    QJsonObject sale(const QString& uuid, const QStringList& methods = { u"EFECTIVO_USD"_s }, QJsonArray documents = {})
    {
        QJsonObject body { { u"clientUuid"_s, uuid }, { u"cashSessionId"_s, sessionId },
            { u"terminalId"_s, terminalId }, { u"branchId"_s, branchId }, { u"exchangeRateUsdBs"_s, 40 },
            { u"provisionalNumber"_s, u"1000042"_s }, { u"clientCreatedAt"_s, u"2026-01-15T14:00:00.000Z"_s },
            { u"items"_s,
                QJsonArray {
                    QJsonObject { { u"productId"_s, kProduct }, { u"quantity"_s, 2 }, { u"unitPriceUsd"_s, 2.5 } } } },
            { u"payments"_s, paymentsOf(methods) },
            { u"localDetail"_s,
                QJsonObject { { u"items"_s,
                                  QJsonArray { QJsonObject { { u"productId"_s, kProduct },
                                      { u"productName"_s, u"Aspirina 500 mg"_s }, { u"quantity"_s, 2 } } } },
                    { u"totalUsd"_s, 5 } } } };
        // Without documents the key is left out altogether, so the body looks like that of a sale
        // that was not invoiced.
        if (!documents.isEmpty())
            body.insert(u"emittedDocuments"_s, documents);
        return body;
    }

    // The sale ends in the queue: the server cannot be reached.
    void registerOffline(const QJsonObject& body)
    {
        // Connections are refused just for the registration. They work again afterwards, so a void
        // that follows can reach the server unless the test sets online to false.
        http().setRefusingConnections(true);
        await(mutation.mutateAsync(body));
        http().setRefusingConnections(false);
    }

    // Records a note received for the sale. The client uuid ties it to the sale, and its id is
    // what a later exit may point back to.
    void billIn(const QString& uuid, const QString& id, const QString& currency, double denomination)
    {
        data::NewCashBill bill;
        bill.id = id;
        bill.cashSessionId = sessionId;
        bill.clientUuid = uuid;
        bill.currency = currency;
        bill.denomination = denomination;
        bill.serial = u"S-"_s + id;
        bill.direction = u"in"_s;
        bill.reason = u"sale"_s;
        bill.terminalId = terminalId;
        data::recordCashBills(db(), { bill });
    }

    SaleVoidContext context()
    {
        // The lambdas read the rig when they are called, so a test can change online or onPause
        // beforehand, and the rig must outlive the context. Drawer uploads are counted, not
        // performed.
        return SaleVoidContext { db(), clock, backend.client, [this] { return online; }, [this] { ++drawerUploads; },
            [this](std::chrono::milliseconds duration) -> QCoro::Task<> {
                // Stands in for real waiting: the test clock moves on by the requested time and
                // the call returns at once, so long waits cost nothing.
                clock.advance(duration);
                ++pauses;
                // The counter has already gone up, so the first pause is number 1. The hook runs
                // inside the pause, which lets a test change the world between two looks at the
                // sale.
                if (onPause)
                    onPause(pauses);
                co_return;
            } };
    }

    VoidOutcome voidIt(const QString& uuid)
    {
        // The provisional number must match the one in sale(). Each wait reason is collected, so a
        // test can check how often and why the void waited.
        QueuedSaleVoidRequest request { uuid, u"1000042"_s, branchId, u"Cliente se arrepintió"_s, u"sup-1"_s,
            [this](const QString& reason) { waits.append(reason); } };
        // Runs the coroutine to its end; an exception thrown inside comes out here, which the
        // unreadable answer test relies on.
        return await(voidQueuedSale(context(), request));
    }

    double stock() { return data::getLocalStockTotal(db(), clock, kProduct, branchId); }
    sim::SaleVoidDesk& desk() { return sim::saleVoidDesk(backend.server.tenant()); }
    // Counts the requests for the server's view of one sale. Zero shows that the void was decided
    // without asking the server.
    int serverViews(const QString& uuid) { return http().count("GET", kPorCaja + uuid); }

    // The exits a void wrote (they name no sale), oldest first.
    struct Exit
    {
        QString cashSessionId;
        QString fromBillId;
        QString currency;
        QString notes;
    };
    QList<Exit> exits()
    {
        QList<Exit> out;
        // There is no filter by sale, so two voids in one rig would be mixed together. Ordering by
        // rowid gives the order of insertion, which the link checks depend on.
        const auto rows = db().select(u"SELECT cash_session_id, from_bill_id, currency, notes FROM cash_bills "
                                      u"WHERE direction = 'out' AND reason = 'return' ORDER BY rowid"_s);
        for (const auto& row : rows)
            out.append({ row.value(u"cash_session_id"_s).toString(), row.value(u"from_bill_id"_s).toString(),
                row.value(u"currency"_s).toString(), row.value(u"notes"_s).toString() });
        return out;
    }

    QString sessionId;
    payments::CreateSaleMutation mutation;
    bool online = true;
    int drawerUploads = 0;
    int pauses = 0;
    std::function<void(int)> onPause;
    QStringList waits;
};

// The defaults describe a sale whose upload is not in doubt and which has no fiscal document; a
// row passes just what differs.
data::LocalSaleState queued(const QString& status, bool uncertain = false, std::optional<QString> document = {})
{
    data::LocalSaleState state;
    state.enCola = status;
    state.subidaIncierta = uncertain;
    state.documentoFiscal = document;
    return state;
}

// The id tk-9 is what a step to void on the server must carry back.
ServerSaleView registered(const QString& status, bool conFactura = false, const QString& document = {})
{
    return { u"registrada"_s, ServerSaleView::Venta { u"tk-9"_s, 77, status, conFactura, document } };
}

} // namespace

class TestSaleVoid : public QObject
{
    Q_OBJECT

private slots:
    void decidesEachStep_data()
    {
        QTest::addColumn<data::LocalSaleState>("queue");
        QTest::addColumn<std::optional<ServerSaleView>>("server");
        QTest::addColumn<int>("kind");
        // Holds the refusal text, the wait reason or the server's sale id, according to the kind;
        // empty for the two discards.
        QTest::addColumn<QString>("detail");
        using K = VoidStep::Kind;
        // No server view at all, as when the till is offline. This differs from a view that says
        // the server does not have the sale.
        const std::optional<ServerSaleView> none;
        // The till's own invoice number is enough to refuse, even though this server view reports
        // the sale without an invoice.
        QTest::newRow("invoice known, server never asked")
            << queued(u"pending"_s, false, u"123"_s) << std::optional(registered(u"finalized"_s)) << int(K::Refuse)
            << textosDeAnulacion::conFactura(u"123"_s);
        QTest::newRow("uploading") << queued(u"syncing"_s) << none << int(K::Wait) << u"subiendo"_s;
        // A queued sale with no doubt about its upload can be dropped without the server. The next
        // row differs in being marked uncertain: the server may hold it, so it is refused until
        // that can be asked.
        QTest::newRow("offline, queued") << queued(u"pending"_s) << none << int(K::DiscardAtTill) << QString();
        QTest::newRow("offline, uncertain")
            << queued(u"failed"_s, true) << none << int(K::Refuse) << textosDeAnulacion::inciertaSinRed();
        // A default state means the sale is not in the queue. Without the server there is nothing
        // to show how it stands, so the void is refused.
        QTest::newRow("offline, no longer queued")
            << data::LocalSaleState {} << none << int(K::Refuse) << textosDeAnulacion::subidaSinRed();
        QTest::newRow("server receiving")
            << data::LocalSaleState {} << std::optional(ServerSaleView { u"en-proceso"_s, {} }) << int(K::Wait)
            << u"recibiendo"_s;
        QTest::newRow("server invoiced") << data::LocalSaleState {}
                                         << std::optional(registered(u"finalized"_s, true, u"456"_s)) << int(K::Refuse)
                                         << textosDeAnulacion::conFactura(u"456"_s);
        QTest::newRow("already voided") << data::LocalSaleState {} << std::optional(registered(u"voided"_s))
                                        << int(K::Refuse) << textosDeAnulacion::yaAnulada();
        QTest::newRow("registered") << data::LocalSaleState {} << std::optional(registered(u"finalized"_s))
                                    << int(K::VoidOnServer) << u"tk-9"_s;
        // The server has already discarded the sale, so the till can drop its copy at once. In the
        // next row the state is neither registered, in process nor discarded, and the server must
        // be asked to discard first.
        QTest::newRow("server discarded")
            << queued(u"pending"_s) << std::optional(ServerSaleView { u"descartada"_s, {} }) << int(K::DiscardAtTill)
            << QString();
        QTest::newRow("server does not know it")
            << queued(u"failed"_s) << std::optional(ServerSaleView { u"otra-cosa"_s, {} }) << int(K::AskServerDiscard)
            << QString();
    }

    void decidesEachStep()
    {
        QFETCH(data::LocalSaleState, queue);
        QFETCH(std::optional<ServerSaleView>, server);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const VoidStep step = decideQueuedSaleVoid(queue, server);
        QCOMPARE(int(step.kind), kind);
        // Joining the three texts checks two things at once: the expected one is filled in and the
        // other two are empty.
        QCOMPARE(step.motivo + step.waitReason + step.serverSaleId, detail);
    }

    void namesTheMethodsAVoidCannotPayBack()
    {
        // Cash and the empty code are skipped, a repeated method is named once, and the order is
        // that of first appearance.
        QCOMPARE(nonRefundableMethods({ u"PAGO_MOVIL"_s, u""_s, u"EFECTIVO_BS"_s, u"TDD"_s, u"PAGO_MOVIL"_s }),
            QStringList({ u"Pago Móvil"_s, u"tarjeta de débito"_s }));
        // The first 56 characters are the sentence up to and including the blank after the colon;
        // the advice that follows is left unchecked.
        QCOMPARE(nonRefundableRefusal({ u"Pago Móvil"_s, u"tarjeta de débito"_s }).left(56),
            u"Esta venta se cobró con Pago Móvil y tarjeta de débito: "_s);
        QVERIFY(
            nonRefundableMethods({ u"EFECTIVO_USD"_s, u"CREDITO_FAVOR"_s, u"CREDITO"_s, u"EFECTIVO_EUR"_s }).isEmpty());
        // ZELLE gets a readable name, while CRIPTO comes back as its own code, so it still blocks
        // the void.
        QCOMPARE(nonRefundableMethods({ u"ZELLE"_s, u"CRIPTO"_s }), QStringList({ u"Zelle"_s, u"CRIPTO"_s }));
    }

    // Offline and never uploaded: the till drops its copy, the stock and the bills come back.
    void discardsAtTheTillWhenOffline()
    {
        VoidRig f;
        f.registerOffline(f.sale(u"v-1"_s));
        f.billIn(u"v-1"_s, u"b-1"_s, u"USD"_s, 20);
        // 5 in the lot less the 2 sold: registering takes the stock even though the server was not
        // reached.
        QCOMPARE(f.stock(), 3.0);
        f.online = false;

        const auto outcome = f.voidIt(u"v-1"_s);
        QCOMPARE(int(outcome.resultado), int(VoidOutcome::Result::Descartada));
        QCOMPARE(f.stock(), 5.0);
        QCOMPARE(f.ticketStatus(u"v-1"_s), u"gone"_s);
        QVERIFY(!data::findLocalSaleTicketById(f.db(), u"v-1"_s));
        QCOMPARE(f.exits().size(), 1);
        // The returned note changes the drawer, so one upload of drawer data is requested even
        // while offline.
        QCOMPARE(f.drawerUploads, 1);
        QCOMPARE(f.serverViews(u"v-1"_s), 0);
    }

    // Refusals that leave the queued sale as it was: a printed invoice, a payment a void cannot undo.
    void refusesAndChangesNothing()
    {
        VoidRig f;
        const QJsonObject invoice { { u"methodKey"_s, u"hka_fiscal"_s }, { u"documentType"_s, u"hka_fiscal"_s },
            { u"documentNumber"_s, u"123"_s }, { u"status"_s, u"emitted"_s } };
        f.registerOffline(f.sale(u"v-inv"_s, { u"EFECTIVO_BS"_s }, { invoice }));
        auto outcome = f.voidIt(u"v-inv"_s);
        QCOMPARE(outcome.motivo, textosDeAnulacion::conFactura(u"123"_s));
        // The connection works here, so zero requests means the invoice is checked before the
        // server is asked. The same holds for the payment methods below.
        QCOMPARE(f.serverViews(u"v-inv"_s), 0);
        QCOMPARE(f.ticketStatus(u"v-inv"_s), u"pending"_s);

        f.registerOffline(f.sale(u"v-pm"_s, { u"PAGO_MOVIL"_s, u"TDD"_s }));
        outcome = f.voidIt(u"v-pm"_s);
        QCOMPARE(int(outcome.resultado), int(VoidOutcome::Result::NoSePuede));
        QVERIFY(outcome.motivo.startsWith(u"Esta venta se cobró con Pago Móvil y tarjeta de débito: "_s));
        QCOMPARE(f.serverViews(u"v-pm"_s), 0);
        QCOMPARE(f.ticketStatus(u"v-pm"_s), u"pending"_s);
        // Both refused sales keep their 2 units: 5 - 2 - 2 = 1.
        QCOMPARE(f.stock(), 1.0);
    }

    // An upload under way is waited for; once the server holds the sale the void is the server's, and
    // the bills leave linked to their entries in the same shift.
    void waitsForTheUploadThenVoidsOnTheServer()
    {
        VoidRig f;
        f.registerOffline(f.sale(u"v-2"_s));
        f.billIn(u"v-2"_s, u"b-1"_s, u"USD"_s, 20);
        f.billIn(u"v-2"_s, u"b-2"_s, u"USD"_s, 10);
        f.billIn(u"v-2"_s, u"b-3"_s, u"EUR"_s, 5);
        // Marks the ticket as being uploaded although no upload is running, so the void has to
        // wait.
        data::markSyncing(f.db(), u"v-2"_s);
        f.onPause = [&f](int pause) {
            // The sync round runs inside the third pause. The void has by then reported three
            // waits, and on its next look the sale has left the queue and the server holds it.
            if (pause == 3)
                await(f.round.syncPendingTickets(f.branchId));
        };

        const auto outcome = f.voidIt(u"v-2"_s);
        QCOMPARE(int(outcome.resultado), int(VoidOutcome::Result::Anulada));
        QCOMPARE(f.waits, QStringList({ u"subiendo"_s, u"subiendo"_s, u"subiendo"_s }));
        QCOMPARE(f.desk().voids.size(), 1);
        // The server is told who authorised the void and which shift pays the money back, here the
        // shift of the sale.
        const QJsonObject sent = f.desk().voids.first();
        QCOMPARE(sent.value(u"cashierUserId"_s).toString(), u"sup-1"_s);
        QCOMPARE(sent.value(u"cashSessionId"_s).toString(), f.sessionId);
        QCOMPARE(f.books().sales.first().body.value(u"status"_s).toString(), u"voided"_s);
        const auto exits = f.exits();
        // One exit for each note received, across both currencies, each linked to its own entry
        // and in the same order.
        QCOMPARE(exits.size(), 3);
        QStringList links;
        for (const auto& exit : exits) {
            links.append(exit.fromBillId);
            QCOMPARE(exit.notes, u"Anulación de la venta"_s);
        }
        QCOMPARE(links, QStringList({ u"b-1"_s, u"b-2"_s, u"b-3"_s }));
        QCOMPARE(exits.last().currency, u"EUR"_s);

        // A second void finds it voided.
        QCOMPARE(f.voidIt(u"v-2"_s).motivo, textosDeAnulacion::yaAnulada());
    }

    // A server that does not know the sale is asked to discard it; then the till drops its copy.
    void asksTheServerToDiscard()
    {
        VoidRig f;
        f.registerOffline(f.sale(u"v-3"_s));
        // The server is reachable and does not have the sale, since registration was refused. Its
        // discard is requested before the local copy goes, so that a late upload does not bring
        // the sale back.
        const auto outcome = f.voidIt(u"v-3"_s);
        QCOMPARE(int(outcome.resultado), int(VoidOutcome::Result::Descartada));
        QCOMPARE(f.desk().discards.size(), 1);
        QCOMPARE(f.desk().discards.first().value(u"provisionalNumber"_s).toString(), u"1000042"_s);
        QCOMPARE(f.stock(), 5.0);
        QCOMPARE(f.ticketStatus(u"v-3"_s), u"gone"_s);
    }

    void givesUpWhileTheUploadNeverEnds()
    {
        VoidRig f;
        f.registerOffline(f.sale(u"v-4"_s));
        data::markSyncing(f.db(), u"v-4"_s);
        // Nothing takes the ticket out of syncing, so the void pauses until it gives up. The
        // pauses move just the test clock. The sale stays as it was, with its 2 units still taken.
        const auto outcome = f.voidIt(u"v-4"_s);
        QCOMPARE(outcome.motivo, textosDeAnulacion::sigueSubiendo());
        QCOMPARE(f.ticketStatus(u"v-4"_s), u"syncing"_s);
        QCOMPARE(f.stock(), 3.0);
    }

    // An answer that says nothing of the sale's state decides nothing.
    void anUnreadableServerViewChangesNothing()
    {
        VoidRig f;
        f.registerOffline(f.sale(u"v-5"_s));
        // Replaces the answer with a JSON array where the flow expects an object describing the
        // sale.
        f.backend.server.answerFaults().add(
            "GET", u"/v1/sales/tickets/por-caja/{clientUuid}"_s, sim::AnswerFault::replacedBy(QJsonArray { 1, 2 }));
        // The void must fail with an exception. Reading the answer as a sale the server does not
        // know would lead to a discard, which the empty list below rules out.
        QVERIFY_THROWS_EXCEPTION(std::exception, f.voidIt(u"v-5"_s));
        QCOMPARE(f.ticketStatus(u"v-5"_s), u"pending"_s);
        QVERIFY(f.desk().discards.isEmpty());
    }

    // A sale the server holds, voided in a later shift: the bills leave unlinked.
    void voidsARegisteredSaleInALaterShift()
    {
        VoidRig f;
        // Registered with the connection up, so the server holds the sale from the start and no
        // queue is involved in the void.
        await(f.mutation.mutateAsync(f.sale(u"v-6"_s)));
        f.billIn(u"v-6"_s, u"b-1"_s, u"USD"_s, 20);
        const QString serverId = f.books().sales.first().id;
        // Stores a second open shift at the till after the note came in under the first one. The
        // exit must then belong to this shift.
        f.openLocalShift(u"ses-later"_s);
        await(voidRegisteredSale(f.context(), { serverId, u"v-6"_s }, f.terminalId, u"Error de cobro"_s, u"sup-1"_s));
        QCOMPARE(f.desk().voids.size(), 1);
        const auto exits = f.exits();
        QCOMPARE(exits.size(), 1);
        QCOMPARE(exits.first().cashSessionId, u"ses-later"_s);
        // The entry belongs to the earlier shift, so the exit carries no link to it; compare the
        // same-shift void above, where each exit names its entry.
        QVERIFY(exits.first().fromBillId.isEmpty());
        // The till's copy is found by the server's id here. It is kept and marked voided, whereas
        // a discarded sale is removed.
        QCOMPARE(data::findLocalSaleTicketById(f.db(), serverId)->status, u"voided"_s);
    }
};

QTEST_GUILESS_MAIN(TestSaleVoid)
#include "test_sale_void.moc"
