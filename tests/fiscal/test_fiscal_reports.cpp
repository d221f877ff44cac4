/*
 * Feeds hand-written printer replies through toFiscalReportFigures and checks the resulting
 * numbers, then the title and lines that the summary functions build from them. The later tests go
 * through FiscalReports: first against a simulated printer, where the order of calls matters
 * because closing the day moves its Z counter, then against a dispatcher that knows no command, so
 * that the fallback texts appear. Amounts enter as text with a decimal point and leave the summary
 * in the form 1.314,50.
 */
#include "fiscal_fixtures.h"

#include "fiscal/fiscal_reports.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;

namespace {

// Builds a Z reply with sales, debits and devolutions that differ from one another, so that a
// total which skips or doubles one of them comes out wrong. Only the general rate and the exempt
// amounts carry non-zero debits and devolutions, which keeps the sums short enough to follow by
// hand.
QJsonObject fullReply()
{
    return QJsonObject { { "report", "Z" }, { "machine_serial", "Z1B8000001" }, { "rif", "J-31234567-8" },
        { "printer_datetime", "14/03/2026 15:30:45" }, { "last_z_number", "88" }, { "z_report_date", "140326" },
        { "free_sales", "100.00" }, { "general_rate1_sale", "1000.00" }, { "general_rate1_tax", "160.00" },
        { "reduced_rate2_sale", "50.00" }, { "reduced_rate2_tax", "4.00" }, { "additional_rate3_sale", "10.00" },
        { "additional_rate3_tax", "3.10" }, { "free_debit", "1.00" }, { "general_rate1_debit", "10.00" },
        { "general_rate1_tax_debit", "1.60" }, { "reduced_rate2_debit", "0.00" }, { "reduced_rate2_tax_debit", "0.00" },
        { "additional_rate3_debit", "0.00" }, { "additional_rate3_tax_debit", "0.00" }, { "free_devolution", "2.00" },
        { "general_rate_devolution", "20.00" }, { "general_rate_tax_devolution", "3.20" },
        { "reduced_rate_devolution", "0.00" }, { "reduced_rate_tax_devolution", "0.00" },
        { "additional_rate_devolution", "0.00" }, { "additional_rate_tax_devolution", "0.00" },
        { "igtf_base", "300.00" }, { "igtf_value", "9.00" }, { "igtf_base_debit", "10.00" },
        { "igtf_value_debit", "0.30" }, { "igtf_base_devolution", "20.00" }, { "igtf_value_devolution", "0.60" },
        { "last_invoice_number", "1520" }, { "last_credit_note_number", "31" }, { "last_debit_note_number", "7" },
        { "daily_closure_counter", "88" }, { "raw_frame", "02 03" }, { "ok", true }, { "error", 0 } };
}

// Flattens the lines to plain text so that whole summaries compare as one list. A bold line gets a
// leading ** and no closing mark.
QStringList texts(const QList<FiscalReportSummaryLine>& lines)
{
    QStringList out;
    for (const auto& line : lines)
        out << (line.bold ? QStringLiteral("**") + line.text : line.text);
    return out;
}

} // namespace

// A fiscal report turned into numbers, the three report wrappers over the native commands, and what the
// report panel shows.
class TestFiscalReports : public QObject
{
    Q_OBJECT

private slots:
    void mapsTheReply()
    {
        const FiscalReportFigures f = toFiscalReportFigures(fullReply());
        QCOMPARE(f.kind, QStringLiteral("Z"));
        QCOMPARE(f.machineSerial, QStringLiteral("Z1B8000001"));
        QCOMPARE(f.lastZNumber, QStringLiteral("88"));
        QCOMPARE(f.lastInvoiceNumber, QStringLiteral("1520"));
        QCOMPARE(f.lastCreditNoteNumber, QStringLiteral("31"));
        QCOMPARE(f.exemptSales, 100.0);
        // Both IGTF figures add the debits and subtract the devolutions: 300 + 10 - 20 = 290 for
        // the base, and 9.00 + 0.30 - 0.60 = 8.70 for the value.
        QCOMPARE(f.igtfBaseNet, 290.0);
        QCOMPARE(f.igtfValueNet, 8.7);
        // 100.00 of free sales + 1.00 of debits - 2.00 of devolutions. exemptSales above stays at
        // the untouched 100.00.
        QCOMPARE(f.exemptNet, 99.0);
        QCOMPARE(f.totalTax, 165.5); // 167.10 + 1.60 - 3.20
        QCOMPARE(f.totalSalesGross, 1339.7); // sales 1327.10 + debits 12.60
        // Base and tax both count: 2.00 exempt + 20.00 general + 3.20 of its tax.
        QCOMPARE(f.totalDevolution, 25.2);
        // 1339.70 - 25.20. The IGTF value is in neither term, so the 8.70 must not show up here.
        QCOMPARE(f.totalSalesNet, 1314.5);
        QCOMPARE(f.raw, fullReply());
    }

    void missingFiguresAreZero()
    {
        // Covers the ways a figure can be missing: empty text, text that is no number, a JSON
        // null, and keys that are absent altogether. Each has to count as zero without spoiling
        // the totals built on it.
        const QJsonObject reply { { "report", "z" }, { "free_sales", "" }, { "general_rate1_sale", "n/a" },
            { "igtf_value", QJsonValue() } };
        const FiscalReportFigures f = toFiscalReportFigures(reply);
        QCOMPARE(f.kind, QStringLiteral("X")); // only "Z" exactly is a Z
        QCOMPARE(f.exemptSales, 0.0);
        QCOMPARE(f.generalRate1Sale, 0.0);
        QCOMPARE(f.totalSalesNet, 0.0);
        QCOMPARE(f.totalTax, 0.0);
        QCOMPARE(f.machineSerial, QString());
        QCOMPARE(f.lastInvoiceNumber, QString());
        QCOMPARE(f.raw, reply);
    }

    void summaryLines()
    {
        const FiscalReportFigures full = toFiscalReportFigures(fullReply());
        QCOMPARE(fiscalReportSummaryTitle(full), QStringLiteral("Reporte Z · Máquina Z1B8000001"));
        // A title passed by the caller replaces the built one whole, machine serial included.
        QCOMPARE(fiscalReportSummaryTitle(full, QStringLiteral("Cierre del día")), QStringLiteral("Cierre del día"));
        // The exempt line shows the sales figure, 100,00, and not the net 99,00, while the tax,
        // IGTF and bottom lines show net figures.
        QCOMPARE(texts(fiscalReportSummaryLines(full)),
            QStringList({ "Último Z: 88 · Última factura: 1520", "Exento: Bs. 100,00",
                "Base 16%: Bs. 1.000,00 · IVA: Bs. 160,00", "Base 8%: Bs. 50,00 · IVA: Bs. 4,00",
                "Base 31%: Bs. 10,00 · IVA: Bs. 3,10", "IVA total: Bs. 165,50", "Devoluciones: Bs. 25,20",
                "IGTF: Bs. 8,70", "**Ventas netas: Bs. 1.314,50", "Fecha impresora: 14/03/2026 15:30:45" }));

        const FiscalReportFigures empty = toFiscalReportFigures({ { "report", "X" } });
        QCOMPARE(fiscalReportSummaryTitle(empty), QStringLiteral("Reporte X · Máquina —"));
        // With nothing but a kind, the 8%, 31%, IGTF and printer date lines drop out. The exempt
        // and 16% lines stay even at zero, and a missing number reads as a dash.
        QCOMPARE(texts(fiscalReportSummaryLines(empty)),
            QStringList({ "Último Z: — · Última factura: —", "Exento: Bs. 0,00", "Base 16%: Bs. 0,00 · IVA: Bs. 0,00",
                "IVA total: Bs. 0,00", "Devoluciones: Bs. 0,00", "**Ventas netas: Bs. 0,00" }));
    }

    void wrappersOverThePrinter()
    {
        test::FiscalRig rig;
        FiscalReports& reports = rig.station->reports();
        // Called without a mode, the read asks for an X.
        const FiscalReportResult x = test::await(reports.readFiscalReport(rig.port()));
        // QVERIFY2 leaves the test when it fails, so the optional report is only dereferenced
        // after a reply that was ok.
        QVERIFY2(x.ok, qPrintable(x.message));
        QCOMPARE(x.report->kind, QStringLiteral("X"));
        QCOMPARE(x.report->machineSerial, QStringLiteral("Z1B8000001"));
        QCOMPARE(x.report->lastInvoiceNumber, QStringLiteral("1520"));

        const FiscalReportResult printed = test::await(reports.printFiscalX(rig.port()));
        QVERIFY2(printed.ok, qPrintable(printed.message));
        QCOMPARE(rig.printer.state().printed.last().what, QStringLiteral("reporte X"));

        // This call changes the printer: its counter goes from 87 to 88, and the report carries
        // the new number.
        const FiscalReportResult closed = test::await(reports.closeFiscalZ(rig.port()));
        QVERIFY2(closed.ok, qPrintable(closed.message));
        QCOMPARE(closed.report->kind, QStringLiteral("Z"));
        QCOMPARE(closed.report->lastZNumber, QStringLiteral("88"));

        // The printer answers its reply with ok false: its message comes through.
        sim::FiscalPrinterFaults silent;
        silent.status.silent = true;
        // The fault stays on this printer, so the calls that need an answer come before it.
        rig.printer.setFaults(silent);
        const FiscalReportResult unanswered = test::await(reports.readFiscalReport(rig.port(), QStringLiteral("Z")));
        QVERIFY(!unanswered.ok);
        QCOMPARE(unanswered.message, QStringLiteral("La impresora no respondió al status S1."));
    }

    void rejectedCommandsGiveTheWrappersText()
    {
        // The queue and the reports are built on this dispatcher, so it is declared first and
        // destroyed last.
        native::Dispatcher bare(1); // no native command registered: every call is rejected
        sync::QtTimers timers;
        FiscalQueue queue(bare, timers);
        FiscalReports reports(queue);
        QCOMPARE(test::await(reports.readFiscalReport(QStringLiteral("COM3"))).message,
            QStringLiteral("Error al leer el reporte fiscal"));
        QCOMPARE(test::await(reports.printFiscalX(QStringLiteral("COM3"))).message,
            QStringLiteral("Error al imprimir el Reporte X"));
        QCOMPARE(test::await(reports.closeFiscalZ(QStringLiteral("COM3"))).message,
            QStringLiteral("Error al ejecutar el cierre Z"));
    }
};

QTEST_GUILESS_MAIN(TestFiscalReports)
#include "test_fiscal_reports.moc"
