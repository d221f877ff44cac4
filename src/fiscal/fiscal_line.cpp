/*
 * Turns lines priced in USD into bolívar amounts, and discounts into the text printed for them. A
 * line's price is discounted and multiplied by the exchange rate, stripped of VAT per unit to the
 * cent, and only then multiplied by quantity; the totals group those bases by VAT rate. Invoices
 * and notes share one summing routine and differ only in whether the discounted USD price is
 * rounded first. The order of roundings decides the last cent, so a step moved here changes the
 * totals.
 */
#include "fiscal/fiscal_line.h"

#include "core/money.h"

#include <algorithm>
#include <cmath>

namespace talmir::fiscal {

namespace {

// Sums the per-line bases by rate and rounds as the printer does.
DocumentTotalsBs totalsByRate(const QList<FiscalLine>& lines, double rate, double (*unitBs)(const FiscalLine&, double))
{
    // A list rather than a map keeps the order in which rates first occur. Rates are matched by
    // exact equality, so the same rate must arrive as the same double to share a base.
    QList<RateBaseBs> sums;
    double exemptSum = 0;
    for (const FiscalLine& line : lines) {
        const double v = line.vatRate;
        // The unit base is rounded before the quantity is applied. At 36.50 Bs with VAT 0.16 the
        // base is 31.47, so three units add 94.41, not 94.40.
        const double u = baseWithoutVat(unitBs(line, rate), v) * line.quantity;
        if (v > 0) {
            auto it = std::find_if(sums.begin(), sums.end(), [v](const RateBaseBs& r) { return r.rate == v; });
            if (it == sums.end())
                sums.append({ v, u });
            else
                it->baseBs += u;
        } else {
            exemptSum += u;
        }
    }
    DocumentTotalsBs totals;
    totals.exemptBs = roundCents(exemptSum);
    double taxable = 0;
    double vatSum = 0;
    for (RateBaseBs& r : sums) {
        // VAT comes from the rounded base of each rate, never from single lines: 94.41 at 0.16
        // gives 15.11.
        r.baseBs = roundCents(r.baseBs);
        taxable += r.baseBs;
        vatSum += roundCents(r.baseBs * r.rate);
    }
    totals.baseByRateBs = sums;
    totals.vatBs = roundCents(vatSum);
    totals.subtotalBs = roundCents(totals.exemptBs + taxable + totals.vatBs);
    return totals;
}

double noteUnitBs(const FiscalLine& line, double rate)
{
    // 9.99 less 15% stays 8.4915 here, where discountedUnitBs would go on with 8.49.
    return line.unitPrice * (1 - line.discount) * rate;
}

} // namespace

VatClass vatClassOf(double vatRate)
{
    if (vatRate >= 0.16)
        return VatClass::General;
    if (vatRate >= 0.08)
        return VatClass::Reduced;
    return VatClass::Exempt;
}

double discountedUnitBs(const FiscalLine& line, double rate)
{
    return roundCents(line.unitPrice * (1 - line.discount)) * rate;
}

double baseWithoutVat(double amount, double vatRate)
{
    return vatRate > 0 ? roundCents(amount / (1 + vatRate)) : roundCents(amount);
}

ListPriceAndDiscountBs listPriceAndDiscountBs(const FiscalLine& line, double rate)
{
    ListPriceAndDiscountBs result;
    result.listaUnitBs = roundCents(line.unitPrice) * rate;
    result.listaBaseBs = baseWithoutVat(result.listaUnitBs, line.vatRate);
    if (line.discount > 0) {
        const double discounted = baseWithoutVat(discountedUnitBs(line, rate), line.vatRate);
        const double q = line.quantity;
        // Both products are rounded before subtracting. With price 10, discount 0.1, rate 36.5,
        // VAT 0.16 and quantity 2, that is 629.32 − 566.38 = 62.94. The floor of 0 keeps a
        // discount from turning negative.
        result.descuentoBs = std::max(0.0, roundCents(roundCents(result.listaBaseBs * q) - roundCents(discounted * q)));
    }
    return result;
}

double lineTotalBs(const FiscalLine& line, double rate)
{
    const double v = line.vatRate;
    // VAT is put back on the rounded unit base, and the result is rounded once, after the
    // quantity.
    return roundCents(baseWithoutVat(discountedUnitBs(line, rate), v) * (1 + v) * line.quantity);
}

DocumentTotalsBs documentTotalsBs(const QList<FiscalLine>& lines, double rate)
{
    return totalsByRate(lines, rate, discountedUnitBs);
}

DocumentTotalsBs noteTotalsBs(const QList<FiscalLine>& lines, double rate)
{
    return totalsByRate(lines, rate, noteUnitBs);
}

NoteTaxTotals noteTaxTotals(const QList<FiscalLine>& lines, double rate)
{
    const DocumentTotalsBs totals = noteTotalsBs(lines, rate);
    NoteTaxTotals note;
    note.exemptBs = totals.exemptBs;
    note.vatBs = totals.vatBs;
    double taxable = 0;
    for (const RateBaseBs& r : totals.baseByRateBs) {
        taxable += r.baseBs;
        note.taxableBaseByRateBs.append({ shortestDecimalText(r.rate), r.baseBs });
    }
    note.taxableBaseBs = roundCents(taxable);
    return note;
}

FiscalLine applyLineDiscount(const FiscalLine& line)
{
    FiscalLine folded = line;
    // The same rounding as in discountedUnitBs, so the folded line gives the same document totals.
    folded.unitPrice = roundCents(line.unitPrice * (1 - line.discount));
    folded.discount = 0;
    return folded;
}

QString percentText(double fraction)
{
    const double percent = std::floor(fraction * 10000 + 0.5) / 100;
    return shortestDecimalText(percent).replace(u'.', u',') + u'%';
}

std::optional<QString> discountLineText(const CartLineDiscount& line)
{
    // Written as a negation so that NaN also counts as no discount.
    if (!(line.discount > 0))
        return std::nullopt;
    const QString byPercent = QStringLiteral("DESCUENTO ") + percentText(line.discount);
    // Tested first: when a manual and a promotional discount are equal, the percentage is printed.
    if (line.manualDiscount && *line.manualDiscount == line.discount)
        return byPercent;
    const QString promo = line.promoName.trimmed();
    if (line.promoDiscount && *line.promoDiscount > 0 && *line.promoDiscount == line.discount && !promo.isEmpty()
        && line.promotionIds.size() <= 1)
        return QStringLiteral("DESCUENTO ") + promo;
    return byPercent;
}

} // namespace talmir::fiscal
