/*
 * Turns product rows into sales items and holds the rules for prices, doses and lots that apply to
 * them. Row values pass through small readers that absorb nulls and unreadable numbers, so
 * building an item does not fail on them. Doses go through one parser whether they come from a
 * row, an item or a cart line, which keeps the same range everywhere. Picking a product copies its
 * base item and overlays price, lot stock and promotion. Lot allocation later walks the lots in
 * the order given, skipping expired ones just as the stock sum does.
 */
#include "pos/catalog_item.h"

#include "data/catalog_repository.h"
#include "sync/tax_settings.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// A null column stays a null string, which callers tell apart from an empty one with isNull().
QString text(const db::Row& row, const char* column)
{
    const QVariant value = row.value(QLatin1String(column));
    return value.isNull() ? QString() : value.toString();
}

// The number is tried first so that the text "0.0" reads as false; toBool() alone would take it as
// true. Text that is no number, such as "true", falls back to toBool().
bool flag(const db::Row& row, const char* column)
{
    const QVariant value = row.value(QLatin1String(column));
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number != 0 : value.toBool();
}

std::optional<double> number(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    bool ok = false;
    const double result
        = value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
    if (!ok || !std::isfinite(result))
        return std::nullopt;
    return result;
}

bool isWeightUnit(const QString& unit)
{
    return unit == u"KG"_s || unit == u"G"_s || unit == u"L"_s || unit == u"ML"_s;
}

QStringList splitTrimmed(const QString& value, const QString& separator)
{
    QStringList parts;
    for (const QString& part : value.split(separator)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    return parts;
}

} // namespace

double roundQuantity(double quantity)
{
    // Adding 0.5 before floor sends halves upwards: 0.0625 becomes 62.5, then 63, then 0.063. For
    // negatives that means towards zero, so -0.0625 gives -0.062.
    return std::floor(quantity * 1000.0 + 0.5) / 1000.0;
}

CatalogItem toCatalogItem(const db::Row& row, const sync::TaxSettings& tax)
{
    CatalogItem item;
    item.id = text(row, "id");

    const QStringList barcodes = splitTrimmed(text(row, "barcodes_csv"), u","_s);
    const QString ean = text(row, "ean").trimmed();
    const QString internalCode = text(row, "internal_code").trimmed();
    item.codigos = barcodes;
    for (const QString& code : { ean, internalCode }) {
        if (!code.isEmpty())
            item.codigos << code;
    }
    // The shown code is the first one available: barcode, EAN, internal code, and finally the
    // first six characters of the id, so a product without codes still has something to show.
    const QString firstBarcode = barcodes.isEmpty() ? QString() : barcodes.first();
    if (!firstBarcode.isEmpty())
        item.sku = firstBarcode;
    else if (!ean.isEmpty())
        item.sku = ean;
    else if (!internalCode.isEmpty())
        item.sku = internalCode;
    else
        item.sku = item.id.left(6);

    item.name = text(row, "description");
    item.shortName = text(row, "short_name");
    item.presentation = text(row, "presentation");
    if (item.presentation.isNull())
        item.presentation = u""_s;
    item.lab = text(row, "brand_name");
    if (item.lab.isNull())
        item.lab = u""_s;

    const QVariant price = row.value(u"current_price_usd"_s);
    // Presence is judged on the column itself, because a missing price also ends up as 0 below; a
    // real price of 0 still counts as a price.
    item.hasPrice = price.isValid() && !price.isNull();
    item.price = number(price).value_or(0);
    item.vatRate = tax.vatRateOfClass(text(row, "tax_type"));

    // Units are compared exactly, in upper case, and matter only when the settings allow selling
    // by weight; otherwise a KG product is sold in whole units.
    const bool byWeight = tax.sellsByWeight() && isWeightUnit(text(row, "unit_of_measure"));
    item.decimales = byWeight ? 3 : 0;
    const bool fractioned = number(row.value(u"sells_fractioned"_s)).value_or(0) == 1;
    // An internal code alone does not count as a barcode, and fractioned or weighed products are
    // left out even when they have one.
    item.hasBarcode = (!firstBarcode.isEmpty() || !ean.isEmpty()) && !fractioned && !byWeight;
    item.esServicio = text(row, "product_type") == u"service"_s;
    item.stock = item.esServicio ? kServiceStock : number(row.value(u"total_stock"_s)).value_or(0);
    item.categoryId = text(row, "category_id");
    item.requiresRx = flag(row, "requires_recipe");
    item.isControlled = flag(row, "is_controlled");
    item.isAntibiotic = flag(row, "is_antibiotic");
    item.isChronicUse = flag(row, "is_chronic_use");
    item.activo = text(row, "active_ingredients");
    item.atc = text(row, "atc_code");
    const QString uses = text(row, "therapeutic_uses");
    if (!uses.isNull()) {
        // "Dolor | Fiebre" gives two tags, joined again as "Dolor · Fiebre"; blank pieces are
        // dropped.
        item.tags = splitTrimmed(uses, u" | "_s);
        if (!item.tags.isEmpty())
            item.accionTerapeutica = item.tags.join(u" · "_s);
    }
    item.dailyDose = parseDailyDose(row.value(u"daily_dose"_s));
    if (const auto location = data::parseProductLocation(text(row, "ubicaciones"))) {
        item.ubicaciones = location->codigos;
        item.ubicacionHabitual = location->habitual;
    }
    return item;
}

std::optional<double> parseDailyDose(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    double dose = 0;
    if (value.typeId() == QMetaType::QString) {
        QString typed = value.toString().trimmed();
        // Only the first comma becomes a point, so "1,5" reads as 1.5 while "1,234,5" keeps a
        // comma and fails the pattern.
        const qsizetype comma = typed.indexOf(u',');
        if (comma >= 0)
            typed[comma] = u'.';
        static const QRegularExpression valid(u"^(\\d+\\.?\\d*|\\.\\d+)$"_s);
        if (!valid.match(typed).hasMatch())
            return std::nullopt;
        dose = typed.toDouble();
    } else {
        bool ok = false;
        dose = value.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (!std::isfinite(dose) || dose <= 0 || dose > 100)
        return std::nullopt;
    // A positive dose can still vanish in rounding: 0.0004 becomes 0 and counts as no dose.
    const double rounded = roundQuantity(dose);
    if (rounded == 0)
        return std::nullopt;
    return rounded;
}

std::optional<double> dailyDoseOfItem(const CatalogItem& item)
{
    if (!item.isChronicUse || !item.dailyDose)
        return std::nullopt;
    return parseDailyDose(*item.dailyDose);
}

bool showsDailyDose(const PosLine& line, bool hasCustomer, bool returnMode)
{
    return line.isChronicUse && hasCustomer && !returnMode;
}

std::optional<double> dailyDoseForSale(const PosLine& line, bool identifiedCustomer)
{
    if (!identifiedCustomer || !line.dailyDose)
        return std::nullopt;
    return parseDailyDose(*line.dailyDose);
}

QString formatDailyDose(const QVariant& value)
{
    const auto dose = parseDailyDose(value);
    if (!dose)
        return u""_s;
    return QString::number(*dose, 'g', 15).replace(u'.', u',');
}

CatalogItem pricedCatalogItem(const PricedItemInput& input)
{
    CatalogItem item = input.base;
    if (input.resolvedPrice)
        item.price = input.resolvedPrice->priceUsd.value_or(input.base.price);
    // The lot sum replaces the base stock even when there are no lots, which leaves a product at
    // 0.
    if (!input.base.esServicio) {
        double stock = 0;
        for (const LotRecord& lot : input.lots) {
            if (lot.expirySignal != u"EXPIRED"_s)
                stock += lot.quantityAvailable;
        }
        item.stock = stock;
    }
    // Any discount on the base item is cleared first, so only the promotion passed in can set one.
    item.discount.reset();
    item.promoName.clear();
    if (input.promo && input.promo->applicable && input.promo->grossTotalUsd > 0 && input.promo->discountUsd > 0) {
        // The discount is a fraction of the gross total: 2 off 8 gives 0.25. The check above rules
        // out a zero divisor, and the cap keeps the price from going negative.
        item.discount = std::min(1.0, input.promo->discountUsd / input.promo->grossTotalUsd);
        item.promoName = input.promo->promotionName;
    }
    return item;
}

QString lotExpiryShown(const QString& expirationDate)
{
    const QString day = expirationDate.left(10);
    if (day.trimmed().isEmpty() || day == kNoExpiryDate)
        return {};
    return day;
}

LotAllocation allocateLots(const QList<LotRecord>& lots, double quantity)
{
    LotAllocation allocation;
    // A quantity that is not finite counts as 0, giving no lots and no shortfall.
    double remaining = std::isfinite(quantity) ? quantity : 0;
    for (const LotRecord& lot : lots) {
        if (remaining <= 0)
            break;
        if (lot.expirySignal == u"EXPIRED"_s || !(lot.quantityAvailable > 0))
            continue;
        // Rounding both the amount taken and the rest removes binary leftovers; otherwise 0.8
        // units from lots of 0.7 and 0.1 could leave a tiny rest reported as missing.
        const double taken = roundQuantity(std::min(lot.quantityAvailable, remaining));
        remaining = roundQuantity(remaining - taken);
        const QString number = lot.lotNumber.trimmed();
        allocation.lotes << LotTaken { number.isEmpty() ? u"Sin número"_s : number, lotExpiryShown(lot.expirationDate),
            taken };
    }
    // Asking 10 units of lots holding 4 and 3 takes both and leaves 3 here.
    allocation.falta = remaining > 0 ? remaining : 0;
    return allocation;
}

} // namespace talmir::pos
