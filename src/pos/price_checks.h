#pragma once

// The price checks before a sale prints: the cart re-priced against the prices in force (also when a
// parked sale comes back), and the maximum retail price the law allows (PMVP, with its VAT).

#include "pos/pos_types.h"
#include "pos/price_queries.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::db {
class Database;
}

namespace talmir::pos {

// A product's current price, as the server or the mirror resolves it; none when it has none.
using PriceMap = QHash<QString, std::optional<ResolvedPrice>>;

// A quoted product: its quoted unit price and discount.
struct QuotedPrice
{
    double unitPriceUsd = 0;
    double discountPercent = 0;
};

// The quote loaded into the cart: what the screen keeps of it, parks with a sale and re-prices with.
struct QuoteContext
{
    QString quoteId {};
    QString quoteNumber {};
    QHash<QString, QuotedPrice> byProduct {};
    QString authorizedByName {};
    QString authorizedByUserId {};
    bool expired = false;
    std::optional<QString> usadaEn {}; // the sale that already used it

    // Only a quote neither expired nor used keeps its prices.
    bool holds() const { return !expired && !usadaEn; }
};

// "Precio cotizado en <number>": the reason of a discount that keeps a quoted price.
QString quotedPriceReason(const QString& quoteNumber);

struct PriceChange
{
    QString nombre {};
    QString productId {};
    double antes = 0;
    double ahora = 0;
    std::optional<double> ivaAntes {}; // both set only when the VAT changed
    std::optional<double> ivaAhora {};

    friend bool operator==(const PriceChange&, const PriceChange&) = default;
};

struct Repricing
{
    QList<PosLine> lineas {};
    QList<PriceChange> cambios {};
    QStringList cotizadas {}; // names of quoted lines that keep their quoted price
};

// Every line whose price (or VAT) moved takes the new one; a quoted line keeps its quoted price as an
// authorised manual discount. `customerDiscount` is the customer's default discount as a fraction.
Repricing repriceLines(const QList<PosLine>& lines, const PriceMap& prices, const std::optional<QuoteContext>& quote,
    double customerDiscount);

struct PriceRecheck
{
    enum class Estado {
        Iguales,
        SinRespuesta,
        Cambiaron,
    };
    Estado estado = Estado::Iguales;
    Repricing repricing {}; // when they changed
};

// Asks the prices of the cart's products (the checkout asks the server, within its limit) and
// re-prices; a question that fails or answers nothing counts as "sin_respuesta".
using PriceQuestion = std::function<QCoro::Task<std::optional<PriceMap>>(QStringList productIds)>;

QCoro::Task<PriceRecheck> recheckPricesBeforePrinting(
    QList<PosLine> lineas, std::optional<QuoteContext> cotizacion, double descuentoDelCliente, PriceQuestion consultar);

// "<name>: <old> → <new>", with " (<old VAT> → <new VAT>)" when the VAT changed.
QString priceChangeText(const PriceChange& change);
// The notice of a re-check that found changes: what changed, what kept its quoted price, and that
// nothing printed.
QString priceRecheckMessage(const PriceRecheck& recheck);

struct PmvpViolation
{
    QString nombre {};
    double cobradoUsd = 0; // the unit price with its discount folded in
    double maximoUsd = 0; // PMVP with its VAT, 4 decimals
    double pmvpUsd = 0;

    friend bool operator==(const PmvpViolation&, const PmvpViolation&) = default;
};

// Lines charged above their product's maximum retail price with VAT; products without one are skipped.
QList<PmvpViolation> pmvpViolations(const QList<PosLine>& lines, const QHash<QString, double>& pmvpByProduct);
QString pmvpViolationMessage(const QList<PmvpViolation>& violations);

// The maximum-price check of a cart from the local mirror. It needs no connection, so the checkout runs
// it online and offline alike; a mirror that cannot be read checks nothing.
QList<PmvpViolation> localPmvpViolations(db::Database& db, const QList<PosLine>& lines);

} // namespace talmir::pos
