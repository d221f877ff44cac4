#pragma once

// What the result dialog of a sale just made says about voiding it, and the void of a sale the server
// already holds.

#include "pos/checkout.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
class Clock;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::pos {

inline const QString kSubidaSinRed = QStringLiteral(
    "Esta venta ya está en el servidor: sin conexión no se puede anular. Anúlela cuando vuelva la conexión.");
inline const QString kConFacturaImpresa = QStringLiteral(
    "Con la factura impresa no se anula: se reversa con una devolución, que emite la nota de crédito.");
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

// What the void of a sale the server holds works with; everything outlives the call.
struct OnlineVoidServices
{
    BackendClient& client;
    db::Database& db;
    const Clock& clock;
    QString terminalId {}; // the till whose open shift the bills go back out of
    std::function<void()> uploadDrawer {}; // starts the drawer's upload; empty: none
    // Brings the server's account of the shift's drawer up to date; empty: not refreshed.
    std::function<QCoro::Task<>(QString cashSessionId)> refreshDrawer {};
};

// The void of a sale the server holds, as a queued sale's void does it once it reaches the server: the
// server voids it; then the till's copy is marked voided, the sale's foreign bills leave the open shift's
// drawer again, a quote it used is free again, and the drawer's account is refreshed. The server's
// refusal or a network failure is thrown; the till's bookkeeping after it never fails the void.
QCoro::Task<> voidRegisteredSale(OnlineVoidServices services, QString saleId, QString clientUuid, QString reason,
    std::optional<QString> supervisorUserId);

} // namespace talmir::pos
