#pragma once

// The till's own operations on parked sales: when a sale may be parked, the reference it is parked
// under, the context it keeps (quote, reservation), taking it back with its prices checked again, and
// when it may be discarded.

#include "pos/price_checks.h"
#include "pos/quote_in_cart.h"

#include <QJsonObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace talmir {
class Notices;
}

namespace talmir::pos {

class PosStore;

inline constexpr std::chrono::milliseconds kParkedPriceLimit { 4'000 };

inline const QString kParkChangeOutText = QStringLiteral("Ya salió un vuelto por SiTef: cobre la venta como está.");
inline const QString kParkCheckoutText = QStringLiteral("Espere: se está emitiendo el documento fiscal.");
inline const QString kParkEmptyText = QStringLiteral("El carrito está vacío.");
inline const QString kRecoverBusyText
    = QStringLiteral("Hay una venta en curso. Parquéela (F8) o límpiela antes de recuperar otra.");
inline const QString kTakeBusyText
    = QStringLiteral("Hay una venta en curso. Parquéela (F8) o límpiela antes de tomar otra.");

// Why the sale in progress cannot be parked now; none when it can.
std::optional<QString> parkRefusal(const PosState& state, bool checkoutRunning);

// The typed reference as it is stored (trimmed, upper case); none under 2 characters.
std::optional<QString> parkReference(const QString& typed);

// The reference a sale is parked under without asking: the cart customer's document.
QString customerParkReference(const PosState& state);

// "PARQUEO-AUTO-<last 4 digits of the time in ms>": a sale paused for a return without a customer.
QString autoParkReference(qint64 nowMs);

// The screen's context kept with a parked sale: the quote's prices and the reservation (the sale's
// identity is added by the store).
QJsonObject parkContext(const std::optional<QuoteContext>& quote, const QString& reservationId);
std::optional<QuoteContext> quoteContextOf(const std::optional<QJsonObject>& context);
QString reservationIdOf(const std::optional<QJsonObject>& context);
bool cameBackFromTray(const ParkedSale& sale);

// A parked sale holding money is never discarded: the money is in the drawer or on the card terminal
// and would be left without a sale. None when it may be discarded.
std::optional<QString> discardRefusal(const ParkedSale& sale);

// A product's current price, or none.
using PriceLookup = std::function<QCoro::Task<std::optional<ResolvedPrice>>(QString productId)>;

// Each distinct product's price: the primary answer within the limit when it has a price above 0,
// else the fallback's (a failure counts as none).
QCoro::Task<PriceMap> fetchCurrentPrices(QStringList productIds, PriceLookup primary, PriceLookup fallback,
    std::chrono::milliseconds limit = kParkedPriceLimit);

// "Cambió el precio desde que se parqueó. Se cobra el vigente: …"; empty without changes.
QString parkedPriceChangeText(const QList<PriceChange>& changes);

struct RecoverDeps
{
    PosStore& store;
    Notices& notices;
    PriceLookup primary;
    PriceLookup fallback;
    // The screen takes the recovered quote and reservation.
    std::function<void(std::optional<QuoteContext>, QString)> restoreContext {};
    std::chrono::milliseconds limit = kParkedPriceLimit;
};

// Puts a parked sale (or a tray record) back in the cart with today's prices; false when nothing was
// recovered. A sale of another till comes back without its identity.
QCoro::Task<bool> recoverParkedSale(RecoverDeps deps, QString id, std::optional<ParkedSale> trayRecord = std::nullopt);

// "recién", "hace 5 min", "hace 3 h", "hace 2 días".
QString formatAge(qint64 minutes);

} // namespace talmir::pos
