/*
 * Checks how a typed invoice number becomes the printer's reprint command, first as a plain
 * conversion and then through InvoiceReprint on a simulated printer. The user's path has two
 * steps: lastInvoice reads a report and offers a number, then reprint sends the command for the
 * number confirmed. Numbers the command cannot hold are turned away before anything is sent. The
 * last two tests tell a printer with no invoice to report apart from one that gives no answer.
 */
#include "fiscal_fixtures.h"

#include "fiscal/invoice_reprint.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;

namespace {

// Counts only papers of the kind copia, so other papers in the printer's list do not disturb the
// result.
int copies(test::FiscalRig& rig)
{
    int count = 0;
    for (const auto& paper : rig.printer.state().printed)
        count += paper.what == QStringLiteral("copia") ? 1 : 0;
    return count;
}

} // namespace

// A copy of an invoice from the printer's audit memory, through the real companion on the printer
// simulator: the number as the printer takes it, the last invoice offered, and nothing counted.
class TestInvoiceReprint : public QObject
{
    Q_OBJECT

private slots:
    void theCommand_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error");

        // The number is padded to seven digits and written twice after RS: 12 becomes 0000012 and
        // 0000012.
        QTest::newRow("short") << "12"
                               << "RS00000120000012"
                               << "";
        QTest::newRow("seven digits") << "1234567"
                                      << "RS12345671234567"
                                      << "";
        // Eleven digits typed, but the limit applies once the leading zeros are gone, which leaves
        // seven.
        QTest::newRow("leading zeros do not count") << "00001234567"
                                                    << "RS12345671234567"
                                                    << "";
        QTest::newRow("eight digits")
            << "12345678"
            << ""
            << "La impresora fiscal reimprime facturas de hasta 7 dígitos: revise el número 12345678.";
        QTest::newRow("nine digits") << "123456789"
                                     << ""
                                     << "La impresora fiscal reimprime facturas de hasta 7 dígitos: revise el número "
                                        "123456789.";
        // The letter, the sign and the spaces are not digits, so nothing is left and the user is
        // asked for a number instead of being told it is too long.
        QTest::newRow("no digits") << " N° "
                                   << ""
                                   << "Ingrese el número de factura a reimprimir.";
    }

    void theCommand()
    {
        QFETCH(QString, typed);
        QFETCH(QString, command);
        QFETCH(QString, error);
        // In each row exactly one of the two texts is filled, so a caller can tell from error
        // whether there is a command to send.
        const ReprintCommand made = reprintCommand(typed);
        QCOMPARE(made.command, command);
        QCOMPARE(made.error, error);
    }

    void reprintsACopy()
    {
        test::FiscalRig rig; // last invoice 1520
        InvoiceReprint reprint(rig.station->queue(), rig.station->reports());
        // The space in front of the port is deliberate: the name still has to find the printer.
        const ReprintOutcome last = test::await(reprint.lastInvoice(QStringLiteral(" ") + rig.port()));
        QVERIFY2(last.ok, qPrintable(last.message));
        QCOMPARE(last.number, QStringLiteral("1520"));
        QCOMPARE(last.message, QStringLiteral("Última factura: N° 1520. Revise y presione Reimprimir."));

        const ReprintOutcome done = test::await(reprint.reprint(rig.port(), QStringLiteral("1520")));
        QVERIFY2(done.ok, qPrintable(done.message));
        // Only the start is fixed here, because more text follows the full stop.
        QVERIFY2(done.message.startsWith(QStringLiteral("Factura 1520 reimpresa (sale marcada COPIA). ")),
            qPrintable(done.message));
        QCOMPARE(copies(rig), 1);
        QCOMPARE(rig.printer.state().printed.last().number, quint64(1520));
        // The copy carries number 1520 but leaves the printer's own invoice counter where it was.
        QCOMPARE(rig.printer.state().lastInvoice, quint64(1520));
        QVERIFY(rig.printer.commands().contains(QByteArrayLiteral("RS00015200001520")));

        // A number too long never reaches the printer.
        const ReprintOutcome refused = test::await(reprint.reprint(rig.port(), QStringLiteral("123456789")));
        QVERIFY(!refused.ok);
        QCOMPARE(copies(rig), 1);
    }

    void theLastInvoiceUnknown()
    {
        test::FiscalRigOptions options;
        // Here the printer does answer. A last invoice of 0 is treated as none at all, not offered
        // as a number.
        options.printer.lastInvoice = 0;
        test::FiscalRig rig(options);
        InvoiceReprint reprint(rig.station->queue(), rig.station->reports());
        const ReprintOutcome last = test::await(reprint.lastInvoice(rig.port()));
        QVERIFY(!last.ok);
        QCOMPARE(last.message, QStringLiteral("La impresora no reportó una última factura."));
    }

    void aPrinterThatDoesNotAnswer()
    {
        test::FiscalRigOptions options;
        // The unpowered printer is waited for until the timings run out, so short ones keep the
        // test quick.
        options.hkaTimings = test::fastHkaTimings();
        options.printer.powered = false;
        test::FiscalRig rig(options);
        InvoiceReprint reprint(rig.station->queue(), rig.station->reports());
        const ReprintOutcome last = test::await(reprint.lastInvoice(rig.port()));
        QVERIFY(!last.ok);
        QVERIFY2(
            last.message.startsWith(QStringLiteral("No se pudo leer la última factura: ")), qPrintable(last.message));
        // 12 is a valid number, so the failure comes from the printer and not from the check on
        // the digits.
        const ReprintOutcome done = test::await(reprint.reprint(rig.port(), QStringLiteral("12")));
        QVERIFY(!done.ok);
        QVERIFY2(done.message.startsWith(QStringLiteral("No se pudo reimprimir: ")), qPrintable(done.message));
        QCOMPARE(copies(rig), 0);
    }
};

// QTEST_MAIN picks the application class from the Qt modules the test is built with, unlike
// QTEST_GUILESS_MAIN, which creates a plain QCoreApplication.
QTEST_MAIN(TestInvoiceReprint)
#include "test_invoice_reprint.moc"
