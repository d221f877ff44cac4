/*
 * Turns a hand-written X report into figures, builds the panel from them and compares its labels
 * in order, with no printer involved.
 */
#include "fiscal/gui/fiscal_report_summary.h"

#include <QLabel>
#include <QTest>

using namespace talmir::fiscal;

// The report panel shows the report's title and lines, the net sales in bold.
class TestFiscalReportSummary : public QObject
{
    Q_OBJECT

private slots:
    void showsTheReport()
    {
        // Most fields are left out on purpose: missing amounts show as 0,00 and the missing Z as a
        // dash. Net sales are 100,00 + 16,00 = 116,00.
        const FiscalReportFigures report = toFiscalReportFigures(
            { { "report", "X" }, { "machine_serial", "Z1B8000001" }, { "general_rate1_sale", "100.00" },
                { "general_rate1_tax", "16.00" }, { "last_invoice_number", "1521" } });
        FiscalReportSummary panel(report);
        const QList<QLabel*> labels = panel.findChildren<QLabel*>();
        QStringList texts;
        for (const QLabel* label : labels)
            texts << label->text();
        QCOMPARE(texts,
            QStringList({ "Reporte X · Máquina Z1B8000001", "Último Z: — · Última factura: 1521", "Exento: Bs. 0,00",
                "Base 16%: Bs. 100,00 · IVA: Bs. 16,00", "IVA total: Bs. 16,00", "Devoluciones: Bs. 0,00",
                "Ventas netas: Bs. 116,00" }));
        QVERIFY(labels.last()->font().bold());
        // A second label is checked too, so that a panel all in bold would fail.
        QVERIFY(!labels[1]->font().bold());
        QCOMPARE(labels.last()->textFormat(), Qt::PlainText);
    }
};

QTEST_MAIN(TestFiscalReportSummary)
#include "test_fiscal_report_summary.moc"
