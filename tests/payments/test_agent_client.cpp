#include "core_await.h"
#include "payments/agent_client.h"
#include "platform/agent_http_client.h"
#include "platform/clock.h"
#include "sim/card_agent/card_agent_simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;
using namespace talmir::payments;
using talmir::AgentHttpClient;
using talmir::sim::CardAgentSimulator;
using talmir::test::await;

namespace {

const QDateTime kSaleMoment(QDate(2025, 3, 5), QTime(9, 7, 3), Qt::LocalTime);

AgentSaleInput charge(double amountBs, const QString& cardType = QStringLiteral("credito"))
{
    return { amountBs, cardType, QStringLiteral("V-12.345.678"), std::nullopt, QStringLiteral("1000042"), kSaleMoment };
}

QByteArray compact(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

} // namespace

// The client against the agent simulator on a loopback port, through the till's own agent HTTP client.
class TestAgentClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void approvedChargeGoesOutAsTheAgentExpects();
    void refusalsAreClassified_data();
    void refusalsAreClassified();
    void refusalOnTheVoucherNeverApproves_data();
    void refusalOnTheVoucherNeverApproves();
    void refusedChargeNeverReachesTheAgent();
    void voidsOnlyWithinTheOpenBatch();
    void reportsAndClosesCarryTheTotals();
    void closesThatDoNotGoThrough();
    void reprintsTheLastVoucher();
    void communicationTest();
    void agentThatDoesNotAnswerProperly_data();
    void agentThatDoesNotAnswerProperly();
    void registryFindsProvidersByKey();

private:
    SitefAgentClient& client(AgentTimeouts timeouts = { 5s, 5s });

    std::unique_ptr<CardAgentSimulator> m_agent;
    std::unique_ptr<AgentHttpClient> m_http;
    std::unique_ptr<SitefAgentClient> m_client;
    talmir::ManualClock m_clock;
};

void TestAgentClient::init()
{
    m_client.reset();
    m_agent = std::make_unique<CardAgentSimulator>();
    QVERIFY(m_agent->listen());
    m_agent->setClock([] { return kSaleMoment; });
    m_http = std::make_unique<AgentHttpClient>(m_agent->port());
}

SitefAgentClient& TestAgentClient::client(AgentTimeouts timeouts)
{
    m_client = std::make_unique<SitefAgentClient>(*m_http, m_clock, timeouts);
    return *m_client;
}

void TestAgentClient::approvedChargeGoesOutAsTheAgentExpects()
{
    const AgentResult result = await(client().sale(charge(1234.567)));

    const auto requests = m_agent->http().requests("POST", "/api/ventaTransaccion");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().request.body, agentSaleRequest(charge(1234.567), kSaleMoment));
    QCOMPARE(requests.first().request.header("Content-Type"), QByteArray("application/json"));

    QVERIFY(result.approved);
    QCOMPARE(result.outcome, QStringLiteral("approved"));
    QCOMPARE(result.message, QStringLiteral("Cobro aprobado."));
    QCOMPARE(result.reference, QStringLiteral("000101"));
    QCOMPARE(result.cardLast4, QStringLiteral("1111"));
    QCOMPARE(result.cardBrand, QStringLiteral("VISA"));
    QCOMPARE(result.batch, QStringLiteral("000015"));
    QCOMPARE(result.txType, QStringLiteral("CREDITO"));
    QVERIFY(result.authCode.has_value());
    QVERIFY(result.voucher->contains(QStringLiteral("MONTO Bs 1.234,57")));
    QVERIFY(result.voucher->contains(QStringLiteral("MONTO CANCELADO"))); // and still approved
    QVERIFY(!compact(result.raw).contains("4111111111111111"));
    QCOMPARE(m_agent->state().openBatch("platco").charges.size(), 1);
}

void TestAgentClient::refusalsAreClassified_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("message");

    QTest::newRow("fondos") << "fondos"
                            << "rejected"
                            << "Fondos insuficientes en la cuenta del cliente.";
    QTest::newRow("clave") << "clave"
                           << "rejected"
                           << "Clave incorrecta. Pida al cliente que la introduzca de nuevo.";
    QTest::newRow("vencida") << "vencida"
                             << "rejected"
                             << "La tarjeta está vencida.";
    QTest::newRow("titular") << "titular"
                             << "rejected"
                             << "El banco no reconoció los datos del titular. Verifique el tipo de cuenta y que la "
                                "cédula sea la del titular de la tarjeta.";
    QTest::newRow("negada") << "negada"
                            << "rejected"
                            << "El banco negó la operación (TRANSACCION NEGADA 999). El cliente puede intentar con "
                               "otra tarjeta o consultar con su banco.";
    QTest::newRow("anulada") << "anulada"
                             << "cancelled"
                             << "El cliente canceló la operación desde el pinpad. No se cobró nada.";
    QTest::newRow("tiempo") << "tiempo"
                            << "timeout"
                            << "La operación no se completó a tiempo y NO se cobró. Verifique que el cliente pase la "
                               "tarjeta y responda las pantallas del punto de venta, e intente de nuevo.";
    QTest::newRow("conexion")
        << "conexion"
        << "terminal_error"
        << "El punto de venta no llega a SiTef. Revise el internet del local y que no haya una VPN activa.";
    QTest::newRow("pinpad")
        << "pinpad"
        << "terminal_error"
        << "El pinpad no responde. Revise que esté conectado. Si lo está, soporte técnico revisa el puerto donde SiTef "
           "lo busca con Ctrl+Alt+I → «Pinpad del punto de venta» → «Detectar el puerto del pinpad».";
    QTest::newRow("fallida") << "fallida"
                             << "rejected"
                             << "El procesador del banco falló al autorizar. No se cobró: intente de nuevo, y si "
                                "vuelve a fallar use otro punto de venta.";
    QTest::newRow("cedula") << "cedula"
                            << "bad_request"
                            << "La cédula del cliente no es válida para el punto de venta.";
    QTest::newRow("campos") << "campos"
                            << "bad_request"
                            << "El punto de venta rechazó el cobro por datos incompletos.";
    QTest::newRow("cuenta") << "cuenta"
                            << "bad_request"
                            << "El tipo de cuenta enviado no es válido.";
    QTest::newRow("monto") << "monto"
                           << "bad_request"
                           << "El monto enviado al punto de venta no es válido.";
    QTest::newRow("monto-banco")
        << "monto-banco"
        << "rejected"
        << "El banco no autorizó el monto. Puede estar por debajo del mínimo que acepta la terminal.";
}

void TestAgentClient::refusalsAreClassified()
{
    QFETCH(QString, refusal);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    m_agent->state().queueRefusal(*talmir::sim::refusalFromKey(refusal));

    const AgentResult result = await(client().sale(charge(10)));
    QVERIFY(!result.approved);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    QCOMPARE(result.reference, std::nullopt);
    QVERIFY(m_agent->state().openBatch("platco").charges.isEmpty());
}

void TestAgentClient::refusalOnTheVoucherNeverApproves_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("message");

    const auto reply = [](const char* result, const char* voucher) {
        QJsonObject object { { "codigo", "0" }, { "NrOperac", "000777" } };
        if (*result)
            object.insert("resultado", result);
        object.insert("ticket", voucher);
        return object;
    };
    const QString denied = QStringLiteral("El banco negó la operación (%1). El cliente puede intentar con otra tarjeta "
                                          "o consultar con su banco.");
    // An approval that the voucher takes back may or may not be on the card: unknown until the voucher is read.
    const QString both = QStringLiteral("El punto de venta respondió a la vez que sí y que no (%1). Reimprima el "
                                        "último comprobante del equipo para saber si se cobró ANTES de intentar de "
                                        "nuevo.");
    QTest::newRow("denied on the voucher")
        << reply("APROBADA", "VISA CREDITO\nTRANSACCION DENEGADA\nMONTO Bs 10,00") << false << "unknown"
        << both.arg("APROBADA · VISA CREDITO TRANSACCION DENEGADA MONTO Bs 10,00");
    QTest::newRow("refused on the voucher") << reply("", "OPERACION AUTORIZADA\nRECHAZADA POR EL EMISOR") << false
                                            << "unknown" << both.arg("OPERACION AUTORIZADA RECHAZADA POR EL EMISOR");
    QTest::newRow("not authorised in the text") << reply("TRANSACCION NO AUTORIZADA", "VISA CREDITO") << false
                                                << "rejected" << denied.arg("TRANSACCION NO AUTORIZADA");
    QTest::newRow("not authorised on the voucher")
        << reply("", "TRANSACCION NO AUTORIZADA") << false << "rejected" << denied.arg("TRANSACCION NO AUTORIZADA");
    QTest::newRow("error on the voucher")
        << reply("APROBADA", "ERROR PINPAD") << false << "unknown" << both.arg("APROBADA · ERROR PINPAD");
    QTest::newRow("cancelled in the text") << reply("APROBADA CANCELADA", "MONTO Bs 10,00") << false << "unknown"
                                           << "El punto de venta respondió: APROBADA CANCELADA";
    // Venezuelan vouchers say "CANCELADO" for paid.
    QTest::newRow("CANCELADO on the voucher") << reply("APROBADA", "MONTO CANCELADO Bs 10,00") << true << "approved"
                                              << "Cobro aprobado.";
}

void TestAgentClient::refusalOnTheVoucherNeverApproves()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, approved);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    m_agent->http().injectFault("POST", "/api/ventaTransaccion", talmir::sim::Fault::withStatus(200, reply));

    const AgentResult result = await(client().sale(charge(10)));
    QCOMPARE(result.approved, approved);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
}

void TestAgentClient::refusedChargeNeverReachesTheAgent()
{
    AgentSaleInput input = charge(10);
    input.customerDoc = QStringLiteral("V-");
    const AgentResult result = await(client().sale(input));
    QCOMPARE(result.outcome, QStringLiteral("bad_request"));
    QCOMPARE(result.message,
        QStringLiteral("Falta la cédula del titular de la tarjeta, que el banco necesita para autorizar."));
    QVERIFY(m_agent->http().journal().isEmpty());
}

void TestAgentClient::voidsOnlyWithinTheOpenBatch()
{
    SitefAgentClient& agent = client();
    const AgentResult first = await(agent.sale(charge(250.5, "debito")));
    const AgentResult second = await(agent.sale(charge(80, "credito")));
    QVERIFY(first.approved && second.approved);

    const AgentResult voided = await(agent.voidSale({ 250.5, "debito", *first.reference }));
    QVERIFY(voided.approved);
    QVERIFY(voided.voucher->contains(QStringLiteral("ANULACION")));
    QCOMPARE(m_agent->http().requests("POST", "/api/menuTransaccion").first().request.body,
        QByteArray(R"({"opmenu":"3","tarjeta":"1","doc":"000101","monto":250.5})"));

    const QString notInBatch = QStringLiteral("No se encontró esa transacción en el lote abierto. Si el lote ya se "
                                              "cerró, la devolución del dinero se gestiona con el banco, no anulando.");
    const AgentResult again = await(agent.voidSale({ 250.5, "debito", *first.reference }));
    QCOMPARE(again.outcome, QStringLiteral("rejected"));
    QCOMPARE(again.message, notInBatch);

    QVERIFY(await(agent.closeBatch(Acquirer::Platco)).approved);
    const AgentResult afterClose = await(agent.voidSale({ 80, "credito", *second.reference }));
    QCOMPARE(afterClose.outcome, QStringLiteral("rejected"));
    QCOMPARE(afterClose.message, notInBatch);
}

void TestAgentClient::reportsAndClosesCarryTheTotals()
{
    SitefAgentClient& agent = client();
    await(agent.sale(charge(1234.56, "credito")));
    await(agent.sale(charge(500, "debito")));
    const AgentResult voided = await(agent.sale(charge(100, "debito")));
    QVERIFY(await(agent.voidSale({ 100, "debito", *voided.reference })).approved);

    const AgentResult report = await(agent.batchReport(Acquirer::Platco));
    QVERIFY(report.approved);
    QCOMPARE(report.message, QStringLiteral("Reporte del lote (Platco)."));
    // The counts take the void in, the amounts are net of it.
    const BatchTotals expected { "00012345", "000015", 1234.56, 500.0, 1734.56, 1, 2,
        report.batchTotals->verifierCode };
    QCOMPARE(*report.batchTotals, expected);
    QVERIFY(report.batchTotals->verifierCode.has_value());

    const AgentResult consorcio = await(agent.batchReport(Acquirer::Consorcio));
    QVERIFY(!consorcio.approved);
    QCOMPARE(consorcio.outcome, QStringLiteral("terminal_error"));
    QCOMPARE(consorcio.message,
        QStringLiteral("Esta terminal no está afiliada a esa red, así que por ahí no hay nada que procesar."));

    const AgentResult close = await(agent.closeBatch(Acquirer::Platco));
    QVERIFY(close.approved);
    QCOMPARE(*close.batchTotals, expected);

    const AgentResult next = await(agent.batchReport(Acquirer::Platco));
    QVERIFY(next.approved);
    QCOMPARE(next.batchTotals->batch, QStringLiteral("000016"));
    QCOMPARE(next.batchTotals->totalBs, 0.0);
}

void TestAgentClient::closesThatDoNotGoThrough()
{
    SitefAgentClient& agent = client();
    const AgentResult empty = await(agent.closeBatch(Acquirer::Platco));
    QCOMPARE(empty.outcome, QStringLiteral("rejected"));
    QCOMPARE(empty.message, QStringLiteral("No hay transacciones en el lote."));

    await(agent.sale(charge(10)));
    m_agent->state().setCloseFails(true);
    const AgentResult failed = await(agent.closeBatch(Acquirer::Platco));
    QCOMPARE(failed.outcome, QStringLiteral("terminal_error"));
    QCOMPARE(failed.message,
        QStringLiteral("El equipo no pudo completar el cierre con el adquirente. Revise la conexión y reintente; si "
                       "vuelve a fallar, use el cierre forzado."));

    const AgentResult forced = await(agent.closeBatch(Acquirer::Platco, true));
    QVERIFY(forced.approved);
    QVERIFY(m_agent->http().journal().last().request.body.contains("\"doc\":\"FORZADO\""));
}

void TestAgentClient::reprintsTheLastVoucher()
{
    SitefAgentClient& agent = client();
    const AgentResult nothing = await(agent.reprint());
    QVERIFY(!nothing.approved);
    QCOMPARE(nothing.message, QStringLiteral("No hay ningún comprobante para reimprimir."));

    const AgentResult sale = await(agent.sale(charge(42)));
    const AgentResult again = await(agent.reprint());
    QVERIFY(again.approved);
    QCOMPARE(again.message, QStringLiteral("Comprobante reimpreso."));
    QCOMPARE(again.voucher, sale.voucher);
}

void TestAgentClient::communicationTest()
{
    SitefAgentClient& agent = client();
    const TerminalCheckResult up = await(agent.checkTerminal());
    QVERIFY(up.connected);
    QCOMPARE(up.message, QStringLiteral("SiTef activo: el servicio responde."));
    QVERIFY(await(agent.isEnabled()));

    m_agent->state().setPinpadConnected(false);
    const TerminalCheckResult unplugged = await(agent.checkTerminal());
    QVERIFY(!unplugged.connected);
    QCOMPARE(unplugged.message, QStringLiteral("El punto de venta respondió: PINPAD NO CONECTADO"));

    // "INACTIVO" holds the letters of "ACTIVO" but says the opposite.
    m_agent->http().injectFault("POST", "/api/menuTransaccion",
        talmir::sim::Fault::withStatus(200, QJsonObject { { "descripcion", "  SiTef  inactivo " } }));
    const TerminalCheckResult inactive = await(agent.checkTerminal());
    QVERIFY(!inactive.connected);
    QCOMPARE(inactive.message, QStringLiteral("El punto de venta respondió: SiTef inactivo"));
    m_agent->http().clearFaults();

    m_agent->setFault(CardAgentSimulator::Fault::Refuse);
    const TerminalCheckResult down = await(agent.checkTerminal());
    QVERIFY(!down.connected);
    QCOMPARE(down.message,
        QStringLiteral("No responde el servicio de SiTef en este equipo: revise que esté instalado y en marcha."));
    QVERIFY(!await(agent.isEnabled()));
}

void TestAgentClient::agentThatDoesNotAnswerProperly_data()
{
    QTest::addColumn<CardAgentSimulator::Fault>("fault");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("raw"); // empty: not compared
    QTest::addColumn<bool>("enabled");

    const QString nothingSaid = QStringLiteral("El punto de venta no informó el resultado del cobro.");
    QTest::newRow("no answer in time") << CardAgentSimulator::Fault::Delay << "unknown"
                                       << "El punto de venta no respondió a tiempo (cobro). Verifique en el pinpad si "
                                          "la operación se procesó ANTES de intentar de nuevo."
                                       << QByteArray() << false;
    QTest::newRow("nothing listens")
        << CardAgentSimulator::Fault::Refuse << "terminal_error"
        << "No se pudo contactar el punto de venta (cobro). Revise que la API Merchant esté corriendo." << QByteArray()
        << false;
    QTest::newRow("not JSON")
        << CardAgentSimulator::Fault::NonJson << "unknown" << nothingSaid
        << QByteArray(R"({"_httpStatus":200,"_nonJson":"<html><body>Merchant API: error interno</body></html>"})")
        << true;
    QTest::newRow("JSON null") << CardAgentSimulator::Fault::JsonNull << "unknown" << nothingSaid << QByteArray("null")
                               << true;
    QTest::newRow("HTTP 500 with a body") << CardAgentSimulator::Fault::ServerError << "unknown"
                                          << "El punto de venta respondió: Internal Server Error"
                                          << QByteArray(R"({"message":"Internal Server Error"})") << true;
}

void TestAgentClient::agentThatDoesNotAnswerProperly()
{
    QFETCH(CardAgentSimulator::Fault, fault);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    QFETCH(QByteArray, raw);
    QFETCH(bool, enabled);
    m_agent->setFault(fault, 3s);
    // Short waits only where the agent is meant to be too late; an answer that comes gets the usual ones.
    SitefAgentClient& agent = fault == CardAgentSimulator::Fault::Delay ? client({ 400ms, 400ms }) : client();

    const AgentResult result = await(agent.sale(charge(10)));
    QVERIFY(!result.approved);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    if (!raw.isEmpty())
        QCOMPARE(compact(result.raw), raw);
    QCOMPARE(await(agent.isEnabled()), enabled);
}

void TestAgentClient::registryFindsProvidersByKey()
{
    CardTerminalRegistry registry;
    registry.add(std::make_unique<SitefAgentClient>(*m_http, m_clock));
    QVERIFY(registry.find(QStringLiteral(" SiTef ")));
    QCOMPARE(registry.find(QStringLiteral("sitef"))->label(), QStringLiteral("SITEF (Fiserv)"));
    QCOMPARE(registry.find(QStringLiteral("megasoft")), nullptr);
    QCOMPARE(registry.find(QStringLiteral("  ")), nullptr);
}

QTEST_GUILESS_MAIN(TestAgentClient)
#include "test_agent_client.moc"
