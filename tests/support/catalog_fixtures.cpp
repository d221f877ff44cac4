/*
 * Writes test rows for products, barcodes, lots and shelf locations straight into the database.
 * Row builders turn a seed into bound values in the column order of the matching INSERT, and both
 * the single-row inserts and the bulk generator go through them, so a new column has to be added
 * to statement, placeholders and builder together. The generator draws from one seeded engine,
 * gathers its rows in memory and writes them at the end, products first.
 */
#include "catalog_fixtures.h"

#include <QList>
#include <QVariantList>

#include <random>

namespace talmir::test {

namespace {

const QString kInsertProduct = QStringLiteral(
    "INSERT INTO products (id, ean, internal_code, description, short_name, category_id, brand_id, brand_name,"
    " active_ingredients, therapeutic_uses, atc_code, current_price_usd, pmvp, is_active, requires_recipe,"
    " product_type, search_text) VALUES ");
const QString kProductRow = QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
const QString kInsertBarcode
    = QStringLiteral("INSERT INTO product_barcodes (id, product_id, barcode, is_primary) VALUES ");
const QString kInsertLot = QStringLiteral(
    "INSERT INTO inventory_lots (id, product_id, branch_id, lot_number, expiration_date, quantity_available, status,"
    " expiry_signal) VALUES ");
// Unlike the three plain INSERTs, a row that collides with a unique key here replaces the old one
// instead of failing.
const QString kInsertLocation
    = QStringLiteral("INSERT OR REPLACE INTO product_locations (product_id, branch_id, codes, habitual) VALUES ");

QVariant orNull(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// Tests presence, not value: a price of 0.0 is stored as 0, and only a missing one becomes NULL.
QVariant orNull(const std::optional<double>& number)
{
    return number ? QVariant(*number) : QVariant();
}

QVariantList productRow(const ProductSeed& p)
{
    // Stays an invalid variant, hence NULL, when the seed asks for a row without search text.
    QVariant searchText;
    if (!p.withoutSearchText)
        searchText = db::buildSearchText(
            { p.description, p.shortName, p.brandName, p.internalCode, p.ean, p.activeIngredients, p.therapeuticUses });
    return { p.id, orNull(p.ean), orNull(p.internalCode), p.description, orNull(p.shortName), orNull(p.categoryId),
        orNull(p.brandId), orNull(p.brandName), orNull(p.activeIngredients), orNull(p.therapeuticUses),
        orNull(p.atcCode), orNull(p.priceUsd), orNull(p.pmvp), p.active ? 1 : 0, p.requiresRecipe ? 1 : 0,
        orNull(p.productType), searchText };
}

// Ids derive from the product and position: product "P1" with two barcodes gives "P1-bc0",
// primary, and "P1-bc1", not primary.
QList<QVariantList> barcodeRows(const ProductSeed& p)
{
    QList<QVariantList> rows;
    for (qsizetype i = 0; i < p.barcodes.size(); ++i)
        rows.append({ p.id + QStringLiteral("-bc") + QString::number(i), p.id, p.barcodes[i], i == 0 ? 1 : 0 });
    return rows;
}

QVariantList lotRow(const LotSeed& lot)
{
    // Checks isNull, not isEmpty as orNull does, so that an empty expiry text stays distinct from
    // a missing one.
    const QVariant expiry = lot.expirationDate.isNull() ? QVariant() : QVariant(lot.expirationDate);
    return { lot.id, lot.productId, lot.branchId, lot.id + QStringLiteral("-N"), expiry, lot.quantity, lot.status,
        orNull(lot.expirySignal) };
}

// "%" and "_" are wildcards in SQL LIKE, so these names show whether a search escapes them.
// Lower-case and accented initials sort differently by bytes than by language rules.
const QStringList kNames = {
    QStringLiteral("Acetaminofén"),
    QStringLiteral("Ibuprofeno"),
    QStringLiteral("Amoxicilina"),
    QStringLiteral("Ácido Clavulánico"),
    QStringLiteral("Loratadina"),
    QStringLiteral("Omeprazol"),
    QStringLiteral("Losartán Potásico"),
    QStringLiteral("Metformina"),
    QStringLiteral("Vitamina C"),
    QStringLiteral("Diclofenac Sódico"),
    QStringLiteral("Cetirizina"),
    QStringLiteral("Salbutamol"),
    QStringLiteral("Atorvastatina"),
    QStringLiteral("Enalapril"),
    QStringLiteral("Azitromicina"),
    QStringLiteral("Prednisona"),
    QStringLiteral("Dexametasona"),
    QStringLiteral("Ñame en polvo"),
    QStringLiteral("Crema Urea 10%"),
    QStringLiteral("Gel_Frío"),
    QStringLiteral("Jabón Neutro"),
    QStringLiteral("Pañales Talla M"),
    QStringLiteral("Champú Anticaspa"),
    QStringLiteral("Alcohol 70%"),
    QStringLiteral("Suero Oral"),
    QStringLiteral("Algodón"),
    QStringLiteral("Gasas Estériles"),
    QStringLiteral("termómetro digital"),
    QStringLiteral("agua oxigenada"),
    QStringLiteral("Ácido Fólico"),
};
const QStringList kForms = {
    QStringLiteral("500 mg"),
    QStringLiteral("250 mg/5 ml"),
    QStringLiteral("10 mg x 30 tabletas"),
    QStringLiteral("jarabe 120 ml"),
    QStringLiteral("crema 30 g"),
    QString(),
    QStringLiteral("caja x 10"),
    QStringLiteral("Niños"),
};
const QStringList kBrands = {
    QStringLiteral("Genven"),
    QStringLiteral("Calox"),
    QStringLiteral("Leti"),
    QStringLiteral("Pfizer"),
    QStringLiteral("Bayer"),
    QStringLiteral("La Santé"),
    QStringLiteral("Elmor"),
    QStringLiteral("Vargas"),
};
const QStringList kIngredients = {
    QStringLiteral("PARACETAMOL"),
    QStringLiteral("IBUPROFENO"),
    QStringLiteral("AMOXICILINA | ÁCIDO CLAVULÁNICO"),
    QStringLiteral("LORATADINA"),
    QStringLiteral("OMEPRAZOL"),
    QString(),
};
const QStringList kUses = {
    QStringLiteral("ANALGÉSICO | ANTIPIRÉTICO"),
    QStringLiteral("ANTIBIÓTICO"),
    QStringLiteral("ANTIHISTAMÍNICO"),
    QStringLiteral("ANTIÁCIDO"),
    QStringLiteral("ANTIHIPERTENSIVO"),
    QString(),
};
// The same moment appears in unlike forms: 16:00 at -04:00 is 20:00 UTC, yet as text it sorts
// before "2026-01-15 20:00:00". The day-first date sorts after every other entry as text, even
// 2099.
const QStringList kExpiries = {
    QString(),
    QStringLiteral(""),
    QStringLiteral("2025-12-01"),
    QStringLiteral("2026-01-15"),
    QStringLiteral("2026-03-31"),
    QStringLiteral("2026-01-15T10:00:00Z"),
    QStringLiteral("2026-01-15 20:00:00"),
    QStringLiteral("2026-01-15T16:00:00-04:00"),
    QStringLiteral("2026-01-15T14:30:00.000Z"),
    QStringLiteral("31/12/2026"),
    QStringLiteral("2099-12-31"),
    QStringLiteral("2026-06-30T00:00:00.000Z"),
};

} // namespace

// The ean and the barcodes are independent here: a seed with only an ean gets no barcode row.
void insertProduct(db::Database& db, const ProductSeed& product)
{
    db.insertInBatches(kInsertProduct, kProductRow, { productRow(product) });
    db.insertInBatches(kInsertBarcode, QStringLiteral("(?,?,?,?)"), barcodeRows(product));
}

void insertLot(db::Database& db, const LotSeed& lot)
{
    db.insertInBatches(kInsertLot, QStringLiteral("(?,?,?,?,?,?,?,?)"), { lotRow(lot) });
}

void insertLocation(
    db::Database& db, const QString& productId, const QString& branchId, const QString& codes, const QString& habitual)
{
    db.insertInBatches(
        kInsertLocation, QStringLiteral("(?,?,?,?)"), { { productId, branchId, codes, orNull(habitual) } });
}

void generateCatalogue(db::Database& db, int count, quint32 seed)
{
    // The engine's sequence is fixed by the C++ standard and plain remainders are used rather than
    // library distributions, so the same seed and count give the same catalogue.
    std::mt19937 random(seed);
    // Takes one draw per call, as chance does; adding, removing or reordering draws changes
    // everything generated after them. The list must not be empty, or the remainder divides by
    // zero.
    const auto pick = [&](const QStringList& list) { return list[int(random() % list.size())]; };
    // The remainder runs from 0 to 99, so chance(5) holds for 0 to 4.
    const auto chance = [&](int percent) { return int(random() % 100) < percent; };

    QList<QVariantList> products, barcodes, lots, locations;
    for (int i = 0; i < count; ++i) {
        ProductSeed p;
        // Ids in no particular order, so equal descriptions do not come out sorted by accident.
        p.id = QStringLiteral("%1-%2").arg(random() % 0xFFFFFF, 6, 16, QLatin1Char('0')).arg(i);
        QString description = pick(kNames);
        if (const QString form = pick(kForms); !form.isEmpty())
            description += QLatin1Char(' ') + form;
        // Drawn apart from brandName below, so a description can mention a different brand from
        // the product's own.
        if (chance(40))
            description += QLatin1Char(' ') + pick(kBrands);
        // Large catalogues get a number to vary the few base names; product 1500 gets 503. The
        // count is tested first, so smaller catalogues spend no draw here.
        if (count > 5000 && chance(70))
            description += QStringLiteral(" %1").arg(i % 997);
        p.description = description;
        p.shortName = chance(50) ? description.left(12) : QString();
        p.internalCode = chance(80) ? QStringLiteral("int-%1").arg(i) : QString();
        p.brandName = pick(kBrands);
        p.brandId = QStringLiteral("brand-") + p.brandName.left(3);
        p.categoryId = QStringLiteral("cat-%1").arg(random() % 7);
        p.activeIngredients = pick(kIngredients);
        p.therapeuticUses = pick(kUses);
        p.atcCode = chance(50) ? QStringLiteral("N02BE0%1").arg(random() % 3) : QString();
        // Prices run from 0.50 to 40.49.
        p.priceUsd = chance(5) ? std::nullopt : std::optional<double>(0.5 + (random() % 4000) / 100.0);
        p.active = !chance(5);
        p.productType = chance(3) ? QStringLiteral("service") : QString();
        p.withoutSearchText = chance(5);
        const int barcodeCount = int(random() % 4);
        // Ten zero-padded digits after "759" make 13. The 64-bit cast keeps the product from
        // wrapping: 2000000000 * 7 leaves 4000000000, giving "7594000000000".
        for (int b = 0; b < barcodeCount; ++b)
            p.barcodes << QStringLiteral("759%1").arg(quint64(random()) * 7 % 10000000000ULL, 10, 10, QLatin1Char('0'));
        p.ean = p.barcodes.isEmpty() ? QString() : p.barcodes.first();

        QVariantList row = productRow(p);
        // Relies on productRow putting the search text last.
        if (chance(1))
            row.last() = QString(); // a search text written empty
        products << row;
        barcodes += barcodeRows(p);

        const int lotCount = int(random() % 4);
        for (int l = 0; l < lotCount; ++l) {
            LotSeed lot;
            lot.id = QStringLiteral("%1-L%2").arg(p.id).arg(l);
            lot.productId = p.id;
            lot.branchId = QStringLiteral("B%1").arg(1 + random() % 3);
            // Zero or 1.00 to 50.99. Status, expiry and signal are drawn separately, so an
            // available lot may hold nothing and a sold-out one may hold stock.
            lot.quantity = chance(10) ? 0.0 : 1 + (random() % 5000) / 100.0;
            lot.expirationDate = pick(kExpiries);
            lot.status = chance(85) ? QStringLiteral("available") : QStringLiteral("sold_out");
            // Of ten values, 0-4 give no signal, 5-6 green, 7 yellow and 8-9 expired.
            const int signal = int(random() % 10);
            lot.expirySignal = signal < 5 ? QString()
                : signal < 7              ? QStringLiteral("GREEN")
                : signal < 8              ? QStringLiteral("YELLOW")
                                          : QStringLiteral("EXPIRED");
            lots << lotRow(lot);
        }
        // Product 120 gets "PRI-A-20,PRI-B-01"; when a habitual place is set, it is the first of
        // these codes.
        if (chance(30))
            locations.append({ p.id, QStringLiteral("B1"), QStringLiteral("PRI-A-%1,PRI-B-01").arg(i % 50),
                chance(50) ? QVariant(QStringLiteral("PRI-A-%1").arg(i % 50)) : QVariant() });
        if (chance(10))
            locations.append({ p.id, QStringLiteral("B2"), QStringLiteral("SEC-%1").arg(i % 20), QVariant() });
    }
    // A single transaction spares SQLite a commit per batch, which matters for large counts.
    db.transaction([&] {
        db.insertInBatches(kInsertProduct, kProductRow, products);
        db.insertInBatches(kInsertBarcode, QStringLiteral("(?,?,?,?)"), barcodes);
        db.insertInBatches(kInsertLot, QStringLiteral("(?,?,?,?,?,?,?,?)"), lots);
        db.insertInBatches(kInsertLocation, QStringLiteral("(?,?,?,?)"), locations);
    });
}

} // namespace talmir::test
