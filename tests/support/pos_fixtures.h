#pragma once

// Small records of the sale in progress for the sales-screen tests and benchmarks. Header-only, so
// that only the areas that link talmir_pos include it.

#include "pos/pos_types.h"

namespace talmir::test {

// A product as the sales screen caches it: no barcode (units count when picked), priced, in stock.
inline pos::CatalogItem catalogItem(
    const QString& id, double price = 10, double stock = 10, bool hasBarcode = false, double vatRate = 0)
{
    pos::CatalogItem item;
    item.id = id;
    item.sku = id;
    item.name = QStringLiteral("Producto ") + id;
    item.price = price;
    item.hasPrice = true;
    item.stock = stock;
    item.hasBarcode = hasBarcode;
    item.vatRate = vatRate;
    return item;
}

inline pos::PosLine posLine(const QString& productId, double quantity, double unitPrice = 10, double vatRate = 0)
{
    pos::PosLine line;
    line.productId = productId;
    line.sku = productId;
    line.name = QStringLiteral("Producto ") + productId;
    line.unitPrice = unitPrice;
    line.vatRate = vatRate;
    line.quantity = quantity;
    return line;
}

inline pos::PosCustomer customer(const QString& doc, std::optional<double> discountPercent = std::nullopt)
{
    pos::PosCustomer c;
    c.doc = doc;
    c.name = QStringLiteral("Cliente ") + doc;
    c.type = QStringLiteral("Frecuente");
    c.defaultDiscountPercent = discountPercent;
    return c;
}

inline payments::PaymentLine payment(qint64 id, const QString& method, double usd, bool isFx = false)
{
    payments::PaymentLine p;
    p.id = id;
    p.method = method;
    p.methodLabel = method;
    p.amountUSD = usd;
    p.isFx = isFx;
    return p;
}

} // namespace talmir::test
