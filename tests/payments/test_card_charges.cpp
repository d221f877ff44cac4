/*
 * Runs card charges and voids end to end through the payments code, a simulated terminal agent and
 * a journal table, then compares three accounts of the same event: the result handed to the
 * caller, the row in terminal_charges, and what the simulator did. A test normally builds a fresh
 * CardTerminalFixture, sets a fault or queues a reply, awaits one charge or void, and reads the
 * row back by chargeId. The thread through the cases is order: the row is written before anything
 * is sent, and an answer that cannot be relied on leaves it in flight. Faults stay set until
 * changed, so tests that continue afterwards reset them first. The last two tests need no fixture
 * and check conversions directly.
 */
#include "card_terminal_fixture.h"

#include "core/notices.h"
#include "data/terminal_charges_repository.h"
#include "payments/card_charges.h"
#include "payments/card_charges_list.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;
using namespace talmir;
using namespace talmir::payments;
using sim::CardAgentSimulator;
using test::await;
using test::CardTerminalFixture;

// Lets the fault enum travel through QVariant, which is how Qt Test stores data columns. It has to
// stand at global scope and ahead of the first addColumn and QFETCH that use the type.
Q_DECLARE_METATYPE(CardAgentSimulator::Fault)

namespace {

// Route of a sale. Counting requests on it tells a charge stopped inside the till (0) from one
// that went out (1), which the result's outcome alone would not prove.
const QString kSale = QStringLiteral("/api/ventaTransaccion");
// Route a void goes out on; its last POST body is read to see which card type was sent.
const QString kMenu = QStringLiteral("/api/menuTransaccion");

} // namespace

// Charges and voids against the agent simulator, with the charge journal in a real pos.db.
class TestCardCharges : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot as a test and first calls the slot of the same name ending in _data to
    // fill its rows, so the two names must be renamed together. There is no init or cleanup slot:
    // state lives in the fixture a test creates for itself.
    void everyWayTheAgentAnswersEndsInTheJournal_data();
    void everyWayTheAgentAnswersEndsInTheJournal();
    void anAnswerIsApprovedOnlyWhenNothingInItSaysOtherwise_data();
    void anAnswerIsApprovedOnlyWhenNothingInItSaysOtherwise();
    void aChargeAfterAnUnansweredOneWaitsForTheCashier();
    void refusalsBeforeTheTerminal();
    void noJournalRowNoCharge();
    void aJournalUpdateThatFailsIsRetriedThenReported();
    void approvedVoucherThatDoesNotPrint();
    void voidsUseTheCardsRealType();
    void voidsThatDoNotGoThrough();
    void aVoidIsJournalledBeforeItIsSent_data();
    void aVoidIsJournalledBeforeItIsSent();
    void aVoidWithoutAnswerWaitsForTheCashier();
    void statusAndCardTypeOfAResult_data();
    void statusAndCardTypeOfAResult();
    void journalTimesInTheTillsZone();
};

// The rows pair what the till can know (status, outcome) with what really happened at the agent
// (onTheCard). They are meant to disagree: a lost answer gives "unknown" whether the agent counted
// 1 charge or 0.
void TestCardCharges::everyWayTheAgentAnswersEndsInTheJournal_data()
{
    // Values are streamed below in the order the columns are added here, and QFETCH finds them by
    // these names and types, so a change to one needs the same change in the others.
    QTest::addColumn<CardAgentSimulator::Fault>("fault");
    QTest::addColumn<QString>("refusal"); // a refusal key of the simulator, or empty
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("onTheCard"); // charges the agent made for the sale
    QTest::addColumn<bool>("printed");

    using F = CardAgentSimulator::Fault;
    QTest::newRow("approved") << F::None << ""
                              << "approved"
                              << "approved" << 1 << true;
    QTest::newRow("refused by the bank") << F::None << "fondos"
                                         << "failed"
                                         << "rejected" << 0 << false;
    QTest::newRow("cancelled on the pinpad") << F::None << "anulada"
                                             << "failed"
                                             << "cancelled" << 0 << false;
    QTest::newRow("charged, answered after the time-out") << F::ChargedButLate << ""
                                                          << "in_flight"
                                                          << "unknown" << 1 << false;
    // Same expected status as the charged-but-late row although nothing was charged: from the till
    // both look like silence, so it may not write "failed" here.
    QTest::newRow("answered after the time-out, nothing done") << F::Delay << ""
                                                               << "in_flight"
                                                               << "unknown" << 0 << false;
    QTest::newRow("charged, connection dropped") << F::DropAfterCharge << ""
                                                 << "in_flight"
                                                 << "unknown" << 1 << false;
    // The one fault that ends in "failed": no connection was made, so no charge can have been
    // started and trying again is harmless.
    QTest::newRow("agent absent") << F::Refuse << ""
                                  << "failed"
                                  << "terminal_error" << 0 << false;
    QTest::newRow("charged, answer not JSON") << F::NonJson << ""
                                              << "in_flight"
                                              << "unknown" << 1 << false;
    QTest::newRow("charged, answer null") << F::JsonNull << ""
                                          << "in_flight"
                                          << "unknown" << 1 << false;
}

// Makes one charge under the row's fault or refusal, then checks the result, the journal row, the
// agent's own count and the printer in turn.
void TestCardCharges::everyWayTheAgentAnswersEndsInTheJournal()
{
    QFETCH(CardAgentSimulator::Fault, fault);
    QFETCH(QString, refusal);
    QFETCH(QString, status);
    QFETCH(QString, outcome);
    QFETCH(int, onTheCard);
    QFETCH(bool, printed);
    // Short waits only where the agent is meant to be late.
    const bool late = fault == CardAgentSimulator::Fault::Delay || fault == CardAgentSimulator::Fault::ChargedButLate;
    // The late faults answer after 2 s, well past the 500 ms limit. The other rows get 20 s so
    // that a slow machine does not turn a normal answer into a time-out and change the outcome.
    const auto timeouts = late ? AgentTimeouts { 500ms, 500ms } : AgentTimeouts { 20s, 20s };
    CardTerminalFixture f({}, timeouts);
    f.agent.setFault(fault, 2s);
    // The key is turned into a refusal and dereferenced without a check, so a new data row must
    // use a key the simulator knows. An empty key queues nothing and the fault alone decides.
    if (!refusal.isEmpty())
        f.agent.state().queueRefusal(*sim::refusalFromKey(refusal));

    const CardChargeResult charged = f.chargeNow(f.charge(150.5, QStringLiteral("1000042")));

    QCOMPARE(charged.result.outcome, outcome);
    QCOMPARE(charged.result.approved, outcome == QLatin1String("approved"));
    QCOMPARE(
        f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(), status);
    QCOMPARE(
        f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("outcome")).toString(), outcome);
    QCOMPARE(
        f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("provisional_number")).toString(),
        QStringLiteral("1000042"));
    // Counted on the agent's side by provisional number. For the dropped connection this is 1
    // while the outcome is "unknown": the mismatch that keeps the row in flight.
    QCOMPARE(f.agent.state().chargesFor(QStringLiteral("1000042")), onTheCard);
    // Exactly one request even after a time-out or a dropped connection: the sale is not resent by
    // itself, since a second send could charge the card twice. With the connection refused, none
    // is recorded.
    QCOMPARE(f.agentRequests(kSale), fault == CardAgentSimulator::Fault::Refuse ? 0 : 1);
    QVERIFY(!charged.journalProblem);

    // The row keeps the answer: what the agent said, or why nothing came.
    const QByteArray rawText
        = f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("raw_json")).toByteArray();
    // Checks both directions: the null answer must leave the column empty, and the other rows must
    // leave some text, including a refused connection, where the agent sent nothing.
    QCOMPARE(rawText.isEmpty(), fault == CardAgentSimulator::Fault::JsonNull); // a JSON null keeps no text
    const auto raw = QJsonDocument::fromJson(rawText);
    // The optional is empty when no printing was tried, which differs from a value that reports a
    // failed print.
    QCOMPARE(charged.voucherPrinted.has_value(), printed);
    QCOMPARE(f.printed.size(), printed ? 1 : 0);
    if (printed) {
        // A charge voucher carries no title; a void's is headed "ANULACION", as checked further
        // down.
        QVERIFY(f.printed.first().title.isEmpty());
        QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("reference")).toString(),
            *charged.result.reference);
        QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("batch")).toString(),
            QStringLiteral("000015"));
        QCOMPARE(
            f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("card_last4")).toString(),
            QStringLiteral("1111"));
        QVERIFY(raw.object().contains(QStringLiteral("NrOperac")));
    }
}

// Each row is a whole agent reply and the verdict it must lead to. Three verdicts exist here: a
// clear refusal is "failed", a clear approval is "approved", and contradictory or incomplete
// replies stay "in_flight".
void TestCardCharges::anAnswerIsApprovedOnlyWhenNothingInItSaysOtherwise_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("outcome");

    // The reply is kept as bytes because some texts hold accents and JSON is read as UTF-8;
    // passing it through fromLatin1 like the plain ASCII columns would garble "transacción".
    const auto row = [](const char* name, const char* reply, const char* status, const char* outcome) {
        QTest::newRow(name) << QByteArray(reply) << QString::fromLatin1(status) << QString::fromLatin1(outcome);
    };
    // Refusals, however the acquirer writes them: the terminal said no, nothing was charged.
    row("NO APROBADA", R"({"codigo":"05","Resultado":"NO APROBADA","NrOperac":"201"})", "failed", "rejected");
    // Code 0 does not outweigh the text, and "APROBADA" is contained in "NO APROBADA", so looking
    // for the approving word alone would book this refusal as paid.
    row("NO APROBADA under code 0", R"({"codigo":"0","Resultado":"TRANSACCION NO APROBADA"})", "failed", "rejected");
    row("NEGADA", R"({"codigo":"0","Resultado":"NEGADA"})", "failed", "rejected");
    // The refusal can sit in another field, in lower case, with words between "no" and the verb.
    // Here it is in mensaje, in the next row in descripcion.
    row("NO FUE AUTORIZADA", R"({"codigo":"0","mensaje":"La transacción no fue autorizada"})", "failed", "rejected");
    row("NO HA SIDO APROBADA", R"({"codigo":"0","descripcion":"OPERACION NO HA SIDO APROBADA"})", "failed", "rejected");
    row("RECHAZADA", R"({"codigo":"0","Resultado":"RECHAZADA POR EL EMISOR"})", "failed", "rejected");
    row("DECLINADA", R"({"codigo":"0","Resultado":"Declinada"})", "failed", "rejected");
    row("DENEGADA", R"({"codigo":"0","Resultado":"DENEGADA"})", "failed", "rejected");
    row("FONDOS INSUFICIENTES", R"({"codigo":"0","Resultado":"FONDOS INSUFICIENTES"})", "failed", "rejected");
    row("TARJETA VENCIDA", R"({"codigo":"0","Resultado":"TARJETA VENCIDA"})", "failed", "rejected");
    // No Resultado at all: the voucher text by itself is enough to make this a refusal, even under
    // code 0.
    row("refusal on the voucher only", R"({"codigo":"0","Ticket":"VISA DEBITO
MONTO Bs 150,50
NEGADA 116"})",
        "failed", "rejected");
    // An approval that something else in the reply takes back, or that comes without a response code: the
    // card may or may not be charged, so it stays unknown until the terminal's voucher says.
    row("approved text, refusal on the voucher", R"({"codigo":"0","Resultado":"APROBADA","Ticket":"NO APROBADA"})",
        "in_flight", "unknown");
    // Resultado approves and Mensaje refuses. Neither wins: calling it failed could hide a real
    // charge, calling it approved could give goods away unpaid.
    row("approved result, refusing message",
        R"({"codigo":"0","Resultado":"APROBADA","Mensaje":"DECLINADA POR EL EMISOR"})", "in_flight", "unknown");
    row("approved with an error", R"({"codigo":"0","Resultado":"APROBADA","Ticket":"ERROR DE COMUNICACION"})",
        "in_flight", "unknown");
    // "CANCELADA" about the transaction takes the approval back, while "MONTO CANCELADO" in the
    // approved row below does not, so the two endings must not be matched as one word.
    row("approved, cancelled on the voucher",
        R"({"codigo":"0","Resultado":"APROBADA","Ticket":"TRANSACCION CANCELADA"})", "in_flight", "unknown");
    // An error says neither yes nor no, so without any approving text it is still unknown rather
    // than rejected.
    row("ERROR alone", R"({"codigo":"0","Resultado":"ERROR"})", "in_flight", "unknown");
    row("approved without a code", R"({"Resultado":"APROBADA","NrOperac":"77"})", "in_flight", "unknown");
    // An empty code counts the same as a missing one. NrOperac is present in both rows and does
    // not make up for it.
    row("approved with an empty code", R"({"codigo":"","Resultado":"APROBADA","NrOperac":"77"})", "in_flight",
        "unknown");
    // Said plainly, with nothing against it: "CANCELADO" on a voucher is how it says paid.
    row("APROBADA", R"({"codigo":"0","Resultado":"APROBADA","NrOperac":"77","Ticket":"APROBADA
MONTO CANCELADO"})",
        "approved", "approved");
    // Both "0" and "00" are accepted as success codes, and the masculine "aprobado" counts as well
    // as "APROBADA".
    row("APROBADO, code 00",
        R"({"codigo":"00","Resultado":"Transacción aprobado","NrOperac":"78","Ticket":"VISA\nAPROBADO"})", "approved",
        "approved");
}

// Feeds the row's reply to the simulator as its next answer and runs an ordinary charge, so the
// reply passes through the full path to journal and printer and not just through a text check.
void TestCardCharges::anAnswerIsApprovedOnlyWhenNothingInItSaysOtherwise()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);
    QFETCH(QString, outcome);
    CardTerminalFixture f;
    // Queued before the charge because it has to be waiting when the sale request arrives; the
    // fixture is new, so no earlier reply stands ahead of it.
    f.agent.state().queueReply(QJsonDocument::fromJson(reply).object());

    const CardChargeResult charged = f.chargeNow(f.charge(150.5, QStringLiteral("1000070")));

    QCOMPARE(charged.result.approved, status == QLatin1String("approved"));
    QCOMPARE(charged.result.outcome, outcome);
    QCOMPARE(
        f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(), status);
    // Only an approval prints its voucher and is ever called "Cobro aprobado.".
    QCOMPARE(f.printed.size(), status == QLatin1String("approved") ? 1 : 0);
    // Compares two truths, so it fails both when a doubtful charge gets the approving message and
    // when an approved one gets another text.
    QCOMPARE(charged.result.message == QStringLiteral("Cobro aprobado."), status == QLatin1String("approved"));
}

// A sale with an unanswered charge must not be charged again without a person deciding. The test
// follows one sale through the lost answer, the hold and the decision, and lets another sale pass
// meanwhile.
void TestCardCharges::aChargeAfterAnUnansweredOneWaitsForTheCashier()
{
    // Short limits against the 2 s delay set below produce the unanswered charge: the agent
    // charges the card, but the till stops waiting after 500 ms.
    CardTerminalFixture f({}, { 500ms, 500ms });
    f.agent.setFault(CardAgentSimulator::Fault::ChargedButLate, 2s);
    const CardChargeResult first = f.chargeNow(f.charge(80, QStringLiteral("1000043")));
    QCOMPARE(first.result.outcome, QStringLiteral("unknown"));
    // Cleared before the second attempt so that its refusal can come only from the hold and not
    // from another late answer.
    f.agent.setFault(CardAgentSimulator::Fault::None);

    // The same sale charged again: held back, the agent is not asked.
    const CardChargeResult again = f.chargeNow(f.charge(80, QStringLiteral("1000043")));
    QVERIFY(!again.result.approved);
    QCOMPARE(again.result.outcome, QStringLiteral("bad_request"));
    QVERIFY(again.result.message.startsWith(QStringLiteral("Un cobro anterior de esta venta (Bs. 80,00) quedó sin "
                                                           "respuesta")));
    // The refusal names the charge that blocks the sale, so the caller can point the cashier to
    // it.
    QCOMPARE(again.unansweredChargeId, first.chargeId);
    QCOMPARE(f.agentRequests(kSale), 1);
    QCOMPARE(f.agent.state().chargesFor(QStringLiteral("1000043")), 1);
    // The held attempt gets an id but no row. A row would itself be one more open charge for a
    // sale the agent was never asked about.
    QVERIFY(f.column(QStringLiteral("terminal_charges"), again.chargeId, QStringLiteral("id")).isNull());

    // Another sale is not held back by it.
    QVERIFY(f.chargeNow(f.charge(10, QStringLiteral("1000044"))).result.approved);

    // Once the cashier has looked at the pinpad and decided, the charge goes.
    auto decided = f.charge(80, QStringLiteral("1000043"));
    // The flag belongs to this one request and lifts the hold. The agent then counts 2 charges for
    // the sale: the late one from the start and this one.
    decided.chargeAgainOverUnanswered = true;
    QVERIFY(f.chargeNow(decided).result.approved);
    QCOMPARE(f.agent.state().chargesFor(QStringLiteral("1000043")), 2);
}

// Two refusals at different depths: the first stops before the journal is touched, the second
// after the row exists. In both, the sale request is never sent.
void TestCardCharges::refusalsBeforeTheTerminal()
{
    CardTerminalFixture f;
    // A provider the till does not carry: no row.
    auto elsewhere = f.charge(10, QStringLiteral("1000050"));
    elsewhere.provider = QStringLiteral("vendedor-x");
    const CardChargeResult unknown = f.chargeNow(elsewhere);
    QCOMPARE(unknown.result.outcome, QStringLiteral("bad_request"));
    QCOMPARE(unknown.result.message,
        QStringLiteral("No hay ningún punto de venta \"vendedor-x\" instalado en este equipo."));
    // An id is given even when nothing was recorded, so a non-empty chargeId does not prove there
    // is a row.
    QVERIFY(!unknown.chargeId.isEmpty());
    QVERIFY(data::listRecentTerminalCharges(f.temp.db(), 10).isEmpty());

    // The provider's own check (no document): the row goes "in_flight", then "failed"; the agent never hears.
    auto undocumented = f.charge(10, QStringLiteral("1000051"));
    // A document type with no number after it counts as no document.
    undocumented.customerDoc = QStringLiteral("V-");
    const CardChargeResult refused = f.chargeNow(undocumented);
    QCOMPARE(refused.result.outcome, QStringLiteral("bad_request"));
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), refused.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("failed"));
    // Read once at the end, so the zero covers both charges above.
    QCOMPARE(f.agentRequests(kSale), 0);
}

// Shows the order insert, then send. If the row cannot be written the charge is dropped, because
// money taken without a row could not be traced after a stop.
void TestCardCharges::noJournalRowNoCharge()
{
    CardTerminalFixture f;
    // A trigger makes the insert fail inside SQLite itself, so the real repository code and its
    // error path run unchanged.
    f.temp.execRaw(QStringLiteral("CREATE TRIGGER no_room BEFORE INSERT ON terminal_charges "
                                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    const CardChargeResult charged = f.chargeNow(f.charge(99, QStringLiteral("1000060")));
    QVERIFY(!charged.result.approved);
    QCOMPARE(charged.result.outcome, QStringLiteral("bad_request"));
    QVERIFY(charged.result.message.startsWith(
        QStringLiteral("No se pudo anotar el cobro en el diario de la caja, así que no se envió al punto de venta")));
    QCOMPARE(f.agentRequests(kSale), 0);
    QCOMPARE(f.agent.state().chargeCount(), 0);
    QVERIFY(f.printed.isEmpty());
}

// Once the terminal has approved, a failing journal may not turn the result into a refusal. The
// update is tried again and, if that does not help, the trouble is reported beside the approval.
void TestCardCharges::aJournalUpdateThatFailsIsRetriedThenReported()
{
    // The update fails `n` times (FAIL keeps the count's own change), then goes in.
    const auto failingUpdates = [](CardTerminalFixture& f, int n) {
        // With RAISE(ABORT) the decrement would be undone together with the failed statement, the
        // count would stay at n and the update would fail for good. At 0 the WHEN clause is false
        // and updates pass.
        f.temp.execRaw(QStringLiteral("CREATE TABLE update_faults (n INTEGER); INSERT INTO update_faults VALUES (%1);"
                                      "CREATE TRIGGER busy_journal BEFORE UPDATE ON terminal_charges "
                                      "WHEN (SELECT n FROM update_faults) > 0 BEGIN "
                                      "UPDATE update_faults SET n = n - 1; SELECT RAISE(FAIL, 'database is locked'); "
                                      "END;")
                           .arg(n));
    };
    {
        CardTerminalFixture f;
        // Two failures bring the count from 2 to 0, so the third try succeeds and no problem is
        // reported.
        failingUpdates(f, 2);
        const CardChargeResult charged = f.chargeNow(f.charge(40, QStringLiteral("1000070")));
        QVERIFY(charged.result.approved);
        QVERIFY(!charged.journalProblem);
        QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
            QStringLiteral("approved"));
    }
    {
        CardTerminalFixture f;
        // Far more failures than there are tries, so the update never goes in and the giving-up
        // path is reached.
        failingUpdates(f, 100);
        const CardChargeResult charged = f.chargeNow(f.charge(40, QStringLiteral("1000071")));
        // The money moved: the result says so, the voucher prints, and the cashier is told the journal lost it.
        QVERIFY(charged.result.approved);
        QVERIFY(charged.journalProblem);
        QVERIFY(charged.journalProblem->startsWith(
            QStringLiteral("El cobro se aprobó, pero la caja no pudo anotarlo en su diario.")));
        QCOMPARE(f.printed.size(), 1);
        // 100 - 97 = 3 updates were tried, then it gave up. Changing the number of tries changes
        // this figure, and with fewer than three the case above would fail too.
        QCOMPARE(f.temp.queryRaw(QStringLiteral("SELECT n FROM update_faults")).toInt(), 97);
        // The row stays "in_flight": it is listed among the unbacked charges.
        QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
            QStringLiteral("in_flight"));
        QCOMPARE(data::listUnresolvedTerminalCharges(f.temp.db()).size(), 1);
    }
}

// The charge is settled before the voucher matters: a printer failure is passed on in
// voucherPrinted and leaves both the approval and the journal status alone.
void TestCardCharges::approvedVoucherThatDoesNotPrint()
{
    CardTerminalFixture f;
    f.printerFailure = QStringLiteral("La impresora no responde.");
    const CardChargeResult charged = f.chargeNow(f.charge(12, QStringLiteral("1000080")));
    QVERIFY(charged.result.approved);
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    QCOMPARE(charged.voucherPrinted, (PrintOutcome { false, QStringLiteral("La impresora no responde.") }));
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("approved"));
}

// The type picked at the till can differ from the card that was used. The void has to name the
// real one, although both the request and the journal's card_type column say debit.
void TestCardCharges::voidsUseTheCardsRealType()
{
    // The cashier chose debit; the customer's card is a credit card.
    sim::CardAgentState::Settings settings;
    settings.cardIsCredit = true;
    CardTerminalFixture f(settings);
    const CardChargeResult charged = f.chargeNow(f.charge(300, QStringLiteral("1000090"), QStringLiteral("debito")));
    QVERIFY(charged.result.approved);
    // Read from the terminal's answer, whereas the column checked next keeps what the cashier
    // chose; both are kept apart.
    QCOMPARE(cardTypeOf(charged.result), QStringLiteral("credito"));
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("card_type")).toString(),
        QStringLiteral("debito"));
    // Drops the charge's voucher so that the size of 1 checked below counts the void's alone.
    f.printed.clear();

    // Still says "debito" on purpose. The link to the credit answer is chargeId, so the type sent
    // must come from the recorded charge. The closing true goes with awaiting_return being 1
    // afterwards.
    CardVoidInput input { QStringLiteral("sitef"), 300, QStringLiteral("debito"), *charged.result.reference,
        charged.chargeId, true };
    const AgentResult voided = await(voidCardCharge(f.deps(), input));
    QVERIFY2(voided.approved, qPrintable(voided.message));
    // Approval is checked first, so a void request exists by the time last() is called; on an
    // empty list that call is not allowed.
    const auto body = QJsonDocument::fromJson(f.agent.http().requests("POST", kMenu).last().request.body).object();
    QCOMPARE(body.value(QStringLiteral("tarjeta")).toString(), QStringLiteral("2")); // credit, in a void
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("voided"));
    QCOMPARE(
        f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("awaiting_return")).toInt(), 1);
    QCOMPARE(f.printed.size(), 1);
    QCOMPARE(f.printed.first().title, QStringLiteral("ANULACION"));
}

// A refused void must leave the charge exactly as valid as before, whether the terminal says no or
// the till does not ask.
void TestCardCharges::voidsThatDoNotGoThrough()
{
    CardTerminalFixture f;
    const CardChargeResult charged = f.chargeNow(f.charge(300, QStringLiteral("1000091")));
    f.printed.clear();

    // The wrong operation number: the terminal does not find it, the row stays as it was.
    const AgentResult wrong = await(voidCardCharge(f.deps(),
        { QStringLiteral("sitef"), 300, QStringLiteral("debito"), QStringLiteral("999999"), charged.chargeId }));
    QCOMPARE(wrong.outcome, QStringLiteral("rejected"));
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("approved"));
    // The charge's voucher was cleared above, so any entry here would come from the refused void.
    QVERIFY(f.printed.isEmpty());

    // A provider without voids, and one the till does not carry: refused, nothing written.
    for (const QString& provider : { QStringLiteral("megasoft"), QStringLiteral("otro") }) {
        const AgentResult refused = await(voidCardCharge(
            f.deps(), { provider, 300, QStringLiteral("debito"), *charged.result.reference, charged.chargeId }));
        QCOMPARE(refused.outcome, QStringLiteral("bad_request"));
        QCOMPARE(refused.message,
            QStringLiteral("El punto de venta \"%1\" no permite anular desde el sistema.").arg(provider));
    }
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("approved"));
}

// As for charges, the journal and the terminal may disagree. When the answer is lost, the terminal
// has voided while the row stays "approved" with its void marked in flight.
void TestCardCharges::aVoidIsJournalledBeforeItIsSent_data()
{
    QTest::addColumn<CardAgentSimulator::Fault>("fault");
    QTest::addColumn<QString>("status"); // of the charge afterwards
    QTest::addColumn<QString>("voidState"); // empty: no void in flight
    QTest::addColumn<bool>("voidedOnTheTerminal");

    using F = CardAgentSimulator::Fault;
    QTest::newRow("approved") << F::None << "voided"
                              << "" << true;
    QTest::newRow("voided, connection dropped") << F::DropAfterCharge << "approved"
                                                << "in_flight_return" << true;
    QTest::newRow("voided, answer not JSON") << F::NonJson << "approved"
                                             << "in_flight_return" << true;
    // Nothing reached the terminal, so the in-flight mark is taken off again and the charge is
    // back to plain "approved".
    QTest::newRow("agent absent: not voided") << F::Refuse << "approved"
                                              << "" << false;
}

// The void is in the charge's row before the terminal hears of it, so a stop between the terminal's answer
// and the journal never leaves a charge "approved" whose money went back: it stays in flight for review.
void TestCardCharges::aVoidIsJournalledBeforeItIsSent()
{
    QFETCH(CardAgentSimulator::Fault, fault);
    QFETCH(QString, status);
    QFETCH(QString, voidState);
    QFETCH(bool, voidedOnTheTerminal);
    CardTerminalFixture f;
    const CardChargeResult charged = f.chargeNow(f.charge(300, QStringLiteral("1000092")));
    QVERIFY(charged.result.approved);
    f.temp.execRaw(QStringLiteral("CREATE TABLE seen (void_state TEXT)"));
    // Copies each non-null void_state into the seen table. The final row cannot show this step,
    // since after an approved or an undelivered void the state is empty again. Made after the
    // charge, so it watches the void alone.
    f.temp.execRaw(
        QStringLiteral("CREATE TRIGGER journal_first AFTER UPDATE OF void_state ON terminal_charges "
                       "WHEN NEW.void_state IS NOT NULL BEGIN INSERT INTO seen VALUES (NEW.void_state); END;"));

    // Set after the charge, which has to be approved normally to leave something to void.
    f.agent.setFault(fault);
    const AgentResult voided = await(voidCardCharge(f.deps(),
        { QStringLiteral("sitef"), 300, QStringLiteral("debito"), *charged.result.reference, charged.chargeId, true }));

    QCOMPARE(voided.approved, status == QLatin1String("voided"));
    // Expected for all rows, the absent agent included: the mark is written even when the void
    // then gets nowhere.
    QCOMPARE(
        f.temp.queryRaw(QStringLiteral("SELECT void_state FROM seen")).toString(), QStringLiteral("in_flight_return"));
    QCOMPARE(
        f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(), status);
    // A NULL column reads as an empty string, which compares equal to the "" in the data row, so
    // an empty voidState means no mark.
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("void_state")).toString(),
        voidState);
    // The terminal's own record, independent of the till. The fixture is new, so the first charge
    // of the batch is the one made above.
    const bool onTerminal = f.agent.state().openBatch(QStringLiteral("platco")).charges.first().voided;
    QCOMPARE(onTerminal, voidedOnTheTerminal);
    // A charge not voided stays listed (charged without a sale), with its void in flight when the answer was lost.
    const auto listed = data::listUnresolvedTerminalCharges(f.temp.db());
    // An approved charge has no sale behind it in this test and is therefore unresolved, with or
    // without a pending void; once voided it leaves the list.
    QCOMPARE(listed.size(), status == QLatin1String("voided") ? 0 : 1);
    if (!listed.isEmpty())
        QCOMPARE(listed.first().voidState, voidState);
}

// While a void's answer is missing, nobody knows where the money is, so all ways of acting on the
// charge are shut except settleVoid. The test then takes both answers to that question and the
// cases where a void may not start.
void TestCardCharges::aVoidWithoutAnswerWaitsForTheCashier()
{
    CardTerminalFixture f;
    const CardChargeResult charged = f.chargeNow(f.charge(300, QStringLiteral("1000093")));
    const QString reference = *charged.result.reference;
    const CardVoidInput input { QStringLiteral("sitef"), 300, QStringLiteral("debito"), reference, charged.chargeId };
    f.agent.setFault(CardAgentSimulator::Fault::DropAfterCharge);
    QVERIFY(!await(voidCardCharge(f.deps(), input)).approved);
    // The agent answers again from here on, so the refusal that follows is the till's own
    // decision.
    f.agent.setFault(CardAgentSimulator::Fault::None);

    // Asked again while unknown: refused, and the terminal is not asked a second time.
    const AgentResult again = await(voidCardCharge(f.deps(), input));
    QCOMPARE(again.outcome, QStringLiteral("bad_request"));
    QCOMPARE(again.message, kVoidInFlightText);
    QCOMPARE(f.agent.state().voidsAskedFor(reference), 1);

    // The list shows it as a void without answer and offers neither a void nor the charge's own settlements.
    Notices notices(f.clock);
    CardChargesList list({ f.deps(), notices });
    // The list works on the rows it last read, so it must be reloaded after a change made outside
    // it, as is done again further down.
    list.reload();
    QCOMPARE(list.unresolved().size(), 1);
    QCOMPARE(CardChargesList::chipText(list.unresolved().first(), false), QStringLiteral("Anulación sin respuesta"));
    // Both calls are expected to do nothing while the void is open: marking the charge now could
    // contradict what the terminal did. The status check after them proves it.
    list.markNotCharged(charged.chargeId);
    list.markAccounted(charged.chargeId);
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("approved"));

    // The voucher showed the void: the charge is voided, the money back for its return, nothing asked again.
    list.settleVoid(charged.chargeId, true);
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("voided"));
    QVERIFY(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("void_state")).isNull());
    QVERIFY(list.unresolved().isEmpty());
    QCOMPARE(f.agent.state().voidsAskedFor(reference), 1);

    // Another charge whose voucher showed no void: it stands as it was, and may be voided again.
    const CardChargeResult other = f.chargeNow(f.charge(40, QStringLiteral("1000094")));
    const CardVoidInput otherVoid { QStringLiteral("sitef"), 40, QStringLiteral("debito"), *other.result.reference,
        other.chargeId };
    // With the agent out of reach, settling has to work from the journal alone.
    f.agent.setFault(CardAgentSimulator::Fault::Refuse);
    // Puts the mark straight into the row, giving an open void that the terminal never heard of,
    // which is what the answer "no void on the voucher" describes.
    f.temp.execRaw(
        QStringLiteral("UPDATE terminal_charges SET void_state = 'in_flight' WHERE id = '%1'").arg(other.chargeId));
    list.reload();
    list.settleVoid(other.chargeId, false);
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), other.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("approved"));
    QVERIFY(f.column(QStringLiteral("terminal_charges"), other.chargeId, QStringLiteral("void_state")).isNull());
    // Needed before the real void. Its approval shows that clearing void_state also lifted the
    // hold that refused a second void earlier.
    f.agent.setFault(CardAgentSimulator::Fault::None);
    QVERIFY(await(voidCardCharge(f.deps(), otherVoid)).approved);

    // A charge the journal does not hold, or one whose void cannot be written first, is never voided.
    const AgentResult unknownCharge = await(voidCardCharge(
        f.deps(), { QStringLiteral("sitef"), 300, QStringLiteral("debito"), reference, QStringLiteral("no-such") }));
    QCOMPARE(unknownCharge.outcome, QStringLiteral("bad_request"));
    const CardChargeResult third = f.chargeNow(f.charge(55, QStringLiteral("1000095")));
    // Blocks updates that touch void_state and nothing else, so the failure hits exactly the step
    // before sending. It is created after the charge, whose own journal writes must succeed.
    f.temp.execRaw(QStringLiteral("CREATE TRIGGER no_room BEFORE UPDATE OF void_state ON terminal_charges "
                                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    const AgentResult unjournalled = await(voidCardCharge(
        f.deps(), { QStringLiteral("sitef"), 55, QStringLiteral("debito"), *third.result.reference, third.chargeId }));
    QVERIFY(unjournalled.message.startsWith(QStringLiteral("No se pudo anotar la anulación en el diario de la caja")));
    // Zero requests for this reference: as with a charge, a void that cannot be written down first
    // is not sent.
    QCOMPARE(f.agent.state().voidsAskedFor(*third.result.reference), 0);
}

// The pair to watch is "timeout" against "unknown". The first is an answer from the terminal
// saying it gave up, so the charge failed; the second means no usable answer, so it stays in
// flight.
void TestCardCharges::statusAndCardTypeOfAResult_data()
{
    QTest::addColumn<bool>("approved");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("txType");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("cardType"); // empty: none

    QTest::newRow("approved credit") << true << "approved"
                                     << "CREDITO"
                                     << "approved"
                                     << "credito";
    // Another spelling and case than the row above, yet the same stored value "credito".
    QTest::newRow("approved Credit") << true << "approved"
                                     << "Credit"
                                     << "approved"
                                     << "credito";
    QTest::newRow("approved debit") << true << "approved"
                                    << "DEBITO"
                                    << "approved"
                                    << "debito";
    QTest::newRow("the terminal's own time-out: not charged") << false << "timeout"
                                                              << ""
                                                              << "failed"
                                                              << "";
    QTest::newRow("no usable answer: may be charged") << false << "unknown"
                                                      << ""
                                                      << "in_flight"
                                                      << "";
    QTest::newRow("refused") << false << "rejected"
                             << "PREPAGO"
                             << "failed"
                             << "";
    QTest::newRow("agent not running") << false << "terminal_error"
                                       << ""
                                       << "failed"
                                       << "";
}

// Calls the two conversions on a hand-built result, with no agent or database involved.
void TestCardCharges::statusAndCardTypeOfAResult()
{
    QFETCH(bool, approved);
    QFETCH(QString, outcome);
    QFETCH(QString, txType);
    QFETCH(QString, status);
    QFETCH(QString, cardType);
    AgentResult result;
    result.approved = approved;
    result.outcome = outcome;
    // Leaves the optional unset for an empty column, so those rows test a missing type and not an
    // empty text.
    if (!txType.isEmpty())
        result.txType = txType;
    QCOMPARE(chargeStatusFor(result), status);
    // No type is a normal result; it is turned into an empty string here to match the column.
    QCOMPARE(cardTypeOf(result).value_or(QString()), cardType);
}

// Journal times are UTC and are shown in local time: 13:07:03 becomes 9:07:03 in Caracas, four
// hours behind. A time with no zone mark is read as UTC just like one ending in Z.
void TestCardCharges::journalTimesInTheTillsZone()
{
    const QTimeZone caracas("America/Caracas");
    QCOMPARE(
        journalTimeText(QStringLiteral("2025-03-05 13:07:03"), caracas), QStringLiteral("5/3/2025, 9:07:03 a. m."));
    // 16:30 UTC is 12:30 local, the hour where a 12-hour clock is easily wrong: it must read 12 p.
    // m., not 0.
    QCOMPARE(journalTimeText(QStringLiteral("2025-03-05T16:30:00.000Z"), caracas),
        QStringLiteral("5/3/2025, 12:30:00 p. m."));
    // Text that is not a time comes back unchanged, so a damaged value is still visible to the
    // cashier.
    QCOMPARE(journalTimeText(QStringLiteral("ayer"), caracas), QStringLiteral("ayer"));
    // Dot for thousands, comma for decimals and two decimals always filled in: 1234.5 becomes
    // 1.234,50.
    QCOMPARE(CardChargesList::amountText(1234.5), QStringLiteral("Bs. 1.234,50"));
}

// Starts an application object without a GUI, which gives the awaited calls an event loop and lets
// the tests run without a display. The moc include after it is needed because the Q_OBJECT class
// is defined in a .cpp.
QTEST_GUILESS_MAIN(TestCardCharges)
#include "test_card_charges.moc"
