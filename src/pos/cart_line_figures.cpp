/*
 * Derives the amounts and short texts a cart line shows, keeping no state between calls. The
 * dollar figures start from one rounded line net, and the unit net and the savings follow from it,
 * while the bolívar figures go through the fiscal line total. The discount chip takes its savings
 * from the same calculation, so chip and line cannot disagree. The status text settles return mode
 * first, then a forced quantity, then scanning progress.
 */
#include "pos/cart_line_figures.h"

#include "core/formatters.h"
#include "core/money.h"
#include "fiscal/fiscal_line.h"
#include "pos/pos_reducer.h"

using namespace Qt::StringLiterals;

namespace talmir::pos {

CartLineFigures cartLineFigures(const PosLine& line, std::optional<double> rate)
{
    const double d = line.discount;
    CartLineFigures figures;
    figures.lineNet = roundCents(line.unitPrice * line.quantity * (1 - d));
    // Dividing the rounded net keeps unit and line consistent: 3 units at 0.99 less 10% give
    // 2.673, a net of 2.67 and 0.89 each, not 0.891. A line still at quantity 0 would divide by
    // zero, so it shows the discounted price instead.
    figures.unitNet = line.quantity > 0 ? figures.lineNet / line.quantity : roundCents(line.unitPrice * (1 - d));
    figures.savings = roundCents(line.unitPrice * line.quantity - figures.lineNet);
    const double at = rate.value_or(0);
    fiscal::FiscalLine fiscalLine;
    fiscalLine.name = line.name;
    fiscalLine.unitPrice = line.unitPrice;
    fiscalLine.discount = d;
    fiscalLine.quantity = line.quantity;
    fiscalLine.vatRate = line.vatRate;
    figures.lineBs = fiscal::lineTotalBs(fiscalLine, at);
    // Only the quantity changes, so the unit amount keeps the line's price, discount, VAT and
    // rate; the line total has to be taken before this.
    fiscalLine.quantity = 1;
    figures.unitBs = fiscal::lineTotalBs(fiscalLine, at);
    return figures;
}

QString discountChipText(const PosLine& line, std::optional<double> customerPercent)
{
    const QString source = discountSource(line);
    if (source.isEmpty())
        return {};
    QString label;
    if (source == u"manual")
        label = u"Desc. manual"_s;
    else if (source == u"promo")
        label = line.promoName.isEmpty() ? u"Promo"_s : line.promoName;
    else
        label = u"Desc. cliente %1%"_s.arg(formatDecimal(customerPercent.value_or(line.discount * 100), 0, 2));
    // No rate is needed because only the dollar savings are read here.
    const CartLineFigures figures = cartLineFigures(line, std::nullopt);
    QString text = label + u" · −"_s + formatUsd(figures.savings);
    if (source == u"promo" && line.promoFreeUnits > 0)
        text += u" · %1 gratis"_s.arg(formatDecimal(line.promoFreeUnits, 0, 3));
    return text;
}

bool isScanLocked(const PosLine& line, bool returnMode)
{
    return line.scanRequired && !returnMode;
}

QString quantityStatusText(const PosLine& line, bool returnMode)
{
    if (returnMode)
        return line.originalQuantity ? u"De %1 comprados"_s.arg(formatDecimal(*line.originalQuantity, 0, 3))
                                     : QString();
    // A forced quantity hides the scan progress, even on a line that requires scanning.
    if (!line.quantityAuthorizedByUserId.isEmpty())
        return u"Cantidad forzada"_s;
    if (!line.scanRequired)
        return {};
    if (line.targetQuantity) {
        const QString progress
            = u"%1 de %2"_s.arg(formatDecimal(line.quantity, 0, 3), formatDecimal(*line.targetQuantity, 0, 3));
        if (line.quantity == *line.targetQuantity)
            return progress + u" · listo"_s;
        if (line.quantity < *line.targetQuantity)
            return progress + u" · escanee"_s;
        return {};
    }
    return line.quantity == 0 ? u"Escanee las unidades"_s : QString();
}

} // namespace talmir::pos
