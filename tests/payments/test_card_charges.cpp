#include "card_terminal_fixture.h"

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

Q_DECLARE_METATYPE(CardAgentSimulator::Fault)

namespace {

const QString kSale = QStringLiteral("/api/ventaTransaccion");
const QString kMenu = QStringLiteral("/api/menuTransaccion");

} // namespace

// Charges and voids against the agent simulator, with the charge journal in a real pos.db.
class TestCardCharges : public QObject
{
    Q_OBJECT

private slots:
    void everyWayTheAgentAnswersEndsInTheJournal_data();
    void everyWayTheAgentAnswersEndsInTheJournal();
    void aChargeAfterAnUnansweredOneWaitsForTheCashier();
    void refusalsBeforeTheTerminal();
    void noJournalRowNoCharge();
    void aJournalUpdateThatFailsIsRetriedThenReported();
    void approvedVoucherThatDoesNotPrint();
    void voidsUseTheCardsRealType();
    void voidsThatDoNotGoThrough();
    void statusAndCardTypeOfAResult_data();
    void statusAndCardTypeOfAResult();
    void journalTimesInTheTillsZone();
};

void TestCardCharges::everyWayTheAgentAnswersEndsInTheJournal_data()
{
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
    QTest::newRow("answered after the time-out, nothing done") << F::Delay << ""
                                                               << "in_flight"
                                                               << "unknown" << 0 << false;
    QTest::newRow("charged, connection dropped") << F::DropAfterCharge << ""
                                                 << "in_flight"
                                                 << "unknown" << 1 << false;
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
    const auto timeouts = late ? AgentTimeouts { 500ms, 500ms } : AgentTimeouts { 20s, 20s };
    CardTerminalFixture f({}, timeouts);
    f.agent.setFault(fault, 2s);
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
    QCOMPARE(f.agent.state().chargesFor(QStringLiteral("1000042")), onTheCard);
    QCOMPARE(f.agentRequests(kSale), fault == CardAgentSimulator::Fault::Refuse ? 0 : 1);
    QVERIFY(!charged.journalProblem);

    // The row keeps the answer: what the agent said, or why nothing came.
    const QByteArray rawText
        = f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("raw_json")).toByteArray();
    QCOMPARE(rawText.isEmpty(), fault == CardAgentSimulator::Fault::JsonNull); // a JSON null keeps no text
    const auto raw = QJsonDocument::fromJson(rawText);
    QCOMPARE(charged.voucherPrinted.has_value(), printed);
    QCOMPARE(f.printed.size(), printed ? 1 : 0);
    if (printed) {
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

void TestCardCharges::aChargeAfterAnUnansweredOneWaitsForTheCashier()
{
    CardTerminalFixture f({}, { 500ms, 500ms });
    f.agent.setFault(CardAgentSimulator::Fault::ChargedButLate, 2s);
    const CardChargeResult first = f.chargeNow(f.charge(80, QStringLiteral("1000043")));
    QCOMPARE(first.result.outcome, QStringLiteral("unknown"));
    f.agent.setFault(CardAgentSimulator::Fault::None);

    // The same sale charged again: held back, the agent is not asked.
    const CardChargeResult again = f.chargeNow(f.charge(80, QStringLiteral("1000043")));
    QVERIFY(!again.result.approved);
    QCOMPARE(again.result.outcome, QStringLiteral("bad_request"));
    QVERIFY(again.result.message.startsWith(QStringLiteral("Un cobro anterior de esta venta (Bs. 80,00) quedó sin "
                                                           "respuesta")));
    QCOMPARE(again.unansweredChargeId, first.chargeId);
    QCOMPARE(f.agentRequests(kSale), 1);
    QCOMPARE(f.agent.state().chargesFor(QStringLiteral("1000043")), 1);
    QVERIFY(f.column(QStringLiteral("terminal_charges"), again.chargeId, QStringLiteral("id")).isNull());

    // Another sale is not held back by it.
    QVERIFY(f.chargeNow(f.charge(10, QStringLiteral("1000044"))).result.approved);

    // Once the cashier has looked at the pinpad and decided, the charge goes.
    auto decided = f.charge(80, QStringLiteral("1000043"));
    decided.chargeAgainOverUnanswered = true;
    QVERIFY(f.chargeNow(decided).result.approved);
    QCOMPARE(f.agent.state().chargesFor(QStringLiteral("1000043")), 2);
}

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
    QVERIFY(!unknown.chargeId.isEmpty());
    QVERIFY(data::listRecentTerminalCharges(f.temp.db(), 10).isEmpty());

    // The provider's own check (no document): the row goes "in_flight", then "failed"; the agent never hears.
    auto undocumented = f.charge(10, QStringLiteral("1000051"));
    undocumented.customerDoc = QStringLiteral("V-");
    const CardChargeResult refused = f.chargeNow(undocumented);
    QCOMPARE(refused.result.outcome, QStringLiteral("bad_request"));
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), refused.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("failed"));
    QCOMPARE(f.agentRequests(kSale), 0);
}

void TestCardCharges::noJournalRowNoCharge()
{
    CardTerminalFixture f;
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

void TestCardCharges::aJournalUpdateThatFailsIsRetriedThenReported()
{
    // The update fails `n` times (FAIL keeps the count's own change), then goes in.
    const auto failingUpdates = [](CardTerminalFixture& f, int n) {
        f.temp.execRaw(QStringLiteral("CREATE TABLE update_faults (n INTEGER); INSERT INTO update_faults VALUES (%1);"
                                      "CREATE TRIGGER busy_journal BEFORE UPDATE ON terminal_charges "
                                      "WHEN (SELECT n FROM update_faults) > 0 BEGIN "
                                      "UPDATE update_faults SET n = n - 1; SELECT RAISE(FAIL, 'database is locked'); "
                                      "END;")
                           .arg(n));
    };
    {
        CardTerminalFixture f;
        failingUpdates(f, 2);
        const CardChargeResult charged = f.chargeNow(f.charge(40, QStringLiteral("1000070")));
        QVERIFY(charged.result.approved);
        QVERIFY(!charged.journalProblem);
        QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
            QStringLiteral("approved"));
    }
    {
        CardTerminalFixture f;
        failingUpdates(f, 100);
        const CardChargeResult charged = f.chargeNow(f.charge(40, QStringLiteral("1000071")));
        // The money moved: the result says so, the voucher prints, and the cashier is told the journal lost it.
        QVERIFY(charged.result.approved);
        QVERIFY(charged.journalProblem);
        QVERIFY(charged.journalProblem->startsWith(
            QStringLiteral("El cobro se aprobó, pero la caja no pudo anotarlo en su diario.")));
        QCOMPARE(f.printed.size(), 1);
        QCOMPARE(f.temp.queryRaw(QStringLiteral("SELECT n FROM update_faults")).toInt(), 97);
        // The row stays "in_flight": it is listed among the unbacked charges.
        QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
            QStringLiteral("in_flight"));
        QCOMPARE(data::listUnresolvedTerminalCharges(f.temp.db()).size(), 1);
    }
}

void TestCardCharges::approvedVoucherThatDoesNotPrint()
{
    CardTerminalFixture f;
    f.printerFailure = QStringLiteral("La impresora no responde.");
    const CardChargeResult charged = f.chargeNow(f.charge(12, QStringLiteral("1000080")));
    QVERIFY(charged.result.approved);
    QCOMPARE(charged.voucherPrinted, (PrintOutcome { false, QStringLiteral("La impresora no responde.") }));
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("approved"));
}

void TestCardCharges::voidsUseTheCardsRealType()
{
    // The cashier chose debit; the customer's card is a credit card.
    sim::CardAgentState::Settings settings;
    settings.cardIsCredit = true;
    CardTerminalFixture f(settings);
    const CardChargeResult charged = f.chargeNow(f.charge(300, QStringLiteral("1000090"), QStringLiteral("debito")));
    QVERIFY(charged.result.approved);
    QCOMPARE(cardTypeOf(charged.result), QStringLiteral("credito"));
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("card_type")).toString(),
        QStringLiteral("debito"));
    f.printed.clear();

    CardVoidInput input { QStringLiteral("sitef"), 300, QStringLiteral("debito"), *charged.result.reference,
        charged.chargeId, true };
    const AgentResult voided = await(voidCardCharge(f.deps(), input));
    QVERIFY2(voided.approved, qPrintable(voided.message));
    const auto body = QJsonDocument::fromJson(f.agent.http().requests("POST", kMenu).last().request.body).object();
    QCOMPARE(body.value(QStringLiteral("tarjeta")).toString(), QStringLiteral("2")); // credit, in a void
    QCOMPARE(f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("status")).toString(),
        QStringLiteral("voided"));
    QCOMPARE(
        f.column(QStringLiteral("terminal_charges"), charged.chargeId, QStringLiteral("awaiting_return")).toInt(), 1);
    QCOMPARE(f.printed.size(), 1);
    QCOMPARE(f.printed.first().title, QStringLiteral("ANULACION"));
}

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
    if (!txType.isEmpty())
        result.txType = txType;
    QCOMPARE(chargeStatusFor(result), status);
    QCOMPARE(cardTypeOf(result).value_or(QString()), cardType);
}

void TestCardCharges::journalTimesInTheTillsZone()
{
    const QTimeZone caracas("America/Caracas");
    QCOMPARE(
        journalTimeText(QStringLiteral("2025-03-05 13:07:03"), caracas), QStringLiteral("5/3/2025, 9:07:03 a. m."));
    QCOMPARE(journalTimeText(QStringLiteral("2025-03-05T16:30:00.000Z"), caracas),
        QStringLiteral("5/3/2025, 12:30:00 p. m."));
    QCOMPARE(journalTimeText(QStringLiteral("ayer"), caracas), QStringLiteral("ayer"));
    QCOMPARE(CardChargesList::amountText(1234.5), QStringLiteral("Bs. 1.234,50"));
}

QTEST_GUILESS_MAIN(TestCardCharges)
#include "test_card_charges.moc"
