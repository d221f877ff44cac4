/*
 * Picks the printer's payment medium for a payment, going from the most specific source to the
 * least, and names it; the X report lookup builds on both steps.
 */
#include "fiscal/fiscal_media.h"

#include <cmath>

namespace talmir::fiscal {

int fiscalMediumForPayment(const FiscalPaymentInput& payment)
{
    // The range is tested before rounding: 12.5 becomes 13, while 0.6 is refused and falls through
    // to the code.
    if (payment.fiscalMedium && *payment.fiscalMedium >= 1 && *payment.fiscalMedium <= 24)
        return int(std::floor(*payment.fiscalMedium + 0.5));
    const auto byCode = FISCAL_MEDIUM_BY_CODE.constFind(payment.method.toUpper());
    if (byCode != FISCAL_MEDIUM_BY_CODE.cend())
        return *byCode;
    const QString kind = payment.kind.toLower();
    const QString currency = payment.currency.toUpper();
    // A payment without a kind counts as cash, and cash is split by currency; an unrecognised kind
    // ends in medium 1.
    if (kind.isEmpty() || kind == u"efectivo") {
        if (currency == u"EUR")
            return 3;
        if (currency == u"USD" || payment.isFx)
            return 2;
        return 1;
    }
    if (kind == u"pago_movil")
        return 4;
    if (kind == u"transferencia")
        return 5;
    if (kind == u"billetera")
        return 6;
    if (kind == u"tarjeta" || kind == u"punto_venta")
        return 13;
    return 1;
}

QString fiscalMediumName(int medium)
{
    if (medium >= 1 && medium <= 6)
        return QStringLiteral("EFECTIVO %1").arg(medium);
    if (medium >= 7 && medium <= 12)
        return QStringLiteral("CHEQUE %1").arg(medium - 6);
    if (medium >= 13 && medium <= 18)
        return QStringLiteral("TARJETA %1").arg(medium - 12);
    if (medium == 19)
        return QStringLiteral("TICKET 1");
    if (medium >= 20 && medium <= 24)
        return QStringLiteral("DIVISA %1").arg(medium - 19);
    return {};
}

XReportMedium xReportMedium(const FiscalPaymentInput& payment, bool igtfClosing)
{
    // On a machine closing with IGTF, a foreign-currency payment goes to medium 20 even when its
    // method has a configured medium.
    const int medium = payment.isFx && igtfClosing ? kDivisaMedium : fiscalMediumForPayment(payment);
    return { medium, fiscalMediumName(medium) };
}

} // namespace talmir::fiscal
