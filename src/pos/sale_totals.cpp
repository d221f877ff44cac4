/*
 * Works out what a sale costs, what was paid and what is left or given back. The lines are first
 * added up in USD; with a usable rate the Bs document takes over, and the USD total is derived
 * from it except in a return. In a sale with a rate, the IGTF breakdown also gives the missing
 * amount and the change, while the other cases compare totals with payments. shownTotalsUsd and
 * isPayable then read the finished totals, so computeSaleTotals has to run before them.
 */
#include "pos/sale_totals.h"

#include "core/money.h"
#include "fiscal/fiscal_line.h"

#include <algorithm>
#include <cmath>

namespace talmir::pos {

namespace {

fiscal::FiscalLine fiscalLineOf(const PosLine& line)
{
    // Price, discount and VAT rate pass unchanged, so the Bs document starts from the same figures
    // as the USD sums.
    fiscal::FiscalLine fiscal;
    fiscal.name = line.name;
    fiscal.shortName = line.shortName;
    fiscal.unitPrice = line.unitPrice;
    fiscal.discount = line.discount;
    fiscal.quantity = line.quantity;
    fiscal.vatRate = line.vatRate;
    return fiscal;
}

// The Bs a payment brought in a return: typed Bs when any, else its USD at the rate.
double refundPaymentBs(const payments::PaymentLine& payment, double rate)
{
    // Typed Bs count only for a payment that isn't in foreign currency, and only above zero.
    if (!payment.isFx && payment.enteredBs && *payment.enteredBs > 0)
        return *payment.enteredBs;
    return usdToBs(payment.amountUSD, rate);
}

} // namespace

SaleTotals computeSaleTotals(const SaleTotalsInput& input)
{
    SaleTotals totals;
    totals.percibeIgtf = input.percibeIgtf;
    totals.igtfRate = payments::getIgtfRate(input.igtfRate);

    double exempt = 0;
    double base = 0;
    double vat = 0;
    for (const PosLine& line : input.lines) {
        const double gross = line.unitPrice * line.quantity;
        // Rounded line by line, before adding up. For 9.99 at a discount of 0.10 the net is 8.99
        // and the saving 1.00.
        const double net = roundCents(gross * (1 - line.discount));
        totals.savingsUSD += roundCents(gross * line.discount);
        totals.itemCount += line.quantity;
        // Prices include VAT, so the base is found by division: a net of 11.60 at 0.16 gives a
        // base of 10.00 and VAT of 1.60. Neither part is rounded here, so together they still make
        // the net.
        if (line.vatRate > 0) {
            const double lineBase = net / (1 + line.vatRate);
            base += lineBase;
            vat += net - lineBase;
        } else {
            exempt += net;
        }
    }
    totals.exemptUSD = exempt;
    totals.taxableBaseUSD = base;
    totals.vatUSD = vat;
    totals.subtotalUSD = exempt + base + vat;

    double foreignPaid = 0;
    for (const auto& payment : input.payments) {
        totals.paidUSD += payment.amountUSD;
        if (payment.isFx)
            foreignPaid += payment.amountUSD;
    }
    // Needs all three: a sale that isn't a return, some foreign money, and a till that collects
    // the tax.
    const bool chargesIgtf = !input.returnMode && foreignPaid > 0 && input.percibeIgtf;
    // Zero, negative, infinite and NaN rates count as no rate, so the divisions below can rely on
    // it.
    const std::optional<double> rate
        = input.rate && std::isfinite(*input.rate) && *input.rate > 0 ? input.rate : std::nullopt;

    std::optional<payments::IgtfBreakdown> breakdown;
    if (rate) {
        QList<fiscal::FiscalLine> lines;
        lines.reserve(input.lines.size());
        for (const PosLine& line : input.lines)
            lines << fiscalLineOf(line);
        // Built from the lines, not from the USD subtotal times the rate; the two can differ by
        // rounding.
        const fiscal::DocumentTotalsBs document = fiscal::documentTotalsBs(lines, *rate);
        totals.subtotalBs = document.subtotalBs;
        totals.exemptBs = document.exemptBs;
        totals.vatBs = document.vatBs;
        double bases = 0;
        for (const auto& entry : document.baseByRateBs) {
            bases += entry.baseBs;
            totals.taxableBaseByRateBs.insert(shortestDecimalText(entry.rate), entry.baseBs);
        }
        totals.taxableBaseBs = roundCents(bases);
        // A return charges no IGTF and leaves breakdown empty, which sends the remaining and
        // change figures to the second branch below.
        if (input.returnMode) {
            totals.igtfBaseBs = 0;
            totals.igtfBs = 0;
            totals.totalBs = document.subtotalBs;
        } else {
            payments::IgtfDocumentInput igtf;
            igtf.documentoBs = document.subtotalBs;
            igtf.pagos = payments::toCheckoutPayments(input.payments, input.methods);
            igtf.tasa = *rate;
            // Takes the combined condition, not the till's setting alone. The breakdown is
            // computed even without IGTF, since it also gives the missing amount and the change.
            igtf.percibeIgtf = chargesIgtf;
            igtf.tasaIgtf = totals.igtfRate;
            breakdown = payments::igtfPorDocumento(igtf);
            totals.igtfBaseBs = breakdown->igtfBaseBs;
            totals.igtfBs = breakdown->igtfBs;
            totals.totalBs = breakdown->totalBs;
        }
        if (input.returnMode) {
            // The refund's USD total comes from the lines, not back from Bs.
            totals.igtfUSD = 0;
            totals.totalUSD = roundCents(totals.subtotalUSD);
        } else {
            // One computation for every figure of the sale: the Bs document, and in USD the fewest cents that
            // cover it. The total is then what «Saldo Restante» shows before any payment, and the IGTF is what
            // it adds to the document's own USD.
            totals.totalUSD = bsToUsdExact(*totals.totalBs, *rate);
            // Both amounts are converted the same way before subtracting, and max keeps a rounding
            // difference from turning negative.
            totals.igtfUSD = *totals.igtfBs > 0
                ? std::max(0.0, roundCents(totals.totalUSD - bsToUsdExact(document.subtotalBs, *rate)))
                : 0;
        }
    } else {
        // Foreign money beyond the sale isn't taxed: 50 paid on a subtotal of 30 gives a base of
        // 30.
        const double igtfBase = chargesIgtf ? std::min(foreignPaid, totals.subtotalUSD) : 0;
        totals.igtfUSD = igtfOf(igtfBase, totals.igtfRate);
        totals.totalUSD = roundCents(totals.subtotalUSD + (input.returnMode ? 0 : totals.igtfUSD));
    }

    // Below zero when more was paid than owed. It counts only where the Bs side gives no answer.
    const double difference = totals.totalUSD - totals.paidUSD;
    if (breakdown) {
        totals.remainingUSD = breakdown->faltaBs > 0 ? bsToUsdExact(breakdown->faltaBs, *rate) : 0;
        totals.changeBs = breakdown->vueltoBs;
        totals.redondeoBs = breakdown->redondeoBs;
        totals.sePasaBs = breakdown->sePasaBs;
        totals.faltaBs = breakdown->faltaBs;
    } else {
        totals.remainingUSD = std::max(0.0, difference);
        // A return with a rate. faltaBs stays unset, so isPayable judges it by the USD remainder.
        if (rate && totals.totalBs) {
            double paidBs = 0;
            for (const auto& payment : input.payments)
                paidBs += refundPaymentBs(payment, *rate);
            const double change = roundCents(paidBs - *totals.totalBs);
            // A céntimo or less is taken as rounding noise.
            totals.changeBs = change > 0.01 ? change : 0;
        }
    }
    // The Bs figure wins whenever it exists: 365 Bs at 36.5 is 10.00 USD, and 0 Bs means no change
    // even if the USD difference is negative.
    if (totals.changeBs && rate)
        totals.changeUSD = roundCents(*totals.changeBs / *rate);
    else
        totals.changeUSD = difference < 0 ? roundCents(-difference) : 0;
    return totals;
}

ShownTotalsUsd shownTotalsUsd(const SaleTotals& totals, std::optional<double> rate)
{
    ShownTotalsUsd shown;
    shown.total = roundCents(totals.totalUSD);
    shown.igtf = roundCents(totals.igtfUSD);
    // With a rate the shares come from the Bs document, like the total; without one, from the USD lines.
    const bool fromBs = rate && std::isfinite(*rate) && *rate > 0 && totals.exemptBs && totals.taxableBaseBs;
    shown.exempt = roundCents(fromBs ? *totals.exemptBs / *rate : totals.exemptUSD);
    shown.base = roundCents(fromBs ? *totals.taxableBaseBs / *rate : totals.taxableBaseUSD);
    // VAT closes the sum, so that the rows add up to the total shown.
    const double goods = roundCents(shown.total - shown.igtf);
    // Takes up the cents lost by rounding the other rows: goods of 11.60 less a base of 10.00
    // leave 1.60.
    shown.vat = roundCents(goods - shown.exempt - shown.base);
    // The rows can round to more than the goods. With goods 1.00, exempt 0.50 and base 0.51, VAT
    // would be -0.01; the base drops to 0.50, VAT to 0, and exempt closes the sum at 0.50.
    if (shown.vat < 0) {
        shown.base = std::max(0.0, roundCents(shown.base + shown.vat));
        shown.vat = 0;
        shown.exempt = roundCents(goods - shown.base);
    }
    return shown;
}

QList<PosLine> unscannedLines(const QList<PosLine>& lines, bool returnMode)
{
    QList<PosLine> unscanned;
    if (returnMode)
        return unscanned;
    for (const PosLine& line : lines) {
        // A line that must be scanned counts as pending while its quantity is still zero.
        if (line.scanRequired && line.quantity <= 0)
            unscanned << line;
    }
    return unscanned;
}

bool isPayable(const SaleTotals& totals, const QList<PosLine>& lines, bool returnMode)
{
    // Written as a negation so that NaN is refused along with zero and negative subtotals.
    if (!(totals.subtotalUSD > 0))
        return false;
    // In Bs the payments may neither fall short nor exceed what is allowed. Without that figure, a
    // USD remainder up to 0.001 passes as paid.
    const bool paid = totals.faltaBs ? (*totals.faltaBs <= 0 && totals.sePasaBs <= 0) : totals.remainingUSD <= 0.001;
    return paid && unscannedLines(lines, returnMode).isEmpty();
}

} // namespace talmir::pos
