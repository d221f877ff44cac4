#include "core_await.h"
#include "fiscal_fixtures.h"
#include "returns_fixtures.h"

#include "cash/cash_bill_entries.h"
#include "core/money.h"
#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/return_drafts_repository.h"
#include "data/sync_marks_repository.h"
#include "data/terminal_charges_repository.h"
#include "documents/returns.h"
#include "fiscal/fiscal_line.h"
#include "pos/return_registration.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoroSignal>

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

        restart();
    }

    // A fresh screen over the same database, printer and server, as after the till is started again.
    void restart()
    {
        auto& db = rig.database.db();
        registration.reset();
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
            if (reasonDialog)
                co_await qCoro(reasonDialog, &QTimer::timeout);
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

    // Units of each sale line back, refunded in the preselected way (Bs cash).
    ReturnRequest linesBack(double first, double second) const
    {
        ReturnRequest request;
        request.lines = returnableLines(saleJson, {});
        request.lines[0].quantity = first;
        request.lines[1].quantity = second;
        return request;
    }
    std::optional<QString> mark(const QString& key) { return data::leerMarca(rig.database.db(), key); }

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
    QTimer* reasonDialog = nullptr; // set: the reason is given when it fires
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
    // asks the counter before sending anything, in the same session or after the till is started again.
    void noteInDoubtIsNeverPrintedTwice_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("same session") << false;
        QTest::newRow("after a restart") << true;
    }
    void noteInDoubtIsNeverPrintedTwice()
    {
        QFETCH(bool, restarted);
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
        const QString doubtKey = documents::creditNoteInDoubtKey(u"venta-srv-1"_s);

        await(r.registration->handleCheckout(request));
        QCOMPARE(r.creditNotes().size(), 1);
        QVERIFY(r.registration->noteInDoubt());
        QVERIFY(r.texts(NoticeKind::Error).first().startsWith(u"La máquina fiscal no contestó"_s));
        QCOMPARE(r.serverReturns().size(), 0);
        QVERIFY(!r.mark(doubtKey).value_or(QString()).isEmpty());

        r.rig.printer.restorePower();
        if (restarted) {
            r.restart();
            QVERIFY(!r.registration->noteInDoubt());
        }
        await(r.registration->handleCheckout(request));
        QCOMPARE(r.creditNotes().size(), 1);
        QVERIFY(!r.registration->noteInDoubt());
        QCOMPARE(r.serverReturns().size(), 1);
        QCOMPARE(r.serverReturns().first().idempotencyKey, u"dev-1"_s);
        QCOMPARE(
            r.serverReturns().first().body.value(u"emittedNote"_s).toObject().value(u"documentNumber"_s).toString(),
            QString::number(r.creditNotes().first().number));
        QCOMPARE(r.mark(doubtKey).value_or(u"x"_s), QString());
    }

    // A till stopped after the first return of a sale was registered, before its note's mark was cleared:
    // the return of the rest prints its own note under a new key, whether the first one reached the server
    // or waits in the queue, and closes what the first left open.
    void noteOfARegisteredReturnIsNotReused_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("accepted by the server") << true;
        QTest::newRow("queued at the till") << false;
    }
    void noteOfARegisteredReturnIsNotReused()
    {
        QFETCH(bool, online);
        ReturnRig r;
        auto& db = r.rig.database.db();
        const QString markKey = documents::creditNotePrintedKey(u"venta-srv-1"_s);
        if (!online) {
            r.rig.backend.server.http().injectFault("POST", u"/api/v1/sales/returns"_s, sim::Fault::withStatus(503), 1);
        }
        // The first return: one unit of the first line, whose card charge was voided and its draft kept.
        data::beginTerminalCharge(
            db, r.rig.clock, { u"cobro-1"_s, u"venta-srv-1"_s, u"TA1-77"_s, u"sitef"_s, u"TDD"_s, u"debito"_s, 400 });
        data::markTerminalChargeVoided(db, r.rig.clock, u"cobro-1"_s, true);
        data::saveReturnDraft(db, r.rig.clock, u"venta-srv-1"_s,
            QJsonArray { QJsonObject { { u"productId"_s, u"prod-1"_s }, { u"quantity"_s, 1 } } });
        await(r.registration->handleCheckout(r.linesBack(1, 0)));
        QCOMPARE(r.creditNotes().size(), 1);
        QCOMPARE(r.serverReturns().size(), online ? 1 : 0);
        QCOMPARE(data::listPendingTickets(db).size(), online ? 0 : 1);

        // What the stop left: the mark of the first note, its charge still waiting for a return, its draft.
        const QString firstNote = QString::number(r.creditNotes().first().number);
        HeldCreditNote left;
        left.ticketId = u"venta-srv-1"_s;
        left.devolucionUuid = u"dev-1"_s;
        left.emittedNote = QJsonObject { { u"documentNumber"_s, firstNote } };
        data::guardarMarca(db, r.rig.clock, markKey, QString::fromUtf8(QJsonDocument(left.toJson()).toJson()));
        db.execute(u"UPDATE terminal_charges SET awaiting_return = 1 WHERE id = 'cobro-1'"_s);
        data::saveReturnDraft(db, r.rig.clock, u"venta-srv-1"_s,
            QJsonArray { QJsonObject { { u"productId"_s, u"prod-1"_s }, { u"quantity"_s, 1 } } });

        r.restart();
        if (QTest::currentDataTag() == QByteArray("accepted by the server")) {
            // The screen came back inside that same return: it is known done, and nothing prints.
            QCOMPARE(r.registration->settleRegisteredNote(), std::optional<QString>(firstNote));
            QCOMPARE(r.mark(markKey).value_or(u"x"_s), QString());
            QVERIFY(!data::listSaleTerminalCharges(db, u"venta-srv-1"_s, u"TA1-77"_s).first().awaitingReturn);
            QCOMPARE(r.creditNotes().size(), 1);
            r.restart();
        }
        await(r.registration->handleCheckout(r.linesBack(1, 1)));
        QCOMPARE(r.texts(NoticeKind::Error), QStringList());
        QVERIFY(!r.texts(NoticeKind::Info)
                     .contains(u"Se reutiliza la nota de crédito N° %1, ya emitida."_s.arg(firstNote)));
        QCOMPARE(r.creditNotes().size(), 2);
        QCOMPARE(r.serverReturns().size(), online ? 2 : 1);
        const auto second = r.serverReturns().last();
        QCOMPARE(second.idempotencyKey, u"dev-2"_s);
        QCOMPARE(second.body.value(u"emittedNote"_s).toObject().value(u"documentNumber"_s).toString(),
            QString::number(r.creditNotes().last().number));
        QCOMPARE(r.mark(markKey).value_or(u"x"_s), QString());
        QCOMPARE(data::findReturnDraft(db, u"venta-srv-1"_s), std::nullopt);
        QVERIFY(!data::listSaleTerminalCharges(db, u"venta-srv-1"_s, u"TA1-77"_s).first().awaitingReturn);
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

    // Dollars handed back leave the drawer bill by bill: the cashier's pick first, then the oldest bill of
    // that face, never one bill twice across the refund's lines.
    void billsGivenBackLeaveTheDrawer()
    {
        ReturnRig r;
        auto& db = r.rig.database.db();
        cash::SaleBills earlier;
        earlier.bills = { { 10, u"A1"_s }, { 10, u"B2"_s }, { 20, u"C3"_s } };
        earlier.cashSessionId = r.sessionId;
        earlier.clientUuid = u"venta-anterior"_s;
        data::recordCashBills(db, cash::billsFromSale(earlier));
        const QString picked = r.rig.database.queryRaw(u"SELECT id FROM cash_bills WHERE serial = 'B2'"_s).toString();

        ReturnRequest request = r.linesBack(2, 1);
        payments::PaymentLine ten;
        ten.method = u"EFECTIVO_USD"_s;
        ten.amountUSD = 10;
        ten.isFx = true;
        ten.bills = { { 10, {} } };
        payments::PaymentLine bolivares;
        bolivares.method = u"EFECTIVO_BS"_s;
        bolivares.amountUSD = roundCents(r.registration->totalToGiveBackUsd(request.lines) - 20);
        request.refunds = { ten, ten, bolivares };
        request.pickedBillIds = { picked };
        await(r.registration->handleCheckout(request));
        QCOMPARE(r.texts(NoticeKind::Error), QStringList());
        QCOMPARE(r.serverReturns().size(), 1);

        const db::Rows out = db.select(u"SELECT serial, chosen_by, reason, client_uuid, from_bill_id FROM cash_bills "
                                       "WHERE direction = 'out' ORDER BY rowid"_s);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out.at(0).value(u"serial"_s).toString(), u"B2"_s);
        QCOMPARE(out.at(0).value(u"chosen_by"_s).toString(), u"cajero"_s);
        QCOMPARE(out.at(1).value(u"serial"_s).toString(), u"A1"_s);
        QCOMPARE(out.at(1).value(u"chosen_by"_s).toString(), u"sistema"_s);
        for (const auto& row : out) {
            QCOMPARE(row.value(u"reason"_s).toString(), u"return"_s);
            QCOMPARE(row.value(u"client_uuid"_s).toString(), r.serverReturns().first().idempotencyKey);
        }
        const QList<data::DrawerBill> left = data::billetesEnGaveta(db, r.sessionId, u"USD"_s);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().serial, u"C3"_s);
    }

    // The cashier leaves the sales screen in the middle of a return: what was under way finishes without the
    // screen, and the till opened again ends the return with the same paper.
    void screenClosedMidReturn()
    {
        {
            // While the reason is asked: the answer that comes after finds nobody to act for.
            ReturnRig r;
            QTimer dialog;
            dialog.setSingleShot(true);
            r.reasonDialog = &dialog;
            QSignalSpy answered(&dialog, &QTimer::timeout);
            auto task = r.registration->handleCheckout(r.request());
            QCOMPARE(r.reasonsAsked.size(), 1);
            r.registration.reset();
            dialog.start(0);
            QVERIFY(answered.wait());
            await(std::move(task));
            QCOMPARE(r.creditNotes().size(), 0);
            QCOMPARE(r.serverReturns().size(), 0);
            QCOMPARE(r.results.size(), 0);
        }
        {
            // As the note comes out: nothing is posted for the gone screen; the note is journalled and reused.
            ReturnRig r;
            const ReturnRequest request = r.request();
            const auto closing = QObject::connect(&r.notices, &Notices::changed, &r.notices, [&r] {
                if (r.registration && !r.texts(NoticeKind::Success).isEmpty())
                    r.registration.reset();
            });
            await(r.registration->handleCheckout(request));
            QVERIFY(!r.registration);
            QCOMPARE(r.creditNotes().size(), 1);
            QCOMPARE(r.serverReturns().size(), 0);
            QCOMPARE(r.results.size(), 0);
            QVERIFY(!r.mark(documents::creditNotePrintedKey(u"venta-srv-1"_s)).value_or(QString()).isEmpty());

            QObject::disconnect(closing);
            r.restart();
            await(r.registration->handleCheckout(request));
            QCOMPARE(r.creditNotes().size(), 1);
            QCOMPARE(r.serverReturns().size(), 1);
            QCOMPARE(r.serverReturns().first().body.value(u"emittedNote"_s).toObject().value(u"documentNumber"_s),
                QString::number(r.creditNotes().first().number));
            QCOMPARE(r.results.size(), 1);
        }
        {
            // While the return is posted: the server takes it, and the till records the bills handed back,
            // the stock put back and closes its journals though nobody is left to show it.
            ReturnRig r;
            auto& db = r.rig.database.db();
            cash::SaleBills earlier;
            earlier.bills = { { 10, u"A1"_s } };
            earlier.cashSessionId = r.sessionId;
            earlier.clientUuid = u"venta-anterior"_s;
            data::recordCashBills(db, cash::billsFromSale(earlier));
            ReturnRequest request = r.request();
            request.refunds[0].amountUSD = 10;
            request.refunds[0].bills = { { 10, {} } };
            request.refunds[2].amountUSD -= 5;
            r.rig.backend.server.http().injectFault(
                "POST", u"/api/v1/sales/returns"_s, sim::Fault::delayed(std::chrono::milliseconds(200)), 1);
            // The server has written its answer; the till has not read it yet.
            QObject::connect(&r.rig.backend.server.http(), &sim::HttpServer::requestHandled, &r.notices,
                [&r](const sim::JournalEntry& entry) {
                    if (entry.request.method == "POST" && r.registration) {
                        r.registration.reset();
                        r.returns.reset();
                    }
                });
            auto task = r.registration->handleCheckout(request);
            await(std::move(task));
            QVERIFY(!r.registration);
            QCOMPARE(r.serverReturns().size(), 1);
            QCOMPARE(r.results.size(), 0);
            QCOMPARE(r.lot(u"lote-1"_s), 6.0);
            QCOMPARE(r.lot(u"lote-2"_s), 4.0);
            QVERIFY(data::billetesEnGaveta(db, r.sessionId, u"USD"_s).isEmpty());
            QCOMPARE(
                r.rig.database.queryRaw(u"SELECT client_uuid FROM cash_bills WHERE direction = 'out'"_s).toString(),
                r.serverReturns().first().idempotencyKey);
            QCOMPARE(r.mark(documents::creditNotePrintedKey(u"venta-srv-1"_s)).value_or(QString()), QString());
        }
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
