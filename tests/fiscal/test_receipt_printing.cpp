/*
 * Sends two finished papers through the raw printing call to a simulated printer and compares what
 * arrived with the golden bytes. Each paper travels once over TCP and once over a pseudo-terminal,
 * so a transport that alters, drops or adds bytes is caught whichever paper it carries.
 */
#include "fiscal/receipt_layout.h"
#include "native/printer_list.h"
#include "native/raw_print.h"
#include "receipt_golden.h"
#include "sim/print_sink/print_sink.h"

#include <QTest>

using namespace std::chrono_literals;
using talmir::native::rawPrint;
using talmir::sim::PrintSink;
using talmir::sim::PrintSinkOptions;

// Laid-out papers reach a receipt printer byte for byte, over the network and over a serial line.
class TestReceiptPrinting : public QObject
{
    Q_OBJECT

private slots:
    void papersReachThePrinter();
};

void TestReceiptPrinting::papersReachThePrinter()
{
    PrintSinkOptions options;
    // The serial jobs below need this: they print to the path the sink reports for its port.
    options.pseudoTerminal = true;
    PrintSink sink(options);
    const auto spooler = talmir::native::systemSpooler();

    const QByteArray testReceipt = talmir::fiscal::buildTestReceipt(talmir::test::goldenHeader());
    const QByteArray voucher
        = talmir::fiscal::layoutTicketDocument(talmir::test::goldenVoucher(), talmir::test::goldenVoucherHeader());
    const QString network = QStringLiteral("127.0.0.1:%1").arg(sink.tcpPort());

    QCOMPARE(rawPrint({ QStringLiteral("network"), network, testReceipt }, *spooler), QStringLiteral("ok"));
    // The count is cumulative. Waiting before the next send keeps the jobs in order across two
    // separate channels, and the comparisons below go by position.
    QVERIFY(sink.waitForJobs(1, 5s));
    QCOMPARE(rawPrint({ QStringLiteral("serial"), sink.portPath(), voucher }, *spooler), QStringLiteral("ok"));
    QVERIFY(sink.waitForJobs(2, 5s));
    QCOMPARE(rawPrint({ QStringLiteral("network"), network, voucher }, *spooler), QStringLiteral("ok"));
    QVERIFY(sink.waitForJobs(3, 5s));
    QCOMPARE(rawPrint({ QStringLiteral("serial"), sink.portPath(), testReceipt }, *spooler), QStringLiteral("ok"));
    QVERIFY(sink.waitForJobs(4, 5s));

    const QList<QByteArray> jobs = sink.jobs();
    // value() returns an empty array for a missing position, so a lost job fails the comparison
    // instead of reading out of range.
    QCOMPARE(jobs.value(0), talmir::test::goldenTestReceipt());
    QCOMPARE(jobs.value(1), talmir::test::goldenVoucherBytes());
    QCOMPARE(jobs.value(2), talmir::test::goldenVoucherBytes());
    QCOMPARE(jobs.value(3), talmir::test::goldenTestReceipt());
}

QTEST_GUILESS_MAIN(TestReceiptPrinting)
#include "test_receipt_printing.moc"
