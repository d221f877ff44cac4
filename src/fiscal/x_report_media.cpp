/*
 * Builds the table that matches payment methods with the printer's payment media. xReportMedium()
 * chooses the medium of each method, a line for IGTF may be added, and the result is sorted by
 * medium number. The overload with a store only fetches the IGTF settings and passes them on.
 */
#include "fiscal/x_report_media.h"

#include "fiscal/fiscal_media.h"
#include "fiscal/fiscal_printer_store.h"

#include <QLoggingCategory>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcXReportMedia, "talmir.fiscal.media")

QList<XReportMediaLine> xReportMediaLines(
    const QList<data::PaymentMethodRow>& methods, bool igtfEnabled, std::optional<int> igtfMedium)
{
    QList<XReportMediaLine> lines;
    for (const data::PaymentMethodRow& method : methods) {
        FiscalPaymentInput payment;
        payment.method = method.code;
        payment.kind = method.kind;
        payment.currency = method.currency;
        payment.isFx = method.appliesIgtf;
        // Left unset when the method has no medium of its own, so that xReportMedium() can tell
        // the two cases apart.
        if (method.fiscalMedium)
            payment.fiscalMedium = static_cast<double>(*method.fiscalMedium);
        const XReportMedium medium = xReportMedium(payment, igtfEnabled);
        lines.append({ data::paymentMethodLabel(method.code, method.label), medium.medium, medium.label });
    }
    if (igtfEnabled && igtfMedium)
        lines.append({ u"IGTF (divisas)"_s, *igtfMedium, fiscalMediumName(*igtfMedium) });
    // Stable, so lines that share a medium keep their order: media 2, 1, 2 become 1, then the two
    // lines of medium 2 as they came, with the IGTF line after methods of the same medium.
    std::stable_sort(lines.begin(), lines.end(),
        [](const XReportMediaLine& a, const XReportMediaLine& b) { return a.medium < b.medium; });
    return lines;
}

QList<XReportMediaLine> xReportMediaLines(const QList<data::PaymentMethodRow>& methods, FiscalPrinterStore& store)
{
    bool igtfEnabled = false;
    std::optional<int> igtfMedium;
    try {
        // Both settings are copied after the read has succeeded, so a throw here leaves the pair
        // at its defaults and no IGTF line appears.
        const FiscalPrinterConfig config = store.getFiscalPrinterConfig();
        igtfEnabled = config.igtfEnabled;
        igtfMedium = config.igtfFiscalMedium;
    } catch (const std::exception& error) {
        qCInfo(lcXReportMedia) << "fiscal settings not read:" << error.what();
    }
    return xReportMediaLines(methods, igtfEnabled, igtfMedium);
}

} // namespace talmir::fiscal
