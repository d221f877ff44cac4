#include "payments/agent_result.h"
#include "payments/agent_result_masking.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace talmir::payments;

namespace {

const QString kSaleDefault = QStringLiteral("El punto de venta no informó el resultado del cobro.");

AgentResult read(const QByteArray& body, int status = 200)
{
    return toResult(AgentReply::fromBody(status, body), kSaleDefault);
}

QByteArray compact(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

const char kReportVoucher[] = "      REPORTE DE LOTE\n"
                              "Terminal   Lote   S/N POS\r\n"
                              "  00012345   000015   SN7788\n"
                              "Total TDC Bs 1.234,56\n"
                              "Total TDD Bs     500,00\n"
                              "Total TDC+TDD Bs 1.734,56\n"
                              "003 TOTAL CREDITO Bs 1.234,56\n"
                              "012 TOTAL DEBITO Bs 500,00\n"
                              "CODIGO VERIFICADOR: A1B2C3 \n";

} // namespace

class TestAgentResult : public QObject
{
    Q_OBJECT

private slots:
    void repliesMapToResults_data();
    void repliesMapToResults();
    void repliesThatSayNothing_data();
    void repliesThatSayNothing();
    void firstCandidateKeyInTheRepliesOrderWins();
    void fieldsOfAnApprovedCharge();
    void classification_data();
    void classification();
    void cleanDetailFoldsBlanksAndDropsTheCode();
    void informationalReports();
    void stampIsLocalTime();
    void batchTotals();
    void agentAmounts_data();
    void agentAmounts();
    void transportFailures();
    void cardNumbersAreNeverKept();
};

void TestAgentResult::repliesMapToResults_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reference"); // null: none
    QTest::addColumn<QString>("last4");
    QTest::addColumn<QString>("brand");

    const QString approved = QStringLiteral("Cobro aprobado.");
    QTest::newRow("approved") << QByteArray(
        R"({"Codigo":"0","Resultado":"APROBADA","NrOperac":"123456","NumeroTarjeta":"4111 1111 1111 1111","TipoTarjeta":"Tarjeta: VISA"})")
                              << true << "approved" << approved << "123456"
                              << "1111"
                              << "VISA";
    QTest::newRow("numbers as numbers") << QByteArray(
        R"({"codigo":0,"resultado":"Transacción Aprobada","nroperac":9007199254740993,"pan":"************4242","marca":"MAESTRO"})")
                                        << true << "approved" << approved << "9007199254740993"
                                        << "4242"
                                        << "MAESTRO";
    QTest::newRow("approval in the voucher only")
        << QByteArray(R"({"codigo":"00","ticket":"TRANSACCION AUTORIZADA\nAUT 778899","doc":"555"})") << true
        << "approved" << approved << "555" << QString() << QString();
    // Venezuelan vouchers print CANCELADO for paid: no reason to call the charge failed.
    QTest::newRow("CANCELADO in the voucher")
        << QByteArray(R"({"codigo":"0","resultado":"APROBADA","ticket":"MONTO CANCELADO Bs 100,00","NrOperac":"77"})")
        << true << "approved" << approved << "77" << QString() << QString();
    QTest::newRow("refusal word in the agent's text")
        << QByteArray(R"({"codigo":"0","resultado":"APROBADA CON ERROR DE IMPRESION"})") << false << "unknown"
        << "El punto de venta respondió: APROBADA CON ERROR DE IMPRESION" << QString() << QString() << QString();
    QTest::newRow("approved words, code 05")
        << QByteArray(R"({"codigo":"05","resultado":"05 TRANSACCION APROBADA"})") << false << "unknown"
        << "El punto de venta respondió: TRANSACCION APROBADA" << QString() << QString() << QString();
    QTest::newRow("code that is not a number")
        << QByteArray(R"({"codigo":"A1","resultado":"APROBADA"})") << false << "unknown"
        << "El punto de venta respondió: APROBADA" << QString() << QString() << QString();
    QTest::newRow("insufficient funds") << QByteArray(
        R"({"codigo":"51","resultado":"TRANSACCION NEGADA 116","NrOperac":"1"})")
                                        << false << "rejected"
                                        << "Fondos insuficientes en la cuenta del cliente."
                                        << "1" << QString() << QString();
    QTest::newRow("other denial") << QByteArray(R"({"codigo":"99","resultado":"Negada 999"})") << false << "rejected"
                                  << "El banco negó la operación (Negada 999). El cliente puede intentar con otra "
                                     "tarjeta o consultar con su banco."
                                  << QString() << QString() << QString();
    QTest::newRow("invalid amount code") << QByteArray(R"({"codigo":"5173999","resultado":"MONTO NO AUTORIZADO"})")
                                         << false << "bad_request"
                                         << "El monto enviado al punto de venta no es válido." << QString() << QString()
                                         << QString();
    QTest::newRow("amount refused by the bank")
        << QByteArray(R"({"codigo":"13","resultado":"MONTO NO AUTORIZADO"})") << false << "rejected"
        << "El banco no autorizó el monto. Puede estar por debajo del mínimo que acepta la terminal." << QString()
        << QString() << QString();
    QTest::newRow("customer cancelled") << QByteArray(R"({"codigo":"-2","descripcion":"OPERACIÓN ANULADA"})") << false
                                        << "cancelled"
                                        << "El cliente canceló la operación desde el pinpad. No se cobró nada."
                                        << QString() << QString() << QString();
    QTest::newRow("terminal timed out")
        << QByteArray(R"({"codigo":"-5","mensaje":"Tiempo excedido"})") << false << "timeout"
        << "La operación no se completó a tiempo y NO se cobró. Verifique que el cliente pase la tarjeta y responda "
           "las pantallas del punto de venta, e intente de nuevo."
        << QString() << QString() << QString();
    QTest::newRow("error status with a JSON body")
        << QByteArray(R"({"message":"Error PinPad: no conectado"})") << false << "terminal_error"
        << "El pinpad no responde. Revise que esté conectado. Si lo está, soporte técnico revisa el puerto donde SiTef "
           "lo busca con Ctrl+Alt+I → «Pinpad del punto de venta» → «Detectar el puerto del pinpad»."
        << QString() << QString() << QString();
}

void TestAgentResult::repliesMapToResults()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, approved);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    QFETCH(QString, reference);
    QFETCH(QString, last4);
    QFETCH(QString, brand);
    const auto optional = [](const QString& text) { return text.isNull() ? std::nullopt : std::optional(text); };

    const AgentResult result = read(reply, 500);
    QCOMPARE(result.approved, approved);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    QCOMPARE(result.reference, optional(reference));
    QCOMPARE(result.cardLast4, optional(last4));
    QCOMPARE(result.cardBrand, optional(brand));
}

void TestAgentResult::repliesThatSayNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("raw");

    QTest::newRow("JSON null") << QByteArray("null") << QByteArray("null");
    QTest::newRow("a number") << QByteArray(" 42 ") << QByteArray("42");
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("empty texts") << QByteArray(R"({"resultado":"","ticket":" "})")
                                 << QByteArray(R"({"resultado":"","ticket":" "})");
    QTest::newRow("not JSON") << QByteArray("<html>Internal Server Error</html>")
                              << QByteArray(R"({"_httpStatus":500,"_nonJson":"<html>Internal Server Error</html>"})");
    QTest::newRow("empty body") << QByteArray() << QByteArray(R"({"_httpStatus":500,"_nonJson":""})");
    QTest::newRow("two values") << QByteArray("1,2") << QByteArray(R"({"_httpStatus":500,"_nonJson":"1,2"})");
}

void TestAgentResult::repliesThatSayNothing()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, raw);
    const AgentResult result = read(body, 500);
    QVERIFY(!result.approved);
    QCOMPARE(result.outcome, QStringLiteral("unknown"));
    QCOMPARE(result.message, kSaleDefault);
    QCOMPARE(compact(result.raw), raw);
}

void TestAgentResult::firstCandidateKeyInTheRepliesOrderWins()
{
    QCOMPARE(read(R"({"Referencia":"111","NrOperac":"222"})").reference, QStringLiteral("111"));
    QCOMPARE(read(R"({"NrOperac":"222","Referencia":"111"})").reference, QStringLiteral("222"));
    // A later key of the same lower-case name gives its value and keeps the earlier place.
    QCOMPARE(read(R"({"Lote":"1","NumeroLote":"7","LOTE":"2"})").batch, QStringLiteral("2"));
    QCOMPARE(read(R"({"lote":"","NumeroLote":"7"})").batch, QStringLiteral("7"));
}

void TestAgentResult::fieldsOfAnApprovedCharge()
{
    const AgentResult result = read(R"({"codigo":"0","resultado":"  TRANSACCION   APROBADA ","NrOperac":"000321",
        "NrAutor":"A55","Lote":"15","Instrumento":"TARJETA","BancoTarjeta":"BANESCO","BancoCodigoTarjeta":"0134",
        "BancoAdquiriente":"MERCANTIL","BancoCodeAdquiriente":"0105","TipoTrx":"CREDITO","ticket":"COMPROBANTE"})");
    QVERIFY(result.approved);
    QCOMPARE(result.detail, QStringLiteral("TRANSACCION APROBADA"));
    QCOMPARE(result.code, QStringLiteral("0"));
    QCOMPARE(result.authCode, QStringLiteral("A55"));
    QCOMPARE(result.batch, QStringLiteral("15"));
    QCOMPARE(result.instrument, QStringLiteral("TARJETA"));
    QCOMPARE(result.cardBank, QStringLiteral("BANESCO"));
    QCOMPARE(result.cardBankCode, QStringLiteral("0134"));
    QCOMPARE(result.acquirerBank, QStringLiteral("MERCANTIL"));
    QCOMPARE(result.acquirerBankCode, QStringLiteral("0105"));
    QCOMPARE(result.txType, QStringLiteral("CREDITO"));
    QCOMPARE(result.voucher, QStringLiteral("COMPROBANTE"));
    QCOMPARE(result.batchTotals, std::nullopt);
}

void TestAgentResult::classification_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << ""
                           << ""
                           << "unknown"
                           << "El punto de venta no informó el resultado.";
    QTest::newRow("accents, case and blanks") << "CLAVE   Inválida"
                                              << "55"
                                              << "rejected"
                                              << "Clave incorrecta. Pida al cliente que la introduzca de nuevo.";
    QTest::newRow("first row wins")
        << "tiempo excedido en pinpad"
        << ""
        << "timeout"
        << "La operación no se completó a tiempo y NO se cobró. Verifique que el cliente pase la tarjeta y responda "
           "las pantallas del punto de venta, e intente de nuevo.";
    QTest::newRow("holder data") << "NEGADA 190"
                                 << ""
                                 << "rejected"
                                 << "El banco no reconoció los datos del titular. Verifique el tipo de cuenta y que la "
                                    "cédula sea la del titular de la tarjeta.";
    QTest::newRow("not on the network")
        << "Terminal no Registrado"
        << ""
        << "terminal_error"
        << "Esta terminal no está afiliada a esa red, así que por ahí no hay nada que procesar.";
    QTest::newRow("void outside the batch") << "DOCUMENTO INCORRECTO"
                                            << "12"
                                            << "rejected"
                                            << "No se encontró esa transacción en el lote abierto. Si el lote ya se "
                                               "cerró, la devolución del dinero se gestiona con el banco, no anulando.";
    QTest::newRow("empty batch") << "LOTE VACÍO"
                                 << ""
                                 << "rejected"
                                 << "No hay transacciones en el lote.";
    QTest::newRow("close failed") << "ERROR CIERRE DE LOTE"
                                  << ""
                                  << "terminal_error"
                                  << "El equipo no pudo completar el cierre con el adquirente. Revise la conexión y "
                                     "reintente; si vuelve a fallar, use el cierre forzado.";
    QTest::newRow("bad document") << "Cédula inválida"
                                  << ""
                                  << "bad_request"
                                  << "La cédula del cliente no es válida para el punto de venta.";
    QTest::newRow("denial of any kind") << "Rechazada por el emisor"
                                        << ""
                                        << "rejected"
                                        << "El banco negó la operación (Rechazada por el emisor). El cliente puede "
                                           "intentar con otra tarjeta o consultar con su banco.";
    QTest::newRow("denial shortened") << "DENEGADA " + QString(100, 'x') << ""
                                      << "rejected"
                                      << "El banco negó la operación (DENEGADA " + QString(71, 'x')
            + "…). El cliente puede intentar con otra tarjeta o consultar con su banco.";
    QTest::newRow("anything else, shortened") << QString(150, 'a') + "          " + QString(20, 'b') << ""
                                              << "unknown"
                                              << "El punto de venta respondió: " + QString(150, 'a') + "…";
}

void TestAgentResult::classification()
{
    QFETCH(QString, detail);
    QFETCH(QString, code);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    const auto optional = [](const QString& text) { return text.isEmpty() ? std::nullopt : std::optional(text); };
    QCOMPARE(classify(optional(detail), optional(code)), (AgentClassification { outcome, message }));
}

void TestAgentResult::cleanDetailFoldsBlanksAndDropsTheCode()
{
    QCOMPARE(
        cleanDetail(QStringLiteral(" \t05\n  NEGADA\u00a0 116 "), QStringLiteral("05")), QStringLiteral("NEGADA 116"));
    QCOMPARE(cleanDetail(QStringLiteral("05"), QStringLiteral("05")), QStringLiteral("05"));
    QCOMPARE(cleanDetail(QStringLiteral("051 X"), QStringLiteral("05")), QStringLiteral("051 X"));
    QCOMPARE(cleanDetail(QStringLiteral("a.b X"), QStringLiteral("a.b")), QStringLiteral("X"));
    QCOMPARE(cleanDetail(QStringLiteral(" \n "), std::nullopt), std::nullopt);
    QCOMPARE(cleanDetail(std::nullopt, QStringLiteral("0")), std::nullopt);
}

void TestAgentResult::informationalReports()
{
    const QString text = QStringLiteral("Reporte del lote (Platco).");
    const AgentResult report
        = informational(toResult(AgentReply::fromBody(200, compact(QJsonObject { { "ticket", kReportVoucher } })),
                            QStringLiteral("El punto de venta no informó el reporte del lote.")),
            text);
    QVERIFY(report.approved);
    QCOMPARE(report.outcome, QStringLiteral("approved"));
    QCOMPARE(report.message, text);
    QCOMPARE(report.batchTotals->batch, QStringLiteral("000015"));

    const AgentResult empty = informational(read(R"({"resultado":"LOTE VACIO","ticket":"SIN MOVIMIENTOS"})"), text);
    QVERIFY(!empty.approved);
    QCOMPARE(empty.message, QStringLiteral("No hay transacciones en el lote."));

    QVERIFY(!informational(read(R"({"codigo":"7","ticket":"REPORTE"})"), text).approved);
    QVERIFY(!informational(read(R"({"resultado":"NO HAY COMPROBANTE"})"), text).approved);
    const AgentResult reprint
        = informational(read(R"({"codigo":"0","resultado":"APROBADA","ticket":"X"})"), "Comprobante reimpreso.");
    QCOMPARE(reprint.message, QStringLiteral("Comprobante reimpreso."));
}

void TestAgentResult::stampIsLocalTime()
{
    const AgentStamp at = stamp(QDateTime(QDate(2025, 3, 5), QTime(9, 7, 3), Qt::LocalTime));
    QCOMPARE(at.invoiceDate, QStringLiteral("250305"));
    QCOMPARE(at.invoiceTime, QStringLiteral("090703"));
    const AgentStamp late = stamp(QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59), Qt::LocalTime));
    QCOMPARE(late.invoiceDate + late.invoiceTime, QStringLiteral("001231235959"));
}

void TestAgentResult::batchTotals()
{
    const auto totals = parseBatchTotals(QString::fromLatin1(kReportVoucher));
    QVERIFY(totals);
    QCOMPARE(*totals, (BatchTotals { "00012345", "000015", 1234.56, 500.0, 1734.56, 3, 12, "A1B2C3" }));

    const auto onlyTotal = parseBatchTotals(QStringLiteral("CIERRE\nTotal TDC+TDD Bs 1.234,56\n"));
    QCOMPARE(*onlyTotal, (BatchTotals { {}, {}, {}, {}, 1234.56, {}, {}, {} }));

    QCOMPARE(parseBatchTotals(QStringLiteral("Terminal Lote S/N POS\n00012345 000016 SN1\nSIN TOTALES")), std::nullopt);
    QCOMPARE(parseBatchTotals(QStringLiteral("total tdc bs 10,00")), std::nullopt); // the labels are case-sensitive
    QCOMPARE(parseBatchTotals(QString()), std::nullopt);
}

void TestAgentResult::agentAmounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("amount");

    QTest::newRow("es-VE") << "1.234,56" << std::optional(1234.56);
    QTest::newRow("millions") << "12.345.678,9" << std::optional(12345678.9);
    QTest::newRow("no decimals") << "500" << std::optional(500.0);
    QTest::newRow("second comma") << "1,2,3" << std::optional<double>();
    QTest::newRow("dots only") << "..." << std::optional<double>();
}

void TestAgentResult::agentAmounts()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, amount);
    QCOMPARE(parseAgentAmount(text), amount);
}

void TestAgentResult::transportFailures()
{
    const AgentResult late = agentFailureResult({ true, "Operation canceled" }, QStringLiteral("cobro"));
    QVERIFY(!late.approved);
    QCOMPARE(late.outcome, QStringLiteral("unknown"));
    QCOMPARE(late.message,
        QStringLiteral("El punto de venta no respondió a tiempo (cobro). Verifique en el pinpad si la operación se "
                       "procesó ANTES de intentar de nuevo."));
    QCOMPARE(compact(late.raw), QByteArray(R"({"error":"Operation canceled"})"));

    const AgentResult refused = agentFailureResult({ false, "Connection refused" }, QStringLiteral("reporte platco"));
    QCOMPARE(refused.outcome, QStringLiteral("terminal_error"));
    QCOMPARE(refused.message,
        QStringLiteral(
            "No se pudo contactar el punto de venta (reporte platco). Revise que la API Merchant esté corriendo."));
}

void TestAgentResult::cardNumbersAreNeverKept()
{
    const AgentResult result = read(R"({"codigo":"0","resultado":"APROBADA","NrOperac":"4111111111111111",
        "NumeroTarjeta":"5500005555555559","extra":{"pan":4000056655665556},
        "ticket":"VISA 4111 1111 1111 1111\nREF 1234567890123\nAMEX 3782 822463 10005"})");
    QVERIFY(result.approved);
    QCOMPARE(result.cardLast4, QStringLiteral("5559"));
    // The operation number is what voids the charge: it stays whole even when it looks like a card.
    QCOMPARE(result.reference, QStringLiteral("4111111111111111"));
    QCOMPARE(result.voucher, QStringLiteral("VISA **** **** **** 1111\nREF 1234567890123\nAMEX **** ****** *0005"));
    const QByteArray raw = compact(result.raw);
    QVERIFY2(!raw.contains("5500005555555559") && raw.contains("************5559"), raw);
    QVERIFY2(!raw.contains("4000056655665556") && raw.contains("************5556"), raw);
    QVERIFY2(!raw.contains("4111 1111 1111 1111"), raw);

    QCOMPARE(maskCardNumbersInText(QStringLiteral("TOTAL 4111111111111112 / 12345678 000015")),
        QStringLiteral("TOTAL 4111111111111112 / 12345678 000015")); // fails the Luhn check: not a card
    QCOMPARE(maskCardNumber(QStringLiteral("411111******1111")), QStringLiteral("************1111"));
}

QTEST_GUILESS_MAIN(TestAgentResult)
#include "test_agent_result.moc"
