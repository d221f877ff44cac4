/*
 * Checks how an XReport becomes the text shown on screen: amounts, labels, local time and
 * warnings. Reports are built by hand, summed from drawer movements or read back from JSON, then
 * passed to xReportView, and the resulting strings are compared. The movement cases run through
 * both the local and the JSON path, because the two must show the same figures.
 */
#include "cash/cash_session.h"
#include "cash/x_report_view.h"
#include "data/cash_x_report.h"
#include "data/payment_methods_repository.h"
#include "platform/clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace Qt::StringLiterals;

namespace {

// An unknown label gives a marker text that no formatted amount equals, so a test can tell a
// figure left out from one shown as zero.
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
    // 100 + 420.5 - 50 + 20: payouts are held as negative amounts, so they are added as they
    // stand.
    report.totals.expectedUsd = 490.5;
    report.totals.expectedBs = 12345.678;
    report.byMethod.insert(u"EFECTIVO_USD"_s, { 3, 120, 4380 });
    // The part before the bar is looked up in the labels and the part after it becomes the suffix,
    // giving Punto 1 · Débito. The values are count, dollars and bolívares.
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
        // shiftReport sets no receivable payments, and the figure is then left out rather than
        // shown as zero; it appears below once there are 15.
        QCOMPARE(figure(view, u"Abonos a deuda"_s), u"<none>"_s);
        QCOMPARE(view.methods.size(), 2);
        QCOMPARE(view.methods.at(1).label, u"Punto 1 · Débito"_s);
        QCOMPARE(view.methods.at(1).count, u"2"_s);
        QCOMPARE(view.methods.at(1).bs, u"Bs. 2.199,13"_s);
        // Caracas is four hours behind UTC, so 19:30 becomes 03:30 p. m. on the same Saturday.
        QCOMPARE(view.generated, u"Generado: sáb, 14 mar., 03:30 p. m."_s);

        XReport offline = shiftReport();
        offline.offline = true;
        offline.totals.receivablePaymentsUsd = 15;
        view = xReportView(offline, std::nullopt, {}, Clock::caracas());
        QCOMPARE(view.offlineWarning, X_REPORT_OFFLINE);
        QCOMPARE(figure(view, u"Abonos a deuda"_s), u"$15,00"_s);
    }

    // A withdrawal of Bs 10 is shown as Bs 10 out, not as the three cents it was worth; dollars as dollars.
    void withdrawalsShowInTheirCurrency()
    {
        using data::DrawerMovement;
        // A bolívar movement carries both its worth in dollars and its own amount, here at 365 to
        // the dollar: 10 / 365 is 0.0274. A dollar movement has 0 for bolívares.
        const DrawerMovement bs { u"payout"_s, u"EFECTIVO_BS"_s, -0.0274, -10, {}, {} };
        const DrawerMovement usd { u"payout"_s, u"EFECTIVO_USD"_s, -5, 0, {}, {} };
        const DrawerMovement depositBs { u"deposit"_s, u"EFECTIVO_BS"_s, 0.1370, 50, {}, {} };
        const DrawerMovement sale { u"sale"_s, u"EFECTIVO_BS"_s, 1, 365, {}, {} };
        struct Case
        {
            QList<DrawerMovement> movements;
            QString payouts;
            QString deposits;
        };
        // A currency that did not move is left out, and dollars go first when both did. With
        // neither, the figure falls to $0,00; the sale adds to neither figure.
        const QList<Case> cases {
            { { sale, bs }, u"Bs. -10,00"_s, u"$0,00"_s },
            { { bs, usd, depositBs }, u"$-5,00 · Bs. -10,00"_s, u"Bs. 50,00"_s },
            { { sale }, u"$0,00"_s, u"$0,00"_s },
        };
        for (const Case& c : cases) {
            // The till's own report, and the same figures as the server answers them.
            const XReport local = XReport::fromLocal(data::summarizeDrawerMovements(c.movements, 0, 0));
            // The split by currency has to survive the trip through JSON, or the first case would
            // show $-0,03 instead of Bs. -10,00.
            const auto served = XReport::fromJson(local.toJson());
            QVERIFY(served);
            for (const XReport& report : { local, *served }) {
                const XReportView view = xReportView(report, std::nullopt);
                QCOMPARE(figure(view, u"Retiros"_s), c.payouts);
                QCOMPARE(figure(view, u"Depósitos"_s), c.deposits);
            }
        }

        // A server that does not split them, or splits them badly: the dollar figure, as it says it.
        QJsonObject answer = XReport::fromLocal(data::summarizeDrawerMovements({ bs }, 0, 0)).toJson();
        // The split is absent, then has its dollars as text, then is no object at all. In the
        // second, a valid bs does not save it.
        for (const QJsonValue split : { QJsonValue(QJsonValue::Undefined),
                 QJsonValue(QJsonObject { { u"usd"_s, u"0"_s }, { u"bs"_s, -10 } }), QJsonValue(u"Bs -10"_s) }) {
            // toObject gives a copy, so the changed totals must be put back into answer. Removing
            // the key first clears the split left by the previous round.
            QJsonObject totals = answer.value(u"totals"_s).toObject();
            totals.remove(u"payoutsByCurrency"_s);
            if (!split.isUndefined())
                totals.insert(u"payoutsByCurrency"_s, split);
            answer.insert(u"totals"_s, totals);
            const auto report = XReport::fromJson(answer);
            QVERIFY(report);
            // The dollar worth of -0.0274, rounded to cents.
            QCOMPARE(figure(xReportView(*report, std::nullopt), u"Retiros"_s), u"$-0,03"_s);
        }
    }

    void warnsAboutParkedMoney()
    {
        // Two parked sales hold $30, and $10 of it is notes in the drawer; only that part makes
        // the count come out over.
        XReportView view = xReportView(shiftReport(), ParkedMoneyFigures { 2, 30, 10 });
        QCOMPARE(view.parkedWarning,
            u"Hay $30,00 cobrado en 2 venta(s) parqueada(s), que NO es venta y no entra en este arqueo. De eso, $10,00 "
            "son billetes que sí están en la gaveta: al contarla va a tener esa diferencia de más."_s);
        // With no notes in the drawer there is no surplus to explain, so the second sentence is
        // dropped.
        QCOMPARE(parkedMoneyWarning({ 1, 12, 0 }),
            u"Hay $12,00 cobrado en 1 venta(s) parqueada(s), que NO es venta y no entra en este arqueo."_s);
        QVERIFY(parkedMoneyWarning({ 0, 0, 0 }).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestXReportView)
#include "test_x_report_view.moc"
