#pragma once

// Which of the fiscal printer's payment media each payment method lands in on the X and Z reports, so the
// cashier can match the till's methods against the printed report.

#include "data/payment_methods_repository.h"

#include <QList>
#include <QString>

#include <optional>

namespace talmir::fiscal {

class FiscalPrinterStore;

struct XReportMediaLine
{
    QString label; // the payment method's, or "IGTF (divisas)"
    int medium = 0;
    QString mediumName; // the printer's factory name ("EFECTIVO 1", "DIVISA 1")
};

inline const QString X_REPORT_MEDIA_CAPTION
    = QStringLiteral("Correspondencia con el Reporte X (medio de pago fiscal):");
inline const QString X_REPORT_MEDIA_FOOTNOTE
    = QStringLiteral("Los nombres (EFECTIVO 1, TARJETA 1…) son los de fábrica de la impresora; se pueden reprogramar.");

// One line per method, plus "IGTF (divisas)" when the printer records IGTF under a medium of its own;
// sorted by medium. With IGTF enabled a foreign-currency method goes to DIVISA 1, whatever its own medium.
QList<XReportMediaLine> xReportMediaLines(
    const QList<data::PaymentMethodRow>& methods, bool igtfEnabled, std::optional<int> igtfMedium);

// The same with the printer's IGTF settings read from the store; a failed read leaves IGTF off.
QList<XReportMediaLine> xReportMediaLines(const QList<data::PaymentMethodRow>& methods, FiscalPrinterStore& store);

} // namespace talmir::fiscal
