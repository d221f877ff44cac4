#pragma once

// What of the sales screen survives a restart: the cart, customer, payments, return mode, stock
// overrides and the local sale counter, with the sale's identity and its change attempt, stored as
// {"schemaVersion": 2, "state": slice} under one storage key. Parked sales and the caches are not
// kept here.

#include "pos/pos_types.h"

#include <QHash>
#include <QString>

namespace talmir {
class LocalStorage;
}

namespace talmir::pos {

inline const QString kPosStateKey = QStringLiteral("pos-talmir:pos-state");
inline constexpr int kPosStateSchemaVersion = 2;

QByteArray persistedStateText(const PosState& state);

// A fresh state overlaid with the stored slice; nothing for a text that is not a readable record of
// this schema version.
std::optional<PosState> restoredState(const QByteArray& text);

// The bounds a restored sale is held to, as what the cashier types is: a line's units fit the fiscal
// printer's quantity field; a price or a payment beyond these is no sale of this till.
inline constexpr double kMaxLineQuantity = 99'999;
inline constexpr double kMaxUnitPriceUsd = 1'000'000;
inline constexpr double kMaxPaymentUsd = 10'000'000;

// The payment methods a restored payment may name: the configured ones (code -> foreign currency); the
// built-in codes are always known.
struct RestoreRules
{
    QHash<QString, bool> methods;
};

// What a restored sale lost to the checks.
struct RestoreReport
{
    int droppedLines = 0;
    int droppedPayments = 0;

    bool any() const { return droppedLines > 0 || droppedPayments > 0; }
};

// Checks a restored sale as strictly as what is typed. A line whose price, VAT, units or discounts are out
// of range (negative, beyond 100 %, beyond the bounds above, fractions of a unit not sold by weight, more
// than its prescription or, in a return, than was bought) is dropped; so is a payment of an unknown method,
// or whose amount, Bs figures, step or bills are not positive. A kept payment takes its currency from its
// method, as when it was entered.
RestoreReport validateRestoredSale(PosState& state, const RestoreRules& rules);

// The cashier's notice for a sale restored with losses, or for one that could not be read at all.
QString restoreNoticeText(const RestoreReport& report);
inline const QString kUnreadableSaleText = QStringLiteral(
    "La venta que quedó guardada en este equipo no se pudo leer: la caja empieza sin ella. Revise con el cliente "
    "lo que llevaba.");

struct LoadedSale
{
    PosState state;
    bool unreadable = false; // something was stored and could not be read
    RestoreReport report;
};

// The stored sale, read and checked; a fresh state when nothing usable is stored.
LoadedSale loadCheckedPosState(LocalStorage* storage, const RestoreRules& rules);

// Without storage nothing is read or written; storage failures are swallowed (logged).
PosState loadPosState(LocalStorage* storage);
void savePosState(LocalStorage* storage, const PosState& state);
void clearPosState(LocalStorage* storage);

} // namespace talmir::pos
