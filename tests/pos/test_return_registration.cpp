#include "core_await.h"
#include "fiscal_fixtures.h"
#include "returns_fixtures.h"

#include "core/money.h"
#include "core/notices.h"
#include "data/sync_marks_repository.h"
#include "documents/returns.h"
#include "fiscal/fiscal_line.h"
#include "pos/return_registration.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace Qt::StringLiterals;
using test::await;

namespace {

// The till with its fiscal printer on the simulator, the server with the shift open, and a mixed-payment
// sale invoiced on that printer in the ticket cache.
struct ReturnRig
{
    explicit ReturnRig(test::FiscalRigOptions options = {})
        : rig(options)
        , notices(rig.clock)
    {
        auto& db = rig.database.db();
        test::CachedSale sale;
        sale.terminalId = rig.terminal->id;
        sale.branchId = rig.terminal->branchId;
        test::cacheSale(db, rig.clock, sale);
        saleJson = test::cachedSalePayload(sale);
        saleJson.insert(u"id"_s, sale.id);
        sessionId
            = sim::tillBooks(rig.backend.server.tenant()).openSession(rig.terminal->id, u"2026-01-15T12:00:00Z"_s).id;

        db.execute(u"INSERT INTO products (id, description) VALUES ('prod-1', 'Acetaminofén 500 mg'), "
                   "('prod-2', 'Amoxicilina 250 mg')"_s);
        db.execute(u"INSERT INTO inventory_lots (id, product_id, branch_id, quantity_available) VALUES "
                   "('lote-1', 'prod-1', ?1, 5), ('lote-2', 'prod-2', ?1, 3)"_s,
            { rig.terminal->branchId });

        documents::ReturnsContext context { db, rig.clock, rig.backend.client };
        context.postTimeout = std::chrono::milliseconds(5'000);
        returns = std::make_unique<documents::CreateReturnMutation>(context);
        ReturnServices services { db, rig.clock, notices, *returns, rig.station.get() };
        services.terminalId = rig.terminal->id;
        services.branchId = rig.terminal->branchId;
        services.cashSessionId = [this] { return sessionId; };
        services.userId = [] { return u"user-1"_s; };
        services.newUuid = [this] { return u"dev-%1"_s.arg(++uuids); };
        ReturnPrompts prompts;
        prompts.reason = [this](ReturnReasonRequest asked) -> QCoro::Task<std::optional<ReturnReason>> {
            reasonsAsked << asked;
            co_return ReturnReason { u"Devolución de mercancía en buen estado."_s, true };
        };
        prompts.showResult = [this](ReturnResult result) { results << result; };
        prompts.showStoreCredit = [this](StoreCreditVoucher voucher) { vouchers << voucher; };
        registration = std::make_unique<ReturnRegistration>(services, prompts);
        registration->setContext(returnContextFromSale(saleJson, false, u"123"_s, u"TA1-77"_s));
    }

    // One unit of each line back, refunded in dollars, by mobile payment and in store credit.
    ReturnRequest request() const
    {
        ReturnRequest request;
        request.lines = returnableLines(saleJson, {});
        for (auto& line : request.lines)
            line.quantity = 1;
        payments::PaymentLine dollars;
        dollars.method = u"EFECTIVO_USD"_s;
        dollars.amountUSD = 5;
        dollars.isFx = true;
        payments::PaymentLine mobile;
        mobile.method = u"PAGO_MOVIL"_s;
        mobile.amountUSD = 5.25;
        mobile.enteredBs = 210;
        mobile.paymentValidationId = u"val-1"_s;
        mobile.referenceNumber = u"004512"_s;
        payments::PaymentLine credit;
        credit.method = u"CREDITO_FAVOR"_s;
        credit.amountUSD = registration->totalToGiveBackUsd(request.lines) - 10.25;
        request.refunds = { dollars, mobile, credit };
        return request;
    }

    QList<sim::PrintedPaper> creditNotes() const
    {
        QList<sim::PrintedPaper> notes;
        for (const auto& paper : rig.printer.state().printed) {
            if (paper.what == u"nota de credito"_s)
                notes << paper;
        }
        return notes;
    }
    QList<sim::TillBooks::Record>& serverReturns() { return sim::tillBooks(rig.backend.server.tenant()).returns; }
    double lot(const QString& id)
    {
        return rig.database.queryRaw(u"SELECT quantity_available FROM inventory_lots WHERE id = '%1'"_s.arg(id))
            .toDouble();
    }
    QStringList texts(NoticeKind kind) const
    {
        QStringList found;
        for (const auto& notice : notices.all()) {
            if (notice.kind == kind)
                found << notice.text;
        }
        return found;
    }

    test::FiscalRig rig;
    Notices notices;
    QJsonObject saleJson;
    QString sessionId;
    int uuids = 0;
    std::unique_ptr<documents::CreateReturnMutation> returns;
    std::unique_ptr<ReturnRegistration> registration;
    QList<ReturnReasonRequest> reasonsAsked;
    QList<ReturnResult> results;
    QList<StoreCreditVoucher> vouchers;
};

} // namespace

class TestReturnRegistration : public QObject
{
    Q_OBJECT

private slots:
    // Part of a sale paid in Bs and dollars: one credit note with the note arithmetic, the refunds as entered
    // with the IGTF share, the return on the server once, the stock back and the voucher for the credit.
    void mixedPaymentReturn()
    {
        ReturnRig r;
        const ReturnRequest request = r.request();
        await(r.registration->handleCheckout(request));

        QCOMPARE(r.texts(NoticeKind::Error), QStringList());
        QCOMPARE(r.creditNotes().size(), 1);
        QCOMPARE(r.serverReturns().size(), 1);
        const QJsonObject body = r.serverReturns().first().body;
        QCOMPARE(r.serverReturns().first().idempotencyKey, u"dev-1"_s);
        QCOMPARE(body.value(u"referenceTicketId"_s).toString(), u"venta-srv-1"_s);
        QVERIFY(!body.contains(u"storeCreditCustomerId"_s));

        // The note's figures are the note arithmetic of the lines at the sale's rate.
        QList<fiscal::FiscalLine> lines;
        for (const auto& line : request.lines)
            lines << line.fiscalLine();
        const fiscal::NoteTaxTotals expected = fiscal::noteTaxTotals(lines, 40);
        const QJsonObject note = body.value(u"emittedNote"_s).toObject();
        QCOMPARE(note.value(u"documentNumber"_s).toString(), QString::number(r.creditNotes().first().number));
        QCOMPARE(note.value(u"exemptBs"_s).toDouble(), expected.exemptBs);
        QCOMPARE(note.value(u"taxableBaseBs"_s).toDouble(), expected.taxableBaseBs);
        QCOMPARE(note.value(u"vatBs"_s).toDouble(), expected.vatBs);
        const double goodsBs = expected.exemptBs + expected.taxableBaseBs + expected.vatBs;

        // The IGTF of the dollars goes back in proportion to the goods: 16.80 Bs at 3 % over 1,000 Bs of goods.
        const double igtfBase = roundCents(560 * goodsBs / 1000);
        QCOMPARE(note.value(u"igtfBaseBs"_s).toDouble(), igtfBase);
        const QJsonArray refunds = body.value(u"refunds"_s).toArray();
        QCOMPARE(refunds.size(), 3);
        QStringList order;
        double refundedBs = 0;
        double refundedUsd = 0;
        for (const auto& entry : refunds) {
            order << entry.toObject().value(u"paymentMethod"_s).toString();
            refundedBs += entry.toObject().value(u"amountBs"_s).toDouble();
            refundedUsd += entry.toObject().value(u"amountUsd"_s).toDouble();
        }
        QCOMPARE(order, (QStringList { u"EFECTIVO_USD"_s, u"PAGO_MOVIL"_s, u"CREDITO_FAVOR"_s }));
        QCOMPARE(refunds.at(1).toObject().value(u"amountBs"_s).toDouble(), 210.0);
        QCOMPARE(refunds.at(1).toObject().value(u"paymentValidationId"_s).toString(), u"val-1"_s);
        QCOMPARE(roundCents(refundedBs), roundCents(goodsBs + roundCents(igtfBase * 0.03) - 5 * 40));
        QCOMPARE(roundCents(refundedUsd), roundCents(15 + roundCents(roundCents(igtfBase * 0.03) / 40)));

        // Stock back on its lot, journals closed, the result and the store-credit voucher shown.
        QCOMPARE(r.lot(u"lote-1"_s), 6.0);
        QCOMPARE(r.lot(u"lote-2"_s), 4.0);
        QCOMPARE(
            data::leerMarca(r.rig.database.db(), documents::creditNotePrintedKey(u"venta-srv-1"_s)).value_or(u"x"_s),
            QString());
        QCOMPARE(r.results.size(), 1);
        QVERIFY(!r.results.first().offline);
        QCOMPARE(r.results.first().units, 2.0);
        QCOMPARE(r.vouchers.size(), 1);
        QCOMPARE(r.vouchers.first().customerDocument, u"V-12345678"_s);

        // A second F2 for the same sale is refused without a paper.
        await(r.registration->handleCheckout(request));
        QCOMPARE(r.creditNotes().size(), 1);
        QCOMPARE(r.serverReturns().size(), 1);
    }

    // The printer printed the note but its answer was lost: the counter tells, and no second paper comes.
    void lostPrinterAnswer()
    {
        test::FiscalRigOptions options;
        options.emitReplyFilter = [](const QString&) { return QString(); };
        ReturnRig r(options);
        await(r.registration->handleCheckout(r.request()));
        QCOMPARE(r.creditNotes().size(), 1);
        QCOMPARE(r.serverReturns().size(), 1);
        QCOMPARE(
            r.serverReturns().first().body.value(u"emittedNote"_s).toObject().value(u"documentNumber"_s).toString(),
            QString::number(r.creditNotes().first().number));
    }

    // The power goes right after the note prints: nobody can tell, nothing is registered, and the next F2
    // asks the counter before sending anything.
    void noteInDoubtIsNeverPrintedTwice()
    {
        test::FiscalRigOptions options;
        options.hkaTimings.enqProbe = std::chrono::seconds(2);
        options.hkaTimings.detectionStatus = std::chrono::seconds(2);
        options.hkaTimings.status = std::chrono::seconds(3);
        options.hkaTimings.reportAnswer = std::chrono::seconds(5);
        ReturnRig r(options);
        sim::FiscalPrinterFaults faults;
        faults.document.at = sim::CommandFault { sim::CommandFault::Kind::PowerCutAfter,
            sim::CommandFault::kCompletingCommand, std::chrono::milliseconds(0) };
        r.rig.printer.setFaults(faults);
        const ReturnRequest request = r.request();

        await(r.registration->handleCheckout(request));
        QCOMPARE(r.creditNotes().size(), 1);
        QVERIFY(r.registration->noteInDoubt());
        QVERIFY(r.texts(NoticeKind::Error).first().startsWith(u"La máquina fiscal no contestó"_s));
        QCOMPARE(r.serverReturns().size(), 0);

        r.rig.printer.restorePower();
        await(r.registration->handleCheckout(request));
        QCOMPARE(r.creditNotes().size(), 1);
        QVERIFY(!r.registration->noteInDoubt());
        QCOMPARE(r.serverReturns().size(), 1);
        QCOMPARE(r.serverReturns().first().idempotencyKey, u"dev-1"_s);
        QCOMPARE(r.serverReturns().first().body.value(u"emittedNote"_s).toObject().value(u"documentNumber"_s).toString(),
            QString::number(r.creditNotes().first().number));
    }

    // A note printed by an attempt that did not finish (a restart in between) is reused with its UUID.
    void heldNoteIsReused()
    {
        ReturnRig r;
        HeldCreditNote held;
        held.ticketId = u"venta-srv-1"_s;
        held.devolucionUuid = u"dev-anterior"_s;
        held.emittedNote
            = QJsonObject { { u"documentNumber"_s, u"77"_s }, { u"emittedAt"_s, u"2026-01-15T13:59:00Z"_s },
                  { u"exemptBs"_s, 200 }, { u"taxableBaseBs"_s, 344.83 }, { u"vatBs"_s, 55.17 } };
        held.noteMachineBs = { 200, 344.83, 55.17, {} };
        data::guardarMarca(r.rig.database.db(), r.rig.clock, documents::creditNotePrintedKey(u"venta-srv-1"_s),
            QString::fromUtf8(QJsonDocument(held.toJson()).toJson()));

        await(r.registration->handleCheckout(r.request()));
        QCOMPARE(r.creditNotes().size(), 0);
        QVERIFY(r.texts(NoticeKind::Info).contains(u"Se reutiliza la nota de crédito N° 77, ya emitida."_s));
        QCOMPARE(r.serverReturns().size(), 1);
        QCOMPARE(r.serverReturns().first().idempotencyKey, u"dev-anterior"_s);
        QCOMPARE(
            r.serverReturns().first().body.value(u"emittedNote"_s).toObject().value(u"documentNumber"_s).toString(),
            u"77"_s);
    }

    // Refusals come before anything prints.
    void refusedBeforePrinting()
    {
        ReturnRig r;
        ReturnRequest request = r.request();
        request.refunds[0].method = u"ZELLE"_s;
        r.saleJson.insert(u"payments"_s,
            QJsonArray { QJsonObject { { u"paymentMethod"_s, u"PAGO_MOVIL"_s }, { u"amountUsd"_s, 25.42 } } });
        r.registration->setContext(returnContextFromSale(r.saleJson, false, u"123"_s, u"TA1-77"_s));
        await(r.registration->handleCheckout(request));
        QCOMPARE(r.texts(NoticeKind::Error),
            QStringList {
                u"La venta se pagó sólo en bolívares: no se puede devolver en ZELLE. No se emitió ninguna nota "
                "de crédito."_s });
        QCOMPARE(r.creditNotes().size(), 0);
        QCOMPARE(r.serverReturns().size(), 0);
        QVERIFY(!r.registration->processing());
    }
};

QTEST_GUILESS_MAIN(TestReturnRegistration)
#include "test_return_registration.moc"
