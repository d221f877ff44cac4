#pragma once

// What the result dialog of a sale just made says about voiding it, and the void of a sale the server
// already holds.

#include "pos/checkout.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::pos {

inline const QString kSubidaSinRed = QStringLiteral(
    "Esta venta ya está en el servidor: sin conexión no se puede anular. Anúlela cuando vuelva la conexión.");
inline const QString kConFacturaImpresa
    = QStringLiteral("Con la factura impresa no se anula: se reversa con una devolución, que emite la nota de crédito.");
inline const QString kMinVoidReason = QStringLiteral("Motivo (mín. 5 caracteres)");

// The display names of the payment codes a void cannot give back ("Pago Móvil", "tarjeta de débito",
// ...), each once, in order; cash and credit are not among them.
QStringList nonRefundableMethods(const QStringList& codes);
// "Esta venta se cobró con <medios>: anularla no le devuelve ese dinero al cliente. ..."; empty when
// every method can be undone.
QString nonRefundableText(const QStringList& codes);

// "Ticket #<n>" or "Ticket <provisional number>".
QString saleTitle(const SaleResult& result);
// The reason the void carries counts once it has five characters without the outer blanks.
bool voidReasonReady(const QString& reason);

// POST of the void of a sale the server holds, then the local mirror marks it voided (a failure there is
// ignored). The server's refusal or a network failure is thrown.
QCoro::Task<> voidRegisteredSale(BackendClient& client, db::Database& db, QString saleId, QString reason,
    std::optional<QString> supervisorUserId);

} // namespace talmir::pos
