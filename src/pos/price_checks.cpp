/*
 * Re-prices cart lines against a map of current prices, tests charged prices against the legal
 * maximum, and words both results for the cashier. recheckPricesBeforePrinting collects the
 * distinct product ids, awaits the caller's price question and hands the answer to repriceLines,
 * which works on copies and returns new lines with a record of what moved. The maximum-price check
 * uses each line's discount as it stands, so the effective discount must be computed before it
 * runs. Nothing is kept between calls.
 */
#include "pos/price_checks.h"

#include "core/formatters.h"
#include "core/money.h"
#include "data/catalog_repository.h"
#include "fiscal/fiscal_line.h"
#include "pos/pos_reducer.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcPriceChecks, "talmir.pos.prices")

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// Half a unit of the fourth decimal: 1.00004 against 1.0000 is the same price, 1.0001 is a change.
constexpr double kSamePrice = 5e-5;
constexpr double kSameRate = 1e-9;

// The discount that makes the current price cost the quoted net price; 0 when the list price has not
// risen above it.
double quoteDiscountFraction(double currentUnitPriceUsd, bool expired, const QuotedPrice& quoted)
{
    // Written as a negated comparison so that NaN also ends here.
    if (expired || !(currentUnitPriceUsd > 0))
        return 0;
    // Quoted at 10 with 10 % off, the net is 9; if the list price is now 12 the result is 1 - 9/12
    // = 0.25, and 12 less 25 % is 9 again.
    const double quotedNet = quoted.unitPriceUsd * (1 - quoted.discountPercent / 100);
    if (!(quotedNet > 0) || quotedNet >= currentUnitPriceUsd)
        return 0;
    return std::clamp(1 - quotedNet / currentUnitPriceUsd, 0.0, 1.0);
}

// The rate is a fraction, so 0.16 is shown as 16; a rate within kSameRate of zero reads "exento".
QString vatText(double rate)
{
    if (std::abs(rate) < kSameRate)
        return u"exento"_s;
    return u"IVA "_s + formatDecimal(rate * 100, 0, 2) + u" %"_s;
}

QString moneyText(double amount)
{
    return u"$ "_s + formatDecimal(amount, 2, 4);
}

// The authorisation goes with the discount, so a line without one does not keep a supervisor's
// name or reason.
void clearManualDiscount(PosLine& line)
{
    line.manualDiscount.reset();
    line.discountAuthorizedByUserId.clear();
    line.discountAuthorizedByName.clear();
    line.discountAuthorizedAt.clear();
    line.discountReason.clear();
}

} // namespace

// The text is also a marker: repriceLines compares a line's reason with it to recognise a discount
// it set itself. With another wording, lines that carry the old text would no longer match.
QString quotedPriceReason(const QString& quoteNumber)
{
    return u"Precio cotizado en "_s + quoteNumber;
}

Repricing repriceLines(const QList<PosLine>& lines, const PriceMap& prices, const std::optional<QuoteContext>& quote,
    double customerDiscount)
{
    const bool quoteHolds = quote && quote->holds();
    Repricing result;
    result.lineas.reserve(lines.size());
    for (PosLine line : lines) {
        // A product absent from the map and one mapped to no price look the same here; both keep
        // the line untouched.
        const auto entry = prices.value(line.productId);
        if (!entry || !(entry->priceUsd > 0) || !std::isfinite(entry->priceUsd)) {
            result.lineas.append(line);
            continue;
        }
        // The VAT is compared only when the answer brings a finite, non-negative rate; otherwise
        // the line keeps its own.
        const bool vatChanged = entry->vatRate && *entry->vatRate >= 0 && std::isfinite(*entry->vatRate)
            && std::abs(*entry->vatRate - line.vatRate) > kSameRate;
        if (std::abs(entry->priceUsd - line.unitPrice) < kSamePrice && !vatChanged) {
            result.lineas.append(line);
            continue;
        }

        PriceChange change;
        change.nombre = line.name;
        change.productId = line.productId;
        change.antes = line.unitPrice;
        change.ahora = entry->priceUsd;
        if (vatChanged) {
            change.ivaAntes = line.vatRate;
            change.ivaAhora = *entry->vatRate;
            line.vatRate = *entry->vatRate;
        }
        // Set before the quote is applied, because quoteDiscountFraction is given line.unitPrice
        // as the current price.
        line.unitPrice = entry->priceUsd;

        const QString ownReason = quoteHolds ? quotedPriceReason(quote->quoteNumber) : QString();
        // A manual discount with another reason was granted apart from the quote, so such a line
        // is re-priced as an ordinary one and keeps that discount.
        const bool quoted = quoteHolds && quote->byProduct.contains(line.productId)
            && (!line.manualDiscount || line.discountReason == ownReason);
        if (quoted) {
            const double fraction
                = quoteDiscountFraction(line.unitPrice, quote->expired, quote->byProduct.value(line.productId));
            if (fraction > 0) {
                line.manualDiscount = fraction;
                line.discountAuthorizedByUserId = quote->authorizedByUserId;
                line.discountAuthorizedByName = quote->authorizedByName;
                line.discountReason = ownReason;
            } else {
                clearManualDiscount(line);
            }
            // A quoted line is reported by name here and enters cambios only when its VAT moved,
            // in which case it appears in both lists.
            result.cotizadas.append(line.name);
            if (vatChanged)
                result.cambios.append(change);
        } else {
            result.cambios.append(change);
        }
        // Comes last because the branches above may have set or cleared manualDiscount.
        line.discount = effectiveDiscount(line, customerDiscount);
        result.lineas.append(line);
    }
    return result;
}

// The arguments are taken by value because the coroutine suspends, and references to the caller's
// objects could dangle by the time it resumes.
QCoro::Task<PriceRecheck> recheckPricesBeforePrinting(
    QList<PosLine> lineas, std::optional<QuoteContext> cotizacion, double descuentoDelCliente, PriceQuestion consultar)
{
    PriceRecheck recheck;
    if (lineas.isEmpty())
        co_return recheck;
    QStringList ids;
    for (const auto& line : lineas) {
        if (!ids.contains(line.productId))
            ids.append(line.productId);
    }
    // Stays empty when there is no question to call, when it throws and when it answers nothing;
    // the three cases end as SinRespuesta.
    std::optional<PriceMap> prices;
    try {
        if (consultar)
            prices = co_await consultar(ids);
    } catch (const std::exception& error) {
        qCInfo(lcPriceChecks).noquote() << "sin precios del servidor para revisar:" << error.what();
    }
    if (!prices) {
        recheck.estado = PriceRecheck::Estado::SinRespuesta;
        co_return recheck;
    }
    recheck.repricing = repriceLines(lineas, *prices, cotizacion, descuentoDelCliente);
    // Quoted lines count as a change even with no entry in cambios, since their unit price and
    // discount were rewritten.
    recheck.estado = recheck.repricing.cambios.isEmpty() && recheck.repricing.cotizadas.isEmpty()
        ? PriceRecheck::Estado::Iguales
        : PriceRecheck::Estado::Cambiaron;
    co_return recheck;
}

QString priceChangeText(const PriceChange& change)
{
    QString text = change.nombre + u": "_s + formatUsd(change.antes) + u" → "_s + formatUsd(change.ahora);
    if (change.ivaAntes && change.ivaAhora)
        text += u" ("_s + vatText(*change.ivaAntes) + u" → "_s + vatText(*change.ivaAhora) + u')';
    return text;
}

QString priceRecheckMessage(const PriceRecheck& recheck)
{
    QStringList parts;
    const auto& repricing = recheck.repricing;
    if (!repricing.cambios.isEmpty()) {
        QStringList changes;
        for (const auto& change : repricing.cambios)
            changes.append(priceChangeText(change));
        parts.append(u"Cambió el precio antes de imprimir. Se cobra el vigente: "_s + changes.join(u" · "_s) + u'.');
    }
    if (!repricing.cotizadas.isEmpty())
        parts.append(
            repricing.cotizadas.join(u", "_s) + u": cambió el precio de lista; se mantiene el de la cotización."_s);
    parts.append(u"No se imprimió nada: revise el total y el pago, y vuelva a cobrar para imprimir la factura."_s);
    return parts.join(u' ');
}

QList<PmvpViolation> pmvpViolations(const QList<PosLine>& lines, const QHash<QString, double>& pmvpByProduct)
{
    QList<PmvpViolation> violations;
    for (const auto& line : lines) {
        // A product without a maximum reads as 0 and is skipped below, as are NaN and infinite
        // values.
        const double pmvp = pmvpByProduct.value(line.productId, 0);
        if (!(pmvp > 0) || !std::isfinite(pmvp))
            continue;
        fiscal::FiscalLine fiscalLine;
        fiscalLine.unitPrice = line.unitPrice;
        fiscalLine.discount = line.discount;
        const double charged = fiscal::applyLineDiscount(fiscalLine).unitPrice;
        // A maximum of 10 with VAT 0.16 allows 11.6; a negative rate counts as 0 and cannot lower
        // the limit.
        const double maximum = pmvp * (1 + std::max(0.0, line.vatRate));
        // The tolerance absorbs floating-point noise, and the comparison uses the unrounded
        // maximum; rounding applies only to the value reported.
        if (charged - maximum > 1e-9)
            violations.append({ line.name, charged, round4(maximum), pmvp });
    }
    return violations;
}

QString pmvpViolationMessage(const QList<PmvpViolation>& violations)
{
    if (violations.isEmpty())
        return {};
    QStringList lines;
    for (const auto& violation : violations) {
        lines.append(u"«"_s + violation.nombre + u"» a "_s + moneyText(violation.cobradoUsd)
            + u", y con el IVA se puede hasta "_s + moneyText(violation.maximoUsd));
    }
    return u"No se puede cobrar por encima del precio máximo de venta al público (Ley Orgánica de Precios Justos, "
           "art. 49): "_s
        + lines.join(u"; "_s) + u". Pida que se ajuste el precio."_s;
}

QList<PmvpViolation> localPmvpViolations(db::Database& db, const QList<PosLine>& lines)
{
    QStringList ids;
    for (const auto& line : lines) {
        if (!ids.contains(line.productId))
            ids.append(line.productId);
    }
    if (ids.isEmpty())
        return {};
    try {
        return pmvpViolations(lines, data::pmvpLocalDe(db, ids));
    } catch (const std::exception& error) {
        // The caller gets the same empty list as for a cart without violations, so this warning is
        // the only sign that nothing was checked.
        qCWarning(lcPriceChecks).noquote() << "no se pudo leer el precio máximo local:" << error.what();
    }
    return {};
}

} // namespace talmir::pos
