/*
 * Feeds printer commands straight into a FiscalPrinterState, with no serial port between, and
 * checks the answers and what the state holds afterwards. A test starts from its own state, sends
 * lists of commands through carryOut and compares the answers with the expected ACKs and NAKs,
 * then reads the counters, the day's figures and the printed papers. Order matters within a test,
 * because a command acts on what the earlier ones left. Status and report payloads built by the
 * state are read back with the hka parsers, so both ends of the format are held to each other. The
 * day's figures are whole hundredths; parsed reports give decimal text.
 */
#include "native/hka_protocol.h"
#include "sim/fiscal_printer/fiscal_document_interpreter.h"

#include <QTest>

using namespace talmir::sim;
namespace hka = talmir::native::hka;

// Lets the enum be a column of the data-driven test below. The macro specializes a template of the
// global namespace, so it stays outside every namespace and spells the type out in full.
Q_DECLARE_METATYPE(talmir::sim::PrinterError)

namespace {

const QByteArray ACK(1, 0x06);
const QByteArray NAK(1, 0x15);

// What the printer answers to each command, in order; "-" for an answer that never came.
QByteArrayList carryOut(FiscalPrinterState& state, const QByteArrayList& commands, const DocumentFaults& faults = {})
{
    QByteArrayList answers;
    // A refused command does not end the loop, so there are as many answers as commands and
    // callers can compare whole lists. An open document stays in the state between calls, so a
    // test may send one in pieces.
    for (const QByteArray& command : commands)
        answers << carryOutCommand(command, state, faults).value_or(QByteArrayLiteral("-"));
    return answers;
}

QByteArrayList acks(qsizetype count)
{
    return QByteArrayList(count, ACK);
}

// The invoice of the test: 1.5 × 10.00 general, 20.00 reduced, 2 × 5.50 exempt less 1.50, paid in two media.
const QByteArrayList kInvoice = {
    "iR*V-12345678",
    "iS*JOSE PENA",
    "i01NRO DE CONTROL: 1000042 | CAJA: C01",
    "!000000100000001500ACETAMINOFEN 500 MG",
    "\"000000200000001000PANALES",
    " 000000055000002000AGUA",
    "q-000000150",
    "@DESCUENTO 13,64%",
    "3",
    "201000000002000",
    "104",
};

} // namespace

class TestFiscalDocumentInterpreter : public QObject
{
    Q_OBJECT

private slots:
    void invoiceMovesCountersAndFigures();
    void notesGoToTheirOwnFigures();
    void itemsRoundOncePerRate();
    void igtfProgrammingAndClosing();
    void nonFiscalDocument();
    void commandsOutOfPlace_data();
    void commandsOutOfPlace();
    void cancelLeavesNoTrace();
    void zClosesTheDay();
    void reprintsWithoutCounting();
    void faults();
};

void TestFiscalDocumentInterpreter::invoiceMovesCountersAndFigures()
{
    FiscalPrinterState state;
    state.lastInvoice = 1520;
    // An item carries ten digits of price in hundredths, then eight of quantity in thousandths:
    // 0000001000 and 00001500 are 10.00 × 1.5 = 15.00. With tax the document comes to 15.00 + 2.40
    // + 20.00 + 1.60 + 9.50 = 48.50; 201 pays 20.00 of it and 104 closes it with the remaining
    // 28.50.
    QCOMPARE(carryOut(state, kInvoice), acks(kInvoice.size()));
    QVERIFY(!state.document);
    QCOMPARE(state.lastInvoice, 1521u);
    QCOMPARE(state.invoicesToday, 1u);
    QCOMPARE(state.printed.size(), 1);
    QCOMPARE(state.printed[0].what, QStringLiteral("factura"));
    QCOMPARE(state.printed[0].number, 1521u);
    QCOMPARE(state.printed[0].commands, kInvoice);

    // The status and the X report read afterwards say what was printed.
    const hka::S1Status status = hka::parseStatusPayload(state.statusPayload());
    QCOMPARE(status.lastInvoice, 1521u);
    QCOMPARE(status.invoicesToday, 1u);
    const hka::XzReport report = hka::parseReportPayload(state.xReportPayload());
    QCOMPARE(report.lastInvoice, 1521u);
    // The amounts are read by position, so a change in the order of the report's fields moves
    // these indexes.
    QCOMPARE(report.amounts[0], QStringLiteral("9.50")); // free_sales: 11.00 less the discount
    QCOMPARE(report.amounts[1], QStringLiteral("15.00")); // general_rate1_sale
    QCOMPARE(report.amounts[2], QStringLiteral("2.40")); // general_rate1_tax
    QCOMPARE(report.amounts[3], QStringLiteral("20.00")); // reduced_rate2_sale
    QCOMPARE(report.amounts[4], QStringLiteral("1.60")); // reduced_rate2_tax
    QCOMPARE(report.amounts[14], QStringLiteral("0.00")); // free_devolution
    QCOMPARE(report.igtf[0], QStringLiteral("0.00"));

    // A second invoice adds up.
    QCOMPARE(carryOut(state, kInvoice), acks(kInvoice.size()));
    // Reading the X report above left the day's figures standing: 15.00 + 15.00 = 30.00.
    QCOMPARE(hka::parseReportPayload(state.xReportPayload()).amounts[1], QStringLiteral("30.00"));
    QCOMPARE(state.lastInvoice, 1522u);
}

void TestFiscalDocumentInterpreter::notesGoToTheirOwnFigures()
{
    FiscalPrinterState state;
    state.lastCreditNote = 30;
    state.lastDebitNote = 6;
    const QByteArrayList credit = { "iF*000000001520", "iD*14/03/2026", "iI*Z1B8000001", "iR*V-00000000",
        "iS*CONSUMIDOR FINAL", "d1000000100000001000ACETAMINOFEN", "d0000000050000003000AGUA", "3", "101" };
    const QByteArrayList debit = { "iF*000000001520", "iD*14/03/2026", "iI*Z1B8000001", "iR*V-12345678", "iS*JOSE PENA",
        "`2000000250000001000DIFERENCIA CAMBIARIA", "3", "101" };
    // Both notes go through one state, so a figure booked to the wrong kind would show. The credit
    // note returns 10.00 × 1 at the general rate, with 1.60 of tax, and 5.00 × 3 = 15.00 exempt;
    // the debit note adds 25.00 at the reduced rate, with 8 % = 2.00 of tax.
    QCOMPARE(carryOut(state, credit), acks(credit.size()));
    QCOMPARE(carryOut(state, debit), acks(debit.size()));

    QCOMPARE(state.lastCreditNote, 31u);
    QCOMPARE(state.lastDebitNote, 7u);
    // The iF line names invoice 1520 as the one the note refers to; it must not touch the invoice
    // counter.
    QCOMPARE(state.lastInvoice, 0u);
    const FiscalFigures& day = state.day;
    QCOMPARE(day.generalRateDevolution, 1000u);
    QCOMPARE(day.generalRateTaxDevolution, 160u);
    QCOMPARE(day.freeDevolution, 1500u);
    QCOMPARE(day.reducedRate2Debit, 2500u);
    QCOMPARE(day.reducedRate2TaxDebit, 200u);
    QCOMPARE(day.generalRate1Sale, 0u);
    const hka::S1Status status = hka::parseStatusPayload(state.statusPayload());
    QCOMPARE(status.lastCreditNote, 31u);
    QCOMPARE(status.lastDebitNote, 7u);
    QCOMPARE(state.printed.value(0).what, QStringLiteral("nota de credito"));
    QCOMPARE(state.printed.value(1).what, QStringLiteral("nota de debito"));
}

void TestFiscalDocumentInterpreter::itemsRoundOncePerRate()
{
    // Three items of 3.33 × 0.333: each is 1.10889; the base is rounded once for the rate (3.33), not per item.
    FiscalPrinterState state;
    const QByteArrayList invoice
        = { "!000000033300000333A", "!000000033300000333B", "!000000033300000333C", "3", "101" };
    QCOMPARE(carryOut(state, invoice), acks(invoice.size()));
    // 3 × 1.10889 = 3.32667, which is 333 in whole hundredths.
    QCOMPARE(state.day.generalRate1Sale, 333u);
    QCOMPARE(state.day.generalRate1Tax, 53u); // 3.33 × 16 % = 0.5328
}

void TestFiscalDocumentInterpreter::igtfProgrammingAndClosing()
{
    FiscalPrinterState state;
    const QByteArrayList programming = { "PJ5001", "PJ6316", "PT11600108001310010300", "Pt" };
    QCOMPARE(carryOut(state, programming), acks(4));
    QVERIFY(state.igtfClosing());
    // PT carries four groups of five digits, a 1 and then a rate in hundredths of a percent: 11600
    // gives 1600, which is 16 %, and 10300 gives 300, which is 3 %.
    QCOMPARE(state.rates, (FiscalRates { 1600, 800, 3100, 300 }));

    // 100.00 Bs: 40.00 applied in foreign currency, the rest in medium 4, closed in the IGTF medium 5.
    const QByteArrayList invoice
        = { "!000000862100001000PRODUCTO", "3", "220000000004000", "204000000006000", "105", "199" };
    // 86.21 plus 16 % (13.79) makes the 100.00. Only the 40.00 paid through medium 20 counts as
    // IGTF base, and 3 % of it is 1.20, hence 4000 and 120 below.
    QCOMPARE(carryOut(state, invoice), acks(invoice.size()));
    QCOMPARE(state.lastInvoice, 1u);
    QCOMPARE(state.day.igtfBase, 4000u);
    QCOMPARE(state.day.igtfValue, 120u);

    // Rates and the IGTF flag wait for the next Z once the day has documents.
    QCOMPARE(carryOut(state, { "PT11500108001310010300", "PJ5000" }), QByteArrayList({ NAK, NAK }));
    // The second byte is 0x40 plus the last error, so 0x43 reports error 3. The next accepted
    // command brings it back to 0x40, as checked further down.
    QCOMPARE(state.enqPayload(), QByteArrayLiteral("\x40\x43"));
    QCOMPARE(state.rates.general, 1600u);
    QCOMPARE(carryOut(state, { "PJ5001", "PJ6316" }), acks(2)); // unchanged values are taken
    QCOMPARE(state.enqPayload(), QByteArrayLiteral("\x40\x40"));
    // The Z empties the day, and the same PT command that was refused above is now taken.
    QCOMPARE(carryOut(state, { "I0Z", "PT11500108001310010300" }), acks(2));
    QCOMPARE(state.rates.general, 1500u);
}

void TestFiscalDocumentInterpreter::nonFiscalDocument()
{
    FiscalPrinterState state;
    state.lastNonFiscal = 11;
    const QByteArrayList voucher = { "800", "80!COPIA - SIN DERECHO A", "80@CLIENTE: JOSE", "80*REF USD 12.34", "810" };
    QCOMPARE(carryOut(state, voucher), acks(voucher.size()));
    QCOMPARE(state.lastNonFiscal, 12u);
    QCOMPARE(state.nonFiscalToday, 1u);
    QCOMPARE(state.printed.value(0).commands, voucher);
    QCOMPARE(hka::parseStatusPayload(state.statusPayload()).lastNonFiscal, 12u);
    // A voucher has its own counters and leaves the fiscal figures of the day at zero.
    QCOMPARE(state.day, FiscalFigures {});
}

void TestFiscalDocumentInterpreter::commandsOutOfPlace_data()
{
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<PrinterError>("error");
    // A well-formed item, 10.00 × 1. Sent first, it opens an invoice by itself, which is how the
    // rows below get a document under way without customer lines.
    const QByteArray item = "!000000100000001000X";
    QTest::newRow("close without open") << QByteArrayList() << QByteArray("810") << PrinterError::OutOfPlace;
    QTest::newRow("text line without open") << QByteArrayList() << QByteArray("80@HOLA") << PrinterError::OutOfPlace;
    QTest::newRow("subtotal without items") << QByteArrayList() << QByteArray("3") << PrinterError::OutOfPlace;
    QTest::newRow("payment without items") << QByteArrayList() << QByteArray("101") << PrinterError::OutOfPlace;
    // The payment of 1.00 does not cover the 11.60 due, so the document is still open when the
    // second item comes; it is refused for its place and not for want of a document.
    QTest::newRow("item after payment") << QByteArrayList { item, "201000000000100" } << item
                                        << PrinterError::OutOfPlace;
    QTest::newRow("credit item in an invoice")
        << QByteArrayList { item } << QByteArray("d1000000100000001000X") << PrinterError::OutOfPlace;
    QTest::newRow("discount without item") << QByteArrayList() << QByteArray("q-000000100") << PrinterError::OutOfPlace;
    QTest::newRow("Z during a document") << QByteArrayList { item } << QByteArray("I0Z") << PrinterError::OutOfPlace;
    QTest::newRow("X during a document") << QByteArrayList { "800" } << QByteArray("I0X") << PrinterError::OutOfPlace;
    QTest::newRow("programming during a document")
        << QByteArrayList { item } << QByteArray("PJ5001") << PrinterError::OutOfPlace;
    // The state starts without the IGTF flag, so 199 is Invalid even after a subtotal, where a
    // closing command would be in place.
    QTest::newRow("IGTF close without IGTF")
        << QByteArrayList { item, "3" } << QByteArray("199") << PrinterError::Invalid;
    QTest::newRow("medium out of range") << QByteArrayList { item } << QByteArray("125") << PrinterError::Invalid;
    QTest::newRow("zero quantity") << QByteArrayList() << QByteArray("!000000100000000000X") << PrinterError::Invalid;
    QTest::newRow("price not digits") << QByteArrayList() << QByteArray("!00000010A000001000X")
                                      << PrinterError::Invalid;
    // Two rates where PT needs four.
    QTest::newRow("short rates") << QByteArrayList() << QByteArray("PT1160010800") << PrinterError::Invalid;
    QTest::newRow("unknown") << QByteArrayList() << QByteArray("ZZ") << PrinterError::Invalid;
    QTest::newRow("empty") << QByteArrayList() << QByteArray() << PrinterError::Invalid;
}

void TestFiscalDocumentInterpreter::commandsOutOfPlace()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, command);
    QFETCH(PrinterError, error);
    FiscalPrinterState state;
    // The setup commands must all be accepted, or the refusal checked below could come from the
    // wrong cause.
    QCOMPARE(carryOut(state, before), acks(before.size()));
    // Copied after the setup, so the comparisons show the effect of the refused command alone.
    const FiscalPrinterState unchanged = state;
    QCOMPARE(carryOut(state, { command }), QByteArrayList { NAK });
    QCOMPARE(state.lastError, quint8(error));
    QCOMPARE(state.enqPayload().at(1), char(0x40 + int(error)));
    QCOMPARE(state.lastInvoice, unchanged.lastInvoice);
    QCOMPARE(state.zCounter, unchanged.zCounter);
    QCOMPARE(state.printed.size(), unchanged.printed.size());
}

void TestFiscalDocumentInterpreter::cancelLeavesNoTrace()
{
    FiscalPrinterState state;
    QCOMPARE(carryOut(state, { "iR*V-1", "!000000100000001000X", "3" }), acks(3));
    // The first byte turns from 0x40 to 0x41 while an invoice is open; the second still says no
    // error.
    QCOMPARE(state.enqPayload(), QByteArrayLiteral("\x41\x40")); // an invoice under way
    QCOMPARE(carryOut(state, { "7" }), acks(1));
    QVERIFY(!state.document);
    QCOMPARE(state.lastInvoice, 0u);
    QCOMPARE(state.day, FiscalFigures {});
    // With no document open there is nothing to cancel, so a second 7 is refused.
    QCOMPARE(carryOut(state, { "7" }), QByteArrayList { NAK });
}

void TestFiscalDocumentInterpreter::zClosesTheDay()
{
    FiscalPrinterState state;
    state.zCounter = 9;
    QCOMPARE(carryOut(state, kInvoice), acks(kInvoice.size()));
    // Taken before the X and the Z. That the Z's figures equal this copy shows the X in between
    // changed nothing.
    const FiscalFigures day = state.day;
    QCOMPARE(carryOut(state, { "I0X", "I0Z" }), acks(2));
    QCOMPARE(state.zCounter, 10u);
    QCOMPARE(state.invoicesToday, 0u);
    QCOMPARE(state.day, FiscalFigures {});
    // QVERIFY leaves the test when it fails, so the lines after it can dereference lastZ.
    QVERIFY(state.lastZ);
    QCOMPARE(state.lastZ->figures, day);
    QCOMPARE(state.lastZ->lastInvoice, 1u);
    const hka::XzReport z = hka::parseReportPayload(state.zReportPayload());
    QCOMPARE(z.zCounter, 10u);
    QCOMPARE(z.amounts[1], QStringLiteral("15.00"));
    QCOMPARE(state.printed.last().what, QStringLiteral("reporte Z"));
    QCOMPARE(state.printed.last().number, 10u);
}

void TestFiscalDocumentInterpreter::reprintsWithoutCounting()
{
    FiscalPrinterState state;
    state.lastInvoice = 1521;
    // RS takes a first and a last number of seven digits each: 0001521 to 0001521, then 0001520 to
    // 0001521. A command adds one entry to the printed list even when its range covers two
    // numbers, so the size below is 2.
    QCOMPARE(carryOut(state, { "RS00015210001521", "RS00015200001521" }), acks(2));
    // Refused in turn: a number past the last invoice, a range that runs backwards, number zero,
    // and too few digits.
    QCOMPARE(carryOut(state, { "RS00015220001522", "RS00015210001520", "RS00000000000000", "RS1521" }),
        QByteArrayList(4, NAK));
    QCOMPARE(state.lastInvoice, 1521u);
    QCOMPARE(state.printed.size(), 2);
    QCOMPARE(state.printed[0].what, QStringLiteral("copia"));
}

void TestFiscalDocumentInterpreter::faults()
{
    // The reply of the closing command is lost: the invoice is out and counted all the same.
    FiscalPrinterState state;
    DocumentFaults lost;
    lost.replyLost = true;
    QByteArrayList expected = acks(kInvoice.size());
    // Only the command that completes a document loses its answer; the ones before it are still
    // acknowledged. The voucher below shows the same with its 810.
    expected.last() = "-";
    QCOMPARE(carryOut(state, kInvoice, lost), expected);
    QCOMPARE(state.lastInvoice, 1u);
    QCOMPARE(carryOut(state, { "800", "80@X", "810" }, lost), QByteArrayList({ ACK, ACK, "-" }));
    QCOMPARE(state.lastNonFiscal, 1u);

    // Out of paper: everything is refused and nothing moves.
    DocumentFaults paperOut;
    paperOut.refuse = PrinterError::PaperOut;
    // The first command is refused already, so no document opens and the later ones have nothing
    // to act on. The counter stays at the 1 reached above.
    QCOMPARE(carryOut(state, kInvoice, paperOut), QByteArrayList(kInvoice.size(), NAK));
    QCOMPARE(state.lastInvoice, 1u);
    QVERIFY(!state.document);
    QCOMPARE(state.enqPayload(), QByteArrayLiteral("\x40\x44"));
}

// The class with Q_OBJECT lives in this source file, so its moc output is included after it;
// without that include the meta-object code would be missing at link time. The guiless main runs
// without a display.
QTEST_GUILESS_MAIN(TestFiscalDocumentInterpreter)
#include "test_fiscal_document_interpreter.moc"
