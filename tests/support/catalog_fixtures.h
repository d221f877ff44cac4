#pragma once

#include "db/database.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::test {

// A product written as the catalogue pull writes it (search_text built from the same parts).
struct ProductSeed
{
    QString id {};
    QString description {};
    QString shortName {};
    QString internalCode {};
    QString ean {};
    QString brandId {};
    QString brandName {};
    QString categoryId {};
    QString activeIngredients {};
    QString therapeuticUses {};
    QString atcCode {};
    std::optional<double> priceUsd = 1.0;
    std::optional<double> pmvp {};
    bool active = true;
    bool requiresRecipe = false;
    QString productType {}; // "service" or empty
    bool withoutSearchText = false; // a row written before the column was filled
    QStringList barcodes {}; // the first is the primary one
};

struct LotSeed
{
    QString id {};
    QString productId {};
    QString branchId {};
    double quantity = 0;
    QString expirationDate {}; // null: NULL; an empty text is stored as such
    QString status = QStringLiteral("available");
    QString expirySignal {}; // empty: NULL
};

void insertProduct(db::Database& db, const ProductSeed& product);
void insertLot(db::Database& db, const LotSeed& lot);
void insertLocation(db::Database& db, const QString& productId, const QString& branchId, const QString& codes,
    const QString& habitual = {});

// A catalogue of `count` products with barcodes, lots in branches "B1".."B3" and locations, made from
// `seed`: accented and plain names, repeated descriptions, "%" and "_" in names, rows without search
// text, inactive, unpriced and service products, lots of every expiry form and status. The lots' expiries
// lie around 2026-01-15.
void generateCatalogue(db::Database& db, int count, quint32 seed);

} // namespace talmir::test
