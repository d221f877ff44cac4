/*
 * Turns the figures of an X report into texts that a dialog can show as they are. xReportView
 * fills the view in one pass, and the helpers decide which sentences or currencies appear at all.
 * It changes nothing it is given, and optional input that is absent leaves a shorter text or an
 * empty one.
 */
#include "cash/x_report_view.h"

#include "core/formatters.h"
#include "data/payment_methods_repository.h"
#include "sync/sqlite_time.h"

using namespace Qt::StringLiterals;

namespace talmir::cash {

QString parkedMoneyWarning(const ParkedMoneyFigures& parked)
{
    // The count alone decides: at zero or below the text is empty, whatever the amounts say.
    if (parked.ticketCount <= 0)
        return {};
    QString text = u"Hay %1 cobrado en %2 venta(s) parqueada(s), que NO es venta y no entra en este arqueo."_s
                       .arg(formatUsd(parked.totalUsd))
                       .arg(parked.ticketCount);
    // With 3 parked sales worth 50 dollars, 20 of them in cash, the text names the 50 first and
    // then the 20 as notes already in the drawer. Without cash the second sentence is left out.
    if (parked.cashUsd > 0) {
        text += u" De eso, %1 son billetes que sí están en la gaveta: al contarla va a tener esa diferencia de más."_s
                    .arg(formatUsd(parked.cashUsd));
    }
    return text;
}

namespace {

// Cash moved by hand in the currencies it moved in, each with its sign ("$-5,00 · Bs. -10,00"); without
// that split, the dollar figure.
QString movedCash(double usd, const std::optional<data::CashByCurrency>& split)
{
    if (!split)
        return formatUsd(usd);
    QStringList parts;
    // Dollars are dropped only when they are zero and bolivars are not. A split of 0 and -10 shows
    // bolivars alone, while 0 and 0 still shows the zero dollars, so the text never ends up
    // without a part.
    if (split->usd != 0 || split->bs == 0)
        parts << formatUsd(split->usd);
    if (split->bs != 0)
        parts << formatBs(split->bs);
    return parts.join(u" · "_s);
}

} // namespace

XReportView xReportView(const XReport& report, const std::optional<ParkedMoneyFigures>& parked,
    const QHash<QString, QString>& labelsByCode, const QTimeZone& zone)
{
    XReportView view;
    if (report.offline)
        view.offlineWarning = X_REPORT_OFFLINE;
    if (parked)
        view.parkedWarning = parkedMoneyWarning(*parked);

    const auto& totals = report.totals;
    view.expectedUsd = formatUsd(totals.expectedUsd);
    view.expectedBs = formatBs(totals.expectedBs);
    view.figures = {
        { u"Apertura USD"_s, formatUsd(totals.openingUsd) },
        { u"Ventas"_s, formatUsd(totals.salesUsd) },
        { u"Devoluciones"_s, formatUsd(totals.returnsUsd) },
        { u"Retiros"_s, movedCash(totals.payoutsUsd, totals.payouts) },
        { u"Depósitos"_s, movedCash(totals.depositsUsd, totals.deposits) },
    };
    // Added before the movement count so that the count stays the last figure.
    if (totals.receivablePaymentsUsd != 0)
        view.figures.append({ u"Abonos a deuda"_s, formatUsd(totals.receivablePaymentsUsd) });
    view.figures.append({ u"Movs"_s, QString::number(totals.movementCount) });

    for (auto it = report.byMethod.cbegin(); it != report.byMethod.cend(); ++it) {
        view.methods.append({ it.key(), data::methodLabelWithCardType(it.key(), labelsByCode),
            QString::number(it->count), formatUsd(it->totalUsd), formatBs(it->totalBs) });
    }

    // A time that cannot be parsed is shown as it was received.
    const auto generated = sync::parseSqliteUtc(report.generatedAt);
    view.generated = u"Generado: "_s + (generated ? formatFechaHoraCorta(*generated, zone) : report.generatedAt);
    return view;
}

} // namespace talmir::cash
