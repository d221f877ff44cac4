#include "cash/x_report_view.h"
#include "data/payment_methods_repository.h"
#include "platform/clock.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace Qt::StringLiterals;

namespace {

QString figure(const XReportView& view, const QString& label)
{
    for (const auto& f : view.figures) {
        if (f.label == label)
            return f.value;
    }
    return u"<none>"_s;
}

XReport shiftReport()
{
    XReport report;
    report.totals.openingUsd = 100;
    report.totals.salesUsd = 420.5;
    report.totals.payoutsUsd = -50;
    report.totals.depositsUsd = 20;
    report.totals.movementCount = 7;
    report.totals.expectedUsd = 490.5;
    report.totals.expectedBs = 12345.678;
    report.byMethod.insert(u"EFECTIVO_USD"_s, { 3, 120, 4380 });
    report.byMethod.insert(u"PDV1|debito"_s, { 2, 60.25, 2199.13 });
    report.generatedAt = u"2026-03-14T19:30:00.000Z"_s;
    return report;
}

} // namespace

class TestXReportView : public QObject
{
    Q_OBJECT

private slots:
    void showsTheShiftsFigures()
    {
        const QHash<QString, QString> labels { { u"EFECTIVO_USD"_s, u"Efectivo ($)"_s }, { u"PDV1"_s, u"Punto 1"_s } };
        XReportView view = xReportView(shiftReport(), std::nullopt, labels, Clock::caracas());
        QVERIFY(view.offlineWarning.isEmpty());
        QVERIFY(view.parkedWarning.isEmpty());
        QCOMPARE(view.expectedUsd, u"$490,50"_s);
        QCOMPARE(view.expectedBs, u"Bs. 12.345,68"_s);
        QCOMPARE(figure(view, u"Retiros"_s), u"$-50,00"_s);
        QCOMPARE(figure(view, u"Movs"_s), u"7"_s);
        QCOMPARE(figure(view, u"Abonos a deuda"_s), u"<none>"_s);
        QCOMPARE(view.methods.size(), 2);
        QCOMPARE(view.methods.at(1).label, u"Punto 1 · Débito"_s);
        QCOMPARE(view.methods.at(1).count, u"2"_s);
        QCOMPARE(view.methods.at(1).bs, u"Bs. 2.199,13"_s);
        QCOMPARE(view.generated, u"Generado: sáb, 14 mar., 03:30 p. m."_s);

        XReport offline = shiftReport();
        offline.offline = true;
        offline.totals.receivablePaymentsUsd = 15;
        view = xReportView(offline, std::nullopt, {}, Clock::caracas());
        QCOMPARE(view.offlineWarning, X_REPORT_OFFLINE);
        QCOMPARE(figure(view, u"Abonos a deuda"_s), u"$15,00"_s);
    }

    void warnsAboutParkedMoney()
    {
        XReportView view = xReportView(shiftReport(), ParkedMoneyFigures { 2, 30, 10 });
        QCOMPARE(view.parkedWarning,
            u"Hay $30,00 cobrado en 2 venta(s) parqueada(s), que NO es venta y no entra en este arqueo. De eso, $10,00 "
            "son billetes que sí están en la gaveta: al contarla va a tener esa diferencia de más."_s);
        QCOMPARE(parkedMoneyWarning({ 1, 12, 0 }),
            u"Hay $12,00 cobrado en 1 venta(s) parqueada(s), que NO es venta y no entra en este arqueo."_s);
        QVERIFY(parkedMoneyWarning({ 0, 0, 0 }).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestXReportView)
#include "test_x_report_view.moc"
