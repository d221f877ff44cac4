#include "payments/agent_client_requests.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>

using namespace talmir::payments;

namespace {

QDateTime localMoment(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

QByteArray compact(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

} // namespace

class TestAgentRequests : public QObject
{
    Q_OBJECT

private slots:
    void saleBodyKeepsTheAgentsKeyOrder();
    void saleChecks_data();
    void saleChecks();
    void menuBodies();
};

void TestAgentRequests::saleBodyKeepsTheAgentsKeyOrder()
{
    AgentSaleInput credit { 1234.567, "credito", "V-12.345.678", std::nullopt, "1000042", std::nullopt };
    QCOMPARE(agentSaleRequest(credit, localMoment(2025, 3, 5, 9, 7, 3)),
        QByteArray(
            R"({"continuityFlag":0,"transferBuffer":"","sitefFunction":0,"value":1234.57,"saleInvoice":"1000042",)"
            R"("invoiceDate":"250305","invoiceTime":"090703","tarjeta":"3","cedula":"12345678","tipo":"1"})"));

    AgentSaleInput debit { 100.0, "debito", "E 84.000.111", QStringLiteral("ahorro"), "ND \"7\"", std::nullopt };
    QCOMPARE(agentSaleRequest(debit, localMoment(2031, 12, 31, 23, 59, 58)),
        QByteArray(R"({"continuityFlag":0,"transferBuffer":"","sitefFunction":0,"value":100,"saleInvoice":"ND \"7\"",)"
                   R"("invoiceDate":"311231","invoiceTime":"235958","tarjeta":"2","cedula":"84000111","tipo":"2"})"));

    // Cents are rounded half up on the binary value: 1.005 is 1.00499999... and stays 1.
    debit.amountBs = 1.005;
    QVERIFY(agentSaleRequest(debit, localMoment(2025, 1, 1, 0, 0, 0)).contains("\"value\":1,"));
}

void TestAgentRequests::saleChecks_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("cardType");
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("accountType");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<QByteArray>("raw");

    QTest::newRow("accepted") << 10.0 << "debito"
                              << "V12345678"
                              << "especial" << QString() << QByteArray();
    QTest::newRow("card type first") << 0.0 << "prepago"
                                     << ""
                                     << "x"
                                     << "Tipo de tarjeta no soportado por el punto de venta."
                                     << QByteArray(R"({"cardType":"prepago"})");
    QTest::newRow("zero amount") << 0.0 << "credito"
                                 << ""
                                 << ""
                                 << "El monto a cobrar debe ser mayor que cero." << QByteArray(R"({"amountBs":0})");
    QTest::newRow("negative amount") << -5.5 << "credito"
                                     << "V1"
                                     << ""
                                     << "El monto a cobrar debe ser mayor que cero."
                                     << QByteArray(R"({"amountBs":-5.5})");
    QTest::newRow("no amount") << std::nan("") << "credito"
                               << "V1"
                               << ""
                               << "El monto a cobrar debe ser mayor que cero." << QByteArray(R"({"amountBs":null})");
    QTest::newRow("document without digits")
        << 10.0 << "debito"
        << "V-"
        << ""
        << "Falta la cédula del titular de la tarjeta, que el banco necesita para autorizar."
        << QByteArray(R"({"customerDoc":"V-"})");
    QTest::newRow("account type") << 10.0 << "debito"
                                  << "V1"
                                  << "nomina"
                                  << "Tipo de cuenta no soportado por el punto de venta."
                                  << QByteArray(R"({"accountType":"nomina"})");
}

void TestAgentRequests::saleChecks()
{
    QFETCH(double, amount);
    QFETCH(QString, cardType);
    QFETCH(QString, document);
    QFETCH(QString, accountType);
    QFETCH(QString, message);
    QFETCH(QByteArray, raw);

    const AgentSaleInput input { amount, cardType, document,
        accountType.isEmpty() ? std::nullopt : std::optional(accountType), "1", std::nullopt };
    const auto refusal = refuseSale(input);
    QCOMPARE(refusal.has_value(), !message.isEmpty());
    if (!refusal)
        return;
    QVERIFY(!refusal->approved);
    QCOMPARE(refusal->outcome, QStringLiteral("bad_request"));
    QCOMPARE(refusal->message, message);
    QCOMPARE(compact(refusal->raw), raw);
}

void TestAgentRequests::menuBodies()
{
    QCOMPARE(agentCommTestRequest(), QByteArray(R"({"opmenu":"1"})"));
    QCOMPARE(agentReprintRequest(), QByteArray(R"({"opmenu":"2"})"));
    QCOMPARE(agentVoidRequest({ 250.499, "debito", "000321" }),
        QByteArray(R"({"opmenu":"3","tarjeta":"1","doc":"000321","monto":250.5})"));
    QCOMPARE(
        agentVoidRequest({ 80, "credito", "9" }), QByteArray(R"({"opmenu":"3","tarjeta":"2","doc":"9","monto":80})"));
    QCOMPARE(agentCloseRequest(Acquirer::Platco, false), QByteArray(R"({"opmenu":"5","doc":""})"));
    QCOMPARE(agentCloseRequest(Acquirer::Consorcio, true), QByteArray(R"({"opmenu":"6","doc":"FORZADO"})"));
    QCOMPARE(agentReportRequest(Acquirer::Platco), QByteArray(R"({"opmenu":"11","doc":"totales"})"));
    QCOMPARE(agentReportRequest(Acquirer::Consorcio), QByteArray(R"({"opmenu":"12","doc":"totales"})"));
    QVERIFY(refuseVoid({ 80, "prepago", "9" }).has_value());
    QVERIFY(!refuseVoid({ 80, "debito", "9" }).has_value());
}

QTEST_GUILESS_MAIN(TestAgentRequests)
#include "test_agent_requests.moc"
