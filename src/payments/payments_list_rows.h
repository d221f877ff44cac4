#pragma once

// What the list of recorded payments shows of each line, and which lines may be removed.

#include "payments/payment_line.h"

#include <QList>
#include <QString>

namespace talmir::payments {

inline const QString PAYMENTS_LIST_EMPTY = QStringLiteral("Ningún pago registrado");
inline const QString BADGE_TIP_VALIDATED
    = QStringLiteral("Confirmado por el banco. Si lo quita, queda validado y sin usar para otro cobro.");
inline const QString BADGE_TIP_REFUND_SENT = QStringLiteral("Enviado al cliente por el proveedor de pagos.");
inline const QString LOCK_TIP_CARD
    = QStringLiteral("La anulación ya se hizo: el banco le devolvió la plata al cliente y no se puede deshacer.");
inline const QString LOCK_TIP_MOBILE
    = QStringLiteral("El reembolso ya salió por Pago Móvil: el cliente lo recibió y no se puede deshacer.");

struct PaymentsListRow
{
    qint64 id = 0;
    QString label;
    QString details;
    QString amount; // Bs for a Bs line with its figure, else USD
    bool providerBadge = false; // validated with the bank (or sent by the provider, in a refund)
    QString badgeTip;
    bool igtfChip = false;
    bool locked = false; // shown with a shield instead of the remove button
    QString lockTip;

    friend bool operator==(const PaymentsListRow&, const PaymentsListRow&) = default;
};

// The amount of a line as the list shows it.
QString paymentLineAmountText(const PaymentLine& line);

QList<PaymentsListRow> paymentsListRows(const QList<PaymentLine>& payments, bool lockTerminalLines, bool returnMode);

} // namespace talmir::payments
