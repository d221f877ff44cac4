/*
 * Exercises payments on a customer's debt from the request down to the server's books, the till's
 * cash ledger, the upload queue, the printed receipt and the cashier's notices. A payment carries
 * one client UUID through all of these, which is how a retry is recognised and money is counted
 * once. The simulated server can be offline, refuse, fail, or take a payment and then garble its
 * answer, and each case must end differently. Further tests cover the fiscal notes for exchange
 * differences and the plain calculations and papers behind a payment.
 */
#include "cash_fixture.h"
#include "core_await.h"
#include "customer_desk.h"
#include "till_fiscal_printer.h"

#include "core/money.h"
#include "core/notices.h"
#include "data/customers_repository.h"
#include "data/pending_tickets_repository.h"
#include "documents/receivable_fx_notes.h"
#include "documents/receivable_papers.h"
#include "documents/receivable_registration.h"
#include "fiscal/pending_note_printing.h"
#include "receipt_printer_rig.h"
#include "sim/backend/note_desk.h"
#include "sim/backend/till_books.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::documents;
using test::await;

namespace {

// A payment in foreign currency: the USD amount is given directly and isFx is set, so there is no
// amount in Bs.
payments::PaymentLine zelle(double usd)
{
    payments::PaymentLine line;
    line.id = 1;
    line.method = u"ZELLE"_s;
    line.methodLabel = u"Zelle"_s;
    line.amountUSD = usd;
    line.isFx = true;
    line.referenceNumber = u"ZL-778"_s;
    return line;
}

// A payment in Bs, with its USD value worked out at the given rate to four decimals: Bs 1600 at 40
// is 40.00 USD. Its id differs from the Zelle line's so both can go in one request.
payments::PaymentLine pagoMovil(double bs, double rate)
{
    payments::PaymentLine line;
    line.id = 2;
    line.method = u"PAGO_MOVIL"_s;
    line.methodLabel = u"Pago móvil"_s;
    line.enteredBs = bs;
    line.amountUSD = round4(bs / rate);
    line.referenceNumber = u"PM-1"_s;
    return line;
}

// The first field must match the method code of a payment line, and the last gives the currency
// the method is paid in.
const QList<payments::IgtfMethodInfo> kMethods {
    { u"ZELLE"_s, u"transferencia"_s, u"USD"_s },
    { u"PAGO_MOVIL"_s, u"pago_movil"_s, u"VES"_s },
    { u"CREDITO_FAVOR"_s, u"credito_favor"_s, u"USD"_s },
};

// The cash fixture with an open shift, a customer who owes, a receipt printer on a sink and notices.
struct AbonoFixture
{
    // Sets the same debt of 100.00 in the till's local mirror, the server's books and the customer
    // desk, so online and offline balances start out equal. A test that wants them to differ
    // changes one side afterwards.
    AbonoFixture()
    {
        const auto customer = f.backend.server.tenant().data.customers.first().toObject();
        customerId = customer.value(u"id"_s).toString();
        data::LocalCustomer local;
        local.id = customerId;
        local.fullName = u"María Pérez"_s;
        local.document = u"12345678"_s;
        local.docType = u"V"_s;
        local.outstandingBalanceUsd = 100;
        data::upsertLocalCustomers(f.db(), f.clock, { local });
        f.books().receivableDebtUsd[customerId] = 100;
        desk.balances()[customerId] = 100;
        // Payments are tied to a cash session, so a shift is opened with nothing in the drawer.
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        sessionId = opened.session.id;
    }

    ReceivableServices services()
    {
        ReceivableServices s { f.db(), f.backend.client, f.clock, &f.cache };
        // Predictable ids: the counter fills the last twelve digits, giving ...000000000001 first.
        // It lives in the fixture, so separate calls to services() never repeat an id within one
        // test.
        s.newUuid = [this] { return u"00000000-0000-4000-8000-%1"_s.arg(++uuids, 12, 10, QLatin1Char('0')); };
        return s;
    }

    AbonoDeps deps()
    {
        AbonoDeps d { services(), notices, printers.documents() };
        // Counts the request to upload and sends nothing, so a test decides for itself when the
        // queue goes up by calling upload().
        d.subirLoPendiente = [this] { ++uploadsTriggered; };
        return d;
    }

    // Fetches the balance at the moment of the call, as the screen would. Any offline switch must
    // therefore be set beforehand, and each call adds a balance request when the server is up.
    AbonoRequest request(double amountUsd, QList<payments::PaymentLine> lines, double rate = 40)
    {
        AbonoRequest r;
        r.customerId = customerId;
        r.customerDoc = u"V-12345678"_s;
        r.customerName = u"María Pérez"_s;
        r.branchId = f.branchId;
        r.cashierUserId = u"cajero-1"_s;
        r.cashSessionId = sessionId;
        r.terminalId = f.terminalId;
        r.balance = await(fetchReceivableBalance(services(), customerId));
        r.debtUsd = r.balance.balanceUsd;
        r.amountUsd = amountUsd;
        r.rate = rate;
        r.lines = lines;
        r.methods = kMethods;
        return r;
    }

    // Counts the cash movements in the till's ledger, by default those of payments on debts; one
    // payment that moves the drawer should add exactly one.
    qint64 ledgerRows(const QString& kind = u"receivable_payment"_s)
    {
        return f.count(u"SELECT COUNT(*) FROM cash_ledger WHERE kind = ?"_s, { kind });
    }

    // Declared first because the desk, the printers and the notices below are all built from it;
    // members are initialised in order of declaration.
    test::CashFixture f;
    test::CustomerDesk desk { f.backend.server };
    test::ReceiptPrinterRig printers { f.db(), f.clock, f.branchId };
    // Refers into the printers member above and so has to come after it.
    sim::PrintSink& sink = printers.sink;
    Notices notices { f.clock };
    QString customerId;
    QString sessionId;
    int uuids = 0;
    int uploadsTriggered = 0;
};

QStringList noticeTexts(const Notices& notices)
{
    QStringList texts;
    for (const auto& notice : notices.visible())
        texts.append(notice.text);
    return texts;
}

} // namespace

class TestReceivables : public QObject
{
    Q_OBJECT

private slots:
    void onlinePaymentCarriesItsKeyAndPrintsTheReceipt();
    void queuedPaymentGoesUpOnce();
    void aSecondLineThatCoversNothingStopsAfterTheFirst();
    void balanceAdjustsForUnsentWork();
    void aServerThatFailsTheWriteQueuesWithTheLocalFigure();
    void anUnreadableSuccessIsKeptUnderItsKey_data();
    void anUnreadableSuccessIsKeptUnderItsKey();
    void exchangeDifferenceNotesPrintOnce();
    void lineAmounts();
    void documentBs_data();
    void documentBs();
    void papers();
};

void TestReceivables::onlinePaymentCarriesItsKeyAndPrintsTheReceipt()
{
    AbonoFixture a;
    // The whole 30.00 is paid by one line, which gives one result and one payment on the server.
    const auto outcome = await(registrarAbono(a.deps(), a.request(30, { zelle(30) })));
    QVERIFY2(outcome.completed, qPrintable(outcome.error));
    QCOMPARE(outcome.results.size(), 1);
    QVERIFY(!outcome.results.first().offline);

    // The server saw one payment, keyed by the payment's own id, which is also the ledger row's id.
    QCOMPARE(a.f.books().receivablePayments.size(), 1);
    const auto& record = a.f.books().receivablePayments.first();
    QCOMPARE(record.idempotencyKey, outcome.results.first().clientUuid);
    QCOMPARE(record.body.value(u"clientUuid"_s).toString(), record.idempotencyKey);
    QCOMPARE(record.body.value(u"enLinea"_s).toBool(), true);
    QCOMPARE(record.body.value(u"amountUsd"_s).toDouble(), 30.0);
    QCOMPARE(a.f.count(u"SELECT COUNT(*) FROM cash_ledger WHERE id = ?"_s, { record.idempotencyKey }), 1);
    // The debt falls from 100.00 to 70.00 in the server's books, the same figure the receipt and
    // the notice must show.
    QCOMPARE(a.f.books().receivableDebtUsd.value(a.customerId), 70.0);
    QCOMPARE(a.uploadsTriggered, 1);

    // Printing may finish after the registration has returned, so the job is waited for; reading
    // the first job of an empty list would be invalid.
    QVERIFY(a.sink.waitForJobs(1, 20s));
    const QString printed = QString::fromLatin1(a.sink.jobs().first());
    QVERIFY(printed.contains(u"RECIBO DE ABONO"_s));
    QVERIFY(printed.contains(u"Saldo restante: $70,00."_s));
    // Under the branch's header, as every paper of the till.
    QVERIFY(printed.contains(u"J-31234567-8"_s) && printed.contains(u"Gracias por su compra"_s));
    QVERIFY(noticeTexts(a.notices).contains(u"Abono de $30,00 registrado. Saldo restante: $70,00."_s));
}

void TestReceivables::queuedPaymentGoesUpOnce()
{
    AbonoFixture a;
    // Comes before the request is built, so that the balance too is taken from the till and marked
    // offline.
    a.f.offline();
    const auto request = a.request(40, { pagoMovil(1600, 40) });
    QVERIFY(request.balance.offline);
    QCOMPARE(request.balance.balanceUsd, 100.0);
    const auto outcome = await(registrarAbono(a.deps(), request));
    QVERIFY2(outcome.completed, qPrintable(outcome.error));
    const auto& result = outcome.results.first();
    QVERIFY(result.offline);
    QCOMPARE(result.appliedUsd, 40.0);
    // The debt of 100.00 less Bs 1600 / 40 = 40.00.
    QCOMPARE(result.remainingBalanceUsd, 60.0);

    // Queued with the ledger row written at once; the customer's offline balance already counts it.
    const auto queued = a.f.queued();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().opType, u"receivable_payment"_s);
    QCOMPARE(queued.first().clientUuid, result.clientUuid);
    // The online request carries enLinea as true; the queued copy must leave it out, since it will
    // be sent later.
    QVERIFY(!queued.first().payloadJson.contains(u"enLinea"_s));
    QCOMPARE(a.ledgerRows(), 1);
    // The mirror's 100.00 less the queued 40.00, so a second payment made offline starts from the
    // right debt.
    QCOMPARE(localReceivableBalance(a.f.db(), a.customerId).balanceUsd, 60.0);
    QVERIFY(a.f.books().receivablePayments.isEmpty());
    QVERIFY(a.sink.waitForJobs(1, 20s));
    QVERIFY2(QString::fromLatin1(a.sink.jobs().first()).contains(u"pendiente de confirmar"_s),
        a.sink.jobs().first().constData());

    a.f.offline(false);
    // The second upload must add neither a payment on the server nor a row in the ledger, which
    // was written when the payment was taken.
    a.f.upload();
    a.f.upload();
    QCOMPARE(a.f.books().receivablePayments.size(), 1);
    QCOMPARE(a.f.books().receivablePayments.first().body.value(u"clientUuid"_s).toString(), result.clientUuid);
    QCOMPARE(a.ledgerRows(), 1);
}

void TestReceivables::aSecondLineThatCoversNothingStopsAfterTheFirst()
{
    AbonoFixture a;
    // 20 USD owed in the amount; the Zelle covers all of it, so the Pago móvil covers nothing.
    const auto outcome = await(registrarAbono(a.deps(), a.request(20, { zelle(20), pagoMovil(400, 40) })));
    QVERIFY(!outcome.completed);
    // The lines are registered one by one and are not undone together: the first stays on the
    // books although the request as a whole did not complete.
    QCOMPARE(outcome.registered, 1);
    QCOMPARE(outcome.error, u"el pago con Pago móvil no cubre nada del abono. Quítelo."_s);
    QCOMPARE(a.f.books().receivablePayments.size(), 1);
    // The payment that did go through still gets its receipt.
    QVERIFY(a.sink.waitForJobs(1, 20s));
    // The error starts in lower case because the notice puts it in the middle of a sentence,
    // followed by how many payments were kept.
    QVERIFY(noticeTexts(a.notices).contains(u"No se pudo registrar el pago con Pago móvil no cubre nada del abono. "
                                            "Quítelo. Los 1 pago(s) anteriores sí quedaron registrados."_s));

    // A refusal of the server stops at that line with its message; nothing is queued for it.
    auto refused = a.request(10, { zelle(10) });
    // A cash session unknown to the server makes it refuse the payment.
    refused.cashSessionId = u"no-existe"_s;
    const auto failed = await(registrarAbono(a.deps(), refused));
    QVERIFY(!failed.completed);
    QVERIFY2(failed.error.startsWith(u"el pago con Zelle: "_s), qPrintable(failed.error));
    // A refusal is final, unlike a lost connection: a queued copy would just be refused again at
    // each upload.
    QVERIFY(a.f.queued().isEmpty());
}

void TestReceivables::balanceAdjustsForUnsentWork()
{
    AbonoFixture a;
    // An unsent payment on account of 5.00 lowers the server's 100.00.
    a.f.offline();
    // Goes straight to registrarPagoACuenta, one level below registrarAbono, so no payment lines,
    // notices or receipt are involved.
    ReceivablePaymentInput input;
    input.customerId = a.customerId;
    input.branchId = a.f.branchId;
    input.cashSessionId = a.sessionId;
    input.amountUsd = 5;
    input.amountBs = 200;
    input.exchangeRate = 40;
    input.paymentMethod = u"CREDITO_FAVOR"_s;
    const auto queued = await(registrarPagoACuenta(a.services(), input));
    QVERIFY(queued.offline);
    // Store credit does not move the drawer.
    QCOMPARE(a.ledgerRows(), 0);
    // The connection returns but nothing is uploaded, so the 5.00 is still unknown to the server.
    a.f.offline(false);
    const auto online = await(fetchReceivableBalance(a.services(), a.customerId));
    // The server's 100.00 less the unsent 5.00. The figure is flagged offline even though the
    // server answered, because part of it comes from the till.
    QCOMPARE(online.balanceUsd, 95.0);
    QVERIFY(online.offline);

    // A malformed answer is a failure, never a zero debt.
    a.f.http().injectFault("GET", u"/api/v1/accounts-receivable/balance"_s, sim::Fault::withStatus(200, QJsonArray()));
    bool threw = false;
    try {
        // The answer has status 200 but holds a list where a record is expected. Reading it as
        // zero would show a customer with debt as owing nothing.
        await(fetchReceivableBalance(a.services(), a.customerId));
    } catch (const std::exception&) {
        threw = true;
    }
    QVERIFY(threw);
}

void TestReceivables::aServerThatFailsTheWriteQueuesWithTheLocalFigure()
{
    AbonoFixture a;
    // The server answers the balance but fails the payment: the figure after comes from the till's own
    // mirror (80.00 here), not from another round trip to a server that is failing.
    data::LocalCustomer local = *data::findLocalCustomerById(a.f.db(), a.customerId);
    // The mirror now differs from the server's 100.00, so the result shows which source was used:
    // 80.00 - 30.00 = 50.00, where the server's figure would have given 70.00.
    local.outstandingBalanceUsd = 80;
    data::upsertLocalCustomers(a.f.db(), a.f.clock, { local });
    a.f.http().injectFault("POST", u"/api/v1/accounts-receivable/pos-payment"_s, sim::Fault::withStatus(503));
    // Filled in by hand, because request() fetches the balance and the count of balance requests
    // at the end has to be zero.
    ReceivablePaymentInput input;
    input.customerId = a.customerId;
    input.branchId = a.f.branchId;
    input.cashSessionId = a.sessionId;
    input.amountUsd = 30;
    input.amountBs = 1200;
    input.exchangeRate = 40;
    input.paymentMethod = u"PAGO_MOVIL"_s;
    const auto result = await(registrarPagoACuenta(a.services(), input));
    // A 503 says nothing about the payment itself, so it is queued just as if the connection were
    // down, not refused.
    QVERIFY(result.offline);
    QCOMPARE(result.remainingBalanceUsd, 50.0);
    QCOMPARE(a.f.count(u"SELECT COUNT(*) FROM pending_cash_ops WHERE op_type = 'receivable_payment'"_s), 1);
    QCOMPARE(a.f.http().requests("GET", u"/api/v1/accounts-receivable/balance"_s).size(), 0);
}

void TestReceivables::anUnreadableSuccessIsKeptUnderItsKey_data()
{
    // The column holds the name of a fault, which the test turns into the fault itself. A name
    // other than "truncated" or "dropped" runs as the text case, so a new row needs its own
    // branch.
    QTest::addColumn<QString>("fault");
    QTest::newRow("answer cut short") << u"truncated"_s;
    QTest::newRow("text instead of a record") << u"text"_s;
    QTest::newRow("kept, then the connection cut") << u"dropped"_s;
}

// The server took the payment but its answer cannot be read or was lost: the payment is kept, counted in the drawer
// once and queued under the same key, so the queue's upload is answered as the same payment instead of taken as a
// second one.
void TestReceivables::anUnreadableSuccessIsKeptUnderItsKey()
{
    QFETCH(QString, fault);
    AbonoFixture a;
    // Written without the /api prefix, as the server's answer faults take it; the HTTP fault for
    // the dropped connection needs the prefix added.
    const QString path = u"/v1/accounts-receivable/pos-payment"_s;
    if (fault == u"truncated"_s)
        a.f.backend.server.answerFaults().add("POST", path, sim::AnswerFault::truncated());
    else if (fault == u"dropped"_s)
        a.f.http().injectFault("POST", u"/api"_s + path, sim::Fault::storeThenDrop());
    else
        a.f.backend.server.answerFaults().add("POST", path, sim::AnswerFault::replacedByText("OK"));
    // The balance request is not touched by the faults, so the payment starts from the real debt
    // of 100.00.
    const auto outcome = await(registrarAbono(a.deps(), a.request(40, { pagoMovil(1600, 40) })));
    QVERIFY2(outcome.completed, qPrintable(outcome.error));
    const auto& result = outcome.results.first();
    // The till cannot tell whether the server stored the payment, so it treats it as not
    // confirmed.
    QVERIFY(result.offline);
    const auto queued = a.f.queued();
    // The server already holds this payment; what makes the queued copy harmless is that it keeps
    // the same UUID.
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().clientUuid, result.clientUuid);
    QCOMPARE(a.ledgerRows(), 1);
    const auto texts = noticeTexts(a.notices);
    // The notice must say that the money was received, so that the cashier does not charge the
    // customer again.
    QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                 [](const QString& text) { return text.startsWith(u"Abono de $40,00 recibido y guardado."_s); }),
        qPrintable(texts.join(u" | "_s)));

    // Both sets of faults are cleared, or the uploads below could meet the same broken answer.
    a.f.backend.server.answerFaults().clear();
    a.f.http().clearFaults();
    a.f.upload();
    a.f.upload();
    QVERIFY(a.f.queued().isEmpty());
    QCOMPARE(a.f.books().receivablePayments.size(), 1);
    QCOMPARE(a.f.books().receivablePayments.first().idempotencyKey, result.clientUuid);
    // One payment of 40.00 off 100.00. A repeat taken as a new payment would have left 20.00.
    QCOMPARE(a.f.books().receivableDebtUsd.value(a.customerId), 60.0);
    QCOMPARE(a.ledgerRows(), 1);
}

void TestReceivables::exchangeDifferenceNotesPrintOnce()
{
    AbonoFixture a;
    test::TillFiscalPrinter till(a.f.backend, a.f.terminalId, a.f.db(), a.f.clock);
    fiscal::FiscalStation& station = *till.station;
    // Held by shared pointer because it is handed to the printing call several times, and those
    // calls run asynchronously.
    const auto desk = std::make_shared<fiscal::PendingNotesDesk>(fiscal::PendingNotesContext {
        station.documents(), station.counters(), station.store(), a.f.backend.client, a.f.db(), a.f.clock });
    sim::NoteDesk& server = sim::noteDesk(a.f.backend.server.tenant());
    const QString serial = till.printer.state().serial;
    // A pending note that belongs to another payment, there to show that printing goes by the ids
    // asked for and not by whatever is in the queue.
    server.addNote(u"nd-de-otro-abono"_s, u"debit"_s, u"1519"_s, serial);

    // Each payment comes back with an exchange difference and one debit note, which the server then lists.
    a.f.books().fxNotesPerPayment = 1;
    // Collects the note ids over both payments, so its size also tells how many times printing was
    // requested.
    QStringList asked;
    AbonoDeps deps = a.deps();
    // Adds the notes to the server's pending list just before printing, since printing needs to
    // find them there. It captures locals by reference and so must not outlive this test.
    deps.printFxNotes = [&](QStringList ids) {
        for (const QString& id : ids)
            server.addNote(id, u"debit"_s, u"1520"_s, serial);
        asked += ids;
        return printReceivableFxNotes(desk, ids, a.f.branchId, a.f.terminalId);
    };
    const auto outcome = await(registrarAbono(deps, a.request(30, { zelle(30) })));
    QVERIFY2(outcome.completed, qPrintable(outcome.error));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(till.papers(u"nota de debito"_s), 1);
    QCOMPARE(a.f.books().emittedNotes.size(), 1);
    // The server is told which note came out on paper, and it has to be the one the payment
    // produced.
    QCOMPARE(a.f.books().emittedNotes.first().body.value(u"noteId"_s).toString(), asked.first());
    QVERIFY(noticeTexts(a.notices).contains(u"Diferencial cambiario de Bs 1,00: nota fiscal impresa."_s));

    // Asked again (twice in one list), a note already printed is no longer pending: no second paper. A note
    // the server lists twice prints once; the other payment's note is never touched.
    server.addNote(u"nd-doble"_s, u"debit"_s, u"1520"_s, serial);
    server.addNote(u"nd-doble"_s, u"debit"_s, u"1520"_s, serial);
    const QStringList again { asked.first(), asked.first(), u"nd-doble"_s, u"nd-doble"_s };
    const FxNotesPrinted repeated = await(printReceivableFxNotes(desk, again, a.f.branchId, a.f.terminalId));
    // Four entries give one print: the first note is no longer pending and counts as neither
    // emitted nor failed, and the doubled one is taken once. That brings the papers to two.
    QCOMPARE(repeated.emitted, 1);
    QCOMPARE(repeated.failed, 0);
    QCOMPARE(till.papers(u"nota de debito"_s), 2);

    // Without a fiscal port nothing is printed and the cashier is told the note waits in the queue.
    till.setSettings(true, u"  "_s);
    const auto queued = await(registrarAbono(deps, a.request(10, { zelle(10) })));
    QVERIFY2(queued.completed, qPrintable(queued.error));
    // Printing was requested for the second payment as well, yet the count of papers stays at two.
    // The payment itself completes: a note that cannot be printed does not undo it.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(till.papers(u"nota de debito"_s), 2);
    QVERIFY(noticeTexts(a.notices).contains(u"Diferencial cambiario de Bs 1,00: la nota quedó en la cola. Imprímala "
                                            "hoy mismo desde «Notas pendientes» — si sale otro día, su monto cae en "
                                            "otro cierre."_s));
    const QStringList none;
    // An empty list of ids prints nothing, even though notes are pending on the server.
    QCOMPARE(await(printReceivableFxNotes(desk, none, a.f.branchId, a.f.terminalId)).emitted, 0);
}

// Checks how one payment line becomes the amount taken off the debt: first the IGTF comes out of
// it, then what is still owed limits it.
void TestReceivables::lineAmounts()
{
    const double rate = 40;
    // A Zelle of 50.00 at a branch that perceives 3 %: the debt gets 50.00 less its IGTF in USD.
    payments::IgtfChargeInput charge;
    // A debt of 100.00 USD at 40 is a document of Bs 4000, so the Zelle of 50.00 is a partial
    // payment.
    charge.documentoBs = talmir::usdToBs(100, rate);
    charge.modo = payments::IgtfModo::PorPago;
    charge.pagos = payments::toIgtfPayments({ zelle(50) }, kMethods);
    charge.tasa = rate;
    charge.percibeIgtf = true;
    charge.tasaIgtf = 0.03;
    const auto igtf = payments::calcularIgtf(charge);
    const auto& portion = igtf.porciones.first();
    QVERIFY(portion.igtfBs > 0);
    const auto amounts = receivablePaymentAmounts(zelle(50), portion, 100, rate);
    QCOMPARE(amounts.igtfUsd, talmir::bsToUsdExact(portion.igtfBs, rate));
    QCOMPARE(amounts.amountUsd, round4(50 - amounts.igtfUsd));
    // The tax is contained in the 50.00 handed over: 50 / 1.03 = 48.54 goes to the debt and about
    // 1.46 is IGTF. Taking 3 % straight off would give 48.50, which the strict lower bound rules
    // out.
    QVERIFY(amounts.amountUsd > 48.5 && amounts.amountUsd < 48.6);

    // A Bs payment is capped by what is still owed.
    const payments::IgtfPortion bs { 2000, 0, 0, std::nullopt };
    // Bs 2000 at 40 is worth 50.00 USD. With 30.00 still owed the line gives 30.00, and with 80.00
    // owed it gives its full 50.00.
    QCOMPARE(receivablePaymentAmounts(pagoMovil(2000, rate), bs, 30, rate).amountUsd, 30.0);
    QCOMPARE(receivablePaymentAmounts(pagoMovil(2000, rate), bs, 80, rate).amountUsd, 50.0);
}

// The server's Bs figure is taken over as it stands just when the whole debt is paid at the
// server's own rate. An expected value of -1 means that no amount must come back.
void TestReceivables::documentBs_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("serverRate");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("expected");
    // Debt 25.00 that the server holds as Bs 1.000,37 at 40.015.
    QTest::newRow("all at the server's rate") << 25.0 << 40.015 << false << 40.015 << 1000.37;
    // At a different rate the held figure no longer applies and the debt is converted afresh: 25 x
    // 41 = 1025.00.
    QTest::newRow("all at another rate") << 25.0 << 40.015 << false << 41.0 << 1025.0;
    QTest::newRow("part") << 10.0 << 40.015 << false << 40.015 << talmir::usdToBs(10, 40.015);
    // Same amount and rate as the first row, but an offline balance is not the server's word, so
    // the amount is converted instead of copied.
    QTest::newRow("offline figure") << 25.0 << 40.015 << true << 40.015 << talmir::usdToBs(25, 40.015);
    // One cent over the debt is already refused, not cut down to the debt.
    QTest::newRow("over the debt") << 25.01 << 40.015 << false << 40.015 << -1.0;
    QTest::newRow("zero") << 0.0 << 40.015 << false << 40.015 << -1.0;
    QTest::newRow("no rate") << 10.0 << 40.015 << false << 0.0 << -1.0;
}

void TestReceivables::documentBs()
{
    QFETCH(double, amount);
    QFETCH(double, serverRate);
    QFETCH(bool, offline);
    QFETCH(double, rate);
    QFETCH(double, expected);
    // A debt of 25.00 USD held as Bs 1000.37. Converting it gives 25 x 40.015 = 1000.375, so
    // copying and converting can differ in the last cent.
    const ReceivableBalance balance { 25, 1000.37, serverRate, offline };
    const auto bs = abonoDocumentBs(amount, balance, rate);
    if (expected < 0)
        QVERIFY(!bs);
    else
        QCOMPARE(bs.value_or(-1), expected);
    // A comma is read as the decimal separator; text that is not a number gives no value instead
    // of zero.
    QCOMPARE(parseAbonoAmount(u"12,5"_s).value_or(0), 12.5);
    QVERIFY(!parseAbonoAmount(u"abc"_s));
}

void TestReceivables::papers()
{
    // A 49-character legal name wraps onto a second row with an empty label.
    IgtfVoucher voucher;
    voucher.numero = u"00000042"_s;
    voucher.fecha = u"2026-03-05"_s;
    voucher.hora = u"10:15"_s;
    // left(49) fixes the length, so an edit that lengthens the text does not change the case being
    // tested.
    voucher.agenteRazonSocial = u"DROGUERÍA Y FARMACIA LOS PRÓCERES DEL SUR, C.A.XX"_s.left(49);
    voucher.agenteRif = u"J-123456789"_s;
    voucher.facturas.append({ u"00001234"_s, u"2026-03-01"_s, u"00-0001"_s, u"Z1A000001"_s, 1000, 30 });
    voucher.medioDePago = u"Zelle"_s;
    voucher.tasaDeCambio = 40;
    voucher.alicuota = 0.03;
    // The amounts agree with each other: 3 % of Bs 1000 is Bs 30, and at 40 that is 0.75 USD.
    voucher.baseBs = 1000;
    voucher.igtfBs = 30;
    voucher.igtfUsd = 0.75;
    voucher.anulado = u""_s;
    const auto doc = igtfVoucherDocument(voucher);
    int agent = -1;
    for (int i = 0; i < doc.rows.size(); ++i) {
        if (doc.rows.at(i).label == u"Agente"_s)
            agent = i;
    }
    // Checked before the index is used, since -1 means the row was not found.
    QVERIFY(agent >= 0);
    QCOMPARE(doc.rows.at(agent + 1).label, QString());
    // Joined by one space the two rows give back the whole name, so the break falls between words
    // and no letter is lost.
    QCOMPARE(doc.rows.at(agent).value + u' ' + doc.rows.at(agent + 1).value, voucher.agenteRazonSocial);
    bool date = false;
    // The date and the time arrive as separate fields and are printed together in one row, day
    // first.
    for (const auto& row : doc.rows)
        date = date || (row.label == u"Fecha"_s && row.value == u"05/03/2026 10:15"_s);
    QVERIFY(date);
    QCOMPARE(doc.notes.first(), u"ANULADO: se revirtió el abono"_s);
    bool rate = false;
    // The exchange rate is printed with four decimals and a decimal comma.
    for (const auto& row : doc.rows)
        rate = rate || (row.label == u"Tasa de cambio"_s && row.value == u"40,0000 Bs/$"_s);
    QVERIFY(rate);
}

QTEST_GUILESS_MAIN(TestReceivables)
#include "test_receivables.moc"
