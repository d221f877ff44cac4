/*
 * Mirrors the server's promotions in two local tables and works out what they give a cart line. On
 * the way in, upsertLocalPromotions turns loosely typed JSON into column values through the small
 * helpers at the top. On the way out, findApplicablePromotions selects the rows in force, filters
 * them with promotionWindowOpen and promotionScopesMatch, and prices the rest with
 * calculateLocalPromotionDiscount. The results are separate offers that are not yet combined:
 * choosing among them needs the stackable flag and mode copied in at the end. The database holds
 * the shared state, and an empty or null column generally means "no restriction", a convention
 * both directions rely on.
 */
#include "data/promotions_repository.h"

#include "core/money.h"
#include "data/till_values.h"

#include <QHash>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace talmir::data {

namespace {

const QString kDeleteScopes = QStringLiteral("DELETE FROM promotion_scopes");
const QString kDeletePromotions = QStringLiteral("DELETE FROM promotions");
// The 21 placeholders are positional, so the value list in upsertLocalPromotions must keep this
// column order. updated_at comes from SQLite's own UTC clock, not from a Clock.
const QString kInsertPromotion = QStringLiteral(
    "INSERT OR REPLACE INTO promotions (id, name, description, type, value, buy_quantity, get_quantity,"
    " min_quantity, max_uses, uses_count, priority, stackable, max_discount_amount, max_discount_percent,"
    " effective_from, effective_to, is_active, discount_mode, days_of_week, hour_from, hour_to, updated_at)"
    " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?, datetime('now'))");
const QString kInsertScope = QStringLiteral(
    "INSERT INTO promotion_scopes (id, promotion_id, scope_type, scope_id, category_ids) VALUES (?,?,?,?,?)");

const QString kProductFacts = QStringLiteral("SELECT category_id, brand_id FROM products WHERE id = ?");

// Start and end are compared as instants: the server's ISO texts may carry milliseconds or an offset.
const QString kPromotionsInForce
    = QStringLiteral("SELECT * FROM promotions"
                     " WHERE is_active = 1 AND julianday(effective_from) <= julianday(?1)"
                     " AND (effective_to IS NULL OR julianday(effective_to) > julianday(?1))"
                     " AND (max_uses IS NULL OR uses_count < max_uses)"
                     " ORDER BY priority DESC, julianday(effective_from), id");

// %1 takes one "?" per promotion id. Ordering by rowid keeps the scopes in the order they were
// inserted.
const QString kScopesOf = QStringLiteral(
    "SELECT promotion_id, scope_type, scope_id, category_ids FROM promotion_scopes WHERE promotion_id IN (%1)"
    " ORDER BY rowid");

const QString kCountActive = QStringLiteral("SELECT COUNT(*) AS n FROM promotions WHERE is_active = 1");

// Added to a UTC time to read Caracas wall-clock fields: 02:30 UTC on Tuesday becomes 22:30 on
// Monday.
constexpr int kCaracasOffsetSeconds = -4 * 3600;

// Gives scalars one text form, so an id sent as the number 12 and one sent as "12" compare equal
// later. Null, missing, list and object values give an invalid QVariant, which stands for null.
QVariant text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QLocale::c().toString(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// A parsed 0 stays a value and does not become null; for the discount caps, 0 means "no discount
// at all" while null means "no cap".
QVariant jsonNumberOrNull(const QJsonValue& value)
{
    const auto parsed = jsonNumber(value);
    return parsed ? QVariant(*parsed) : QVariant();
}

// A whole number of a promotion; one beyond what an integer holds refuses the whole list.
QVariant jsonIntegerOrNull(const QJsonValue& value, const QString& field)
{
    return integerOrNull(jsonInteger(value, field));
}

// `absent` decides for a missing or null field: isActive passes true and stackable false. Text
// counts as set when it is "true" or "1" after trimming and lowercasing; other text, lists and
// objects give 0.
int flag(const QJsonValue& value, bool absent)
{
    if (value.isUndefined() || value.isNull())
        return absent ? 1 : 0;
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (value.isDouble())
        return value.toDouble() != 0 ? 1 : 0;
    const QString textValue = value.toString().trimmed().toLower();
    return textValue == QLatin1String("true") || textValue == QLatin1String("1") ? 1 : 0;
}

// An empty list is stored as null. For days of the week both read back as "every day", because
// dayAllowed accepts an empty list.
QVariant jsonListOrNull(const QJsonValue& value)
{
    if (!value.isArray() || value.toArray().isEmpty())
        return {};
    return jsonText(value.toArray());
}

// Matters above all for effective_to: the in-force query treats null as "no end", while an empty
// text has no julianday, so its comparison would fail and the promotion would never be selected.
QVariant nonEmptyTextOrNull(const QJsonValue& value)
{
    const QVariant result = text(value);
    return result.toString().isEmpty() ? QVariant() : result;
}

QString amountText(double amount)
{
    return QString::number(amount, 'f', 2);
}

QString quantityText(double quantity)
{
    return QLocale::c().toString(quantity, 'g', QLocale::FloatingPointShortest);
}

// Text that does not parse counts as an empty list, which has opposite effects on its two users:
// dayAllowed then accepts any day, while listContains finds nothing.
QJsonArray jsonList(const QString& json)
{
    return parseJsonArray(json).value_or(QJsonArray());
}

// Minutes since midnight of a strict "HH:MM", or -1.
int minutesOf(const QString& hour)
{
    // Anchored on the whole text: "$" alone would also accept an hour followed by a line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(([01]\d|2[0-3]):([0-5]\d))")));
    const auto match = pattern.match(hour);
    if (!match.hasMatch())
        return -1;
    // "08:30" gives 8 * 60 + 30 = 510; the largest result is 1439, for "23:59".
    return match.captured(1).toInt() * 60 + match.captured(2).toInt();
}

// `local` must already be shifted to Caracas time, since just its date is read. Qt numbers
// weekdays from 1 for Monday to 7 for Sunday, so [6,7] means the weekend.
bool dayAllowed(const QJsonArray& days, const QDateTime& local)
{
    if (days.isEmpty())
        return true;
    const int weekday = local.date().dayOfWeek();
    for (const auto& day : days) {
        const auto parsed = jsonNumber(day);
        if (parsed && *parsed == weekday)
            return true;
    }
    return false;
}

// Entries pass through text() first, so numeric ids in the JSON list still match the text id of
// the product.
bool listContains(const QString& json, const QString& id)
{
    for (const auto& entry : jsonList(json))
        if (text(entry).toString() == id)
            return true;
    return false;
}

} // namespace

// Nullable numbers stay optional so that "no cap" can be told from a cap of 0. The text columns
// need no such care: a null mode, day list or hour arrives as a null QString, which the readers
// take as none.
LocalPromotion LocalPromotion::fromRow(const db::Row& row)
{
    LocalPromotion promotion;
    promotion.id = row.value(QStringLiteral("id")).toString();
    promotion.name = row.value(QStringLiteral("name")).toString();
    promotion.type = row.value(QStringLiteral("type")).toString();
    promotion.value = row.value(QStringLiteral("value")).toDouble();
    promotion.buyQuantity = optionalInteger(row.value(QStringLiteral("buy_quantity")));
    promotion.getQuantity = optionalInteger(row.value(QStringLiteral("get_quantity")));
    promotion.minQuantity = row.value(QStringLiteral("min_quantity")).toDouble();
    promotion.stackable = row.value(QStringLiteral("stackable")).toLongLong() != 0;
    promotion.maxDiscountAmount = optionalDouble(row.value(QStringLiteral("max_discount_amount")));
    promotion.maxDiscountPercent = optionalDouble(row.value(QStringLiteral("max_discount_percent")));
    promotion.discountMode = row.value(QStringLiteral("discount_mode")).toString();
    promotion.daysOfWeek = row.value(QStringLiteral("days_of_week")).toString();
    promotion.hourFrom = row.value(QStringLiteral("hour_from")).toString();
    promotion.hourTo = row.value(QStringLiteral("hour_to")).toString();
    return promotion;
}

void upsertLocalPromotions(db::Database& db, const QJsonArray& promotions)
{
    db.transaction([&] {
        // Scopes go before their promotions, so no scope is left pointing at a deleted row. Both
        // tables are emptied because a promotion missing from the new list must stop applying.
        db.execute(kDeleteScopes);
        db.execute(kDeletePromotions);
        for (const auto& item : promotions) {
            const QJsonObject p = item.toObject();
            const auto value = jsonNumber(p.value(QLatin1String("value")));
            const auto minQuantity = jsonNumber(p.value(QLatin1String("minQuantity")));
            const auto usesCount = jsonNumber(p.value(QLatin1String("usesCount")));
            const auto priority = jsonInteger(p.value(QLatin1String("priority")), QStringLiteral("priority"));
            // Defaults are chosen field by field: a missing or zero minQuantity becomes 1, a
            // missing value, usesCount or priority becomes 0, and a missing isActive means active.
            // Nullable columns keep null, which the in-force query and the discount calculation
            // read as "no limit".
            db.execute(kInsertPromotion,
                {
                    text(p.value(QLatin1String("id"))),
                    text(p.value(QLatin1String("name"))),
                    text(p.value(QLatin1String("description"))),
                    text(p.value(QLatin1String("type"))),
                    value.value_or(0.0),
                    jsonIntegerOrNull(p.value(QLatin1String("buyQuantity")), QStringLiteral("buyQuantity")),
                    jsonIntegerOrNull(p.value(QLatin1String("getQuantity")), QStringLiteral("getQuantity")),
                    minQuantity && *minQuantity != 0 ? *minQuantity : 1.0,
                    jsonIntegerOrNull(p.value(QLatin1String("maxUses")), QStringLiteral("maxUses")),
                    usesCount.value_or(0.0),
                    priority.value_or(0),
                    flag(p.value(QLatin1String("stackable")), false),
                    jsonNumberOrNull(p.value(QLatin1String("maxDiscountAmount"))),
                    jsonNumberOrNull(p.value(QLatin1String("maxDiscountPercent"))),
                    text(p.value(QLatin1String("effectiveFrom"))),
                    nonEmptyTextOrNull(p.value(QLatin1String("effectiveTo"))),
                    flag(p.value(QLatin1String("isActive")), true),
                    nonEmptyTextOrNull(p.value(QLatin1String("discountMode"))),
                    jsonListOrNull(p.value(QLatin1String("daysOfWeek"))),
                    nonEmptyTextOrNull(p.value(QLatin1String("hourFrom"))),
                    nonEmptyTextOrNull(p.value(QLatin1String("hourTo"))),
                });
            // A missing or malformed `scopes` yields no rows here, and promotionScopesMatch lets a
            // promotion without scopes apply to any product in any branch.
            for (const auto& scopeItem : p.value(QLatin1String("scopes")).toArray()) {
                const QJsonObject scope = scopeItem.toObject();
                db.execute(kInsertScope,
                    {
                        text(scope.value(QLatin1String("id"))),
                        text(p.value(QLatin1String("id"))),
                        text(scope.value(QLatin1String("scopeType"))),
                        text(scope.value(QLatin1String("scopeId"))),
                        jsonListOrNull(scope.value(QLatin1String("categoryIds"))),
                    });
            }
        }
    });
}

bool promotionWindowOpen(
    const QString& daysOfWeekJson, const QString& hourFrom, const QString& hourTo, const QDateTime& moment)
{
    const QJsonArray days = jsonList(daysOfWeekJson);
    const QDateTime local = moment.toUTC().addSecs(kCaracasOffsetSeconds);
    const int from = minutesOf(hourFrom);
    const int to = minutesOf(hourTo);
    // Without two valid and different hours there is no hour range, so the weekday alone decides.
    // Equal hours, such as 08:00 to 08:00, therefore mean the whole day.
    if (from < 0 || to < 0 || from == to)
        return dayAllowed(days, local);
    // Seconds are dropped. The start is included and the end is not: a window from 08:00 to 12:00
    // is open at 11:59:59 and closed at 12:00:00.
    const int minute = local.time().hour() * 60 + local.time().minute();
    if (from < to)
        return from <= minute && minute < to && dayAllowed(days, local);
    // Crosses midnight: the hours after midnight belong to the day the window opened.
    if (minute >= from)
        return dayAllowed(days, local);
    // With 22:00 to 02:00 on day 5, Saturday at 01:00 is minute 60, below 120, so Friday is
    // checked and the window is open. Friday at 01:00 checks Thursday and is closed.
    if (minute < to)
        return dayAllowed(days, local.addDays(-1));
    return false;
}

// Scopes fall into two groups, product-like and branch. Within a group one match is enough; across
// groups both must hold. A group with no scopes sets no restriction, which is why presence and
// match are tracked separately.
bool promotionScopesMatch(const QList<PromotionScopeRow>& scopes, const ProductFacts& product, const QString& branchId)
{
    bool anyProductScope = false;
    bool productMatched = false;
    bool anyBranchScope = false;
    bool branchMatched = false;
    for (const auto& scope : scopes) {
        const QString& type = scope.scopeType;
        if (type == QLatin1String("product")) {
            anyProductScope = true;
            productMatched = productMatched || scope.scopeId == product.productId;
        } else if (type == QLatin1String("category")) {
            anyProductScope = true;
            // The emptiness test is needed because Qt treats null and empty strings as equal: a
            // scope stored without an id would otherwise match a product without a category. The
            // brand and branch cases guard the same way.
            productMatched = productMatched
                || (!product.categoryId.isEmpty()
                    && (scope.scopeId == product.categoryId || listContains(scope.categoryIds, product.categoryId)));
        } else if (type == QLatin1String("laboratory") || type == QLatin1String("brand")) {
            anyProductScope = true;
            productMatched = productMatched || (!product.brandId.isEmpty() && scope.scopeId == product.brandId);
        } else if (type == QLatin1String("branch")) {
            anyBranchScope = true;
            branchMatched = branchMatched || (!branchId.isEmpty() && scope.scopeId == branchId);
        }
    }
    // Scopes for category A, category B and branch 1 accept a product of B in branch 1, but refuse
    // it in branch 2.
    return (!anyProductScope || productMatched) && (!anyBranchScope || branchMatched);
}

LinePromotion calculateLocalPromotionDiscount(
    const LocalPromotion& promotion, std::optional<double> priceUsd, std::optional<double> quantity)
{
    LinePromotion result;
    result.promotionId = promotion.id;
    result.promotionName = promotion.name;
    result.type = promotion.type;
    // Without a price or a positive quantity the result stays applicable with all amounts at 0, as
    // there is nothing to measure yet. The negated comparison also catches NaN.
    if (!priceUsd || !quantity || !(*quantity > 0))
        return result;
    const double price = *priceUsd;
    const double units = *quantity;
    const double gross = round4(price * units);
    result.grossTotalUsd = gross;
    result.finalTotalUsd = gross;

    // The totals are already set, so a refused promotion still reports the full gross as its final
    // total.
    if (units < promotion.minQuantity) {
        result.applicable = false;
        result.reason = QStringLiteral("Cantidad mínima requerida: %1").arg(quantityText(promotion.minQuantity));
        return result;
    }

    double discount = 0;
    if (promotion.type == QLatin1String("percentage")) {
        discount = round4(gross * promotion.value / 100.0);
    } else if (promotion.type == QLatin1String("fixed_amount")) {
        // A unit discount equal to the price is refused too, so this type never makes a line free:
        // 5 off a price of 5 does not apply, 5 off 5.01 does.
        if (!(price > promotion.value)) {
            result.applicable = false;
            result.reason = QStringLiteral("El descuento por unidad (USD %1) no es menor que el precio (USD %2)")
                                .arg(amountText(promotion.value), amountText(price));
            return result;
        }
        discount = round4(promotion.value * units);
    } else if (promotion.type == QLatin1String("buy_x_get_y")) {
        // Free units come in complete groups of bought plus free. Buy 2 get 1 with 7 units:
        // floor(7 / 3) * 1 = 2 free, and at a price of 1.50 the discount is 3.00.
        const double get = static_cast<double>(promotion.getQuantity.value_or(0));
        const double group = static_cast<double>(promotion.buyQuantity.value_or(0)) + get;
        // Missing or zero quantities would divide by zero; the promotion then stays applicable
        // with no discount.
        if (group > 0) {
            result.freeUnits = std::floor(units / group) * get;
            discount = round4(result.freeUnits * price);
        }
    }

    // The caps run one after another, so the smallest wins. On a gross of 20, 50 percent gives 10,
    // an amount cap of 8 lowers it to 8 and a 30 percent cap to 6, leaving 14 to pay.
    if (promotion.maxDiscountAmount)
        discount = std::min(discount, *promotion.maxDiscountAmount);
    if (promotion.maxDiscountPercent)
        discount = std::min(discount, round4(gross * *promotion.maxDiscountPercent / 100.0));
    // Keeps the final total from going below zero, for example with a percentage above 100.
    discount = std::min(discount, gross);
    result.discountUsd = discount;
    result.finalTotalUsd = round4(gross - discount);
    return result;
}

QList<LinePromotion> findApplicablePromotions(db::Database& db, const Clock& clock, const PromotionLineQuery& query)
{
    ProductFacts product;
    product.productId = query.productId;
    const auto facts = db.select(kProductFacts, { query.productId });
    // A product missing from the local table keeps an empty category and brand, so category and
    // brand scopes cannot match it, but a scope on its product id still can.
    if (!facts.isEmpty()) {
        product.categoryId = facts.first().value(QStringLiteral("category_id")).toString();
        product.brandId = facts.first().value(QStringLiteral("brand_id")).toString();
    }

    // One instant serves both the date query and the hour window, so a clock tick between them
    // cannot split the decision.
    const QDateTime moment = query.at.value_or(clock.now());
    const auto rows = db.select(kPromotionsInForce, { Clock::isoText(moment) });
    if (rows.isEmpty())
        return {};

    QVariantList ids;
    QStringList marks;
    for (const auto& row : rows) {
        ids << row.value(QStringLiteral("id"));
        marks << QStringLiteral("?");
    }
    // Scopes for all the rows are fetched in one query and grouped by promotion, instead of one
    // query per promotion.
    QHash<QString, QList<PromotionScopeRow>> scopesOf;
    for (const auto& row : db.select(kScopesOf.arg(marks.join(QLatin1Char(','))), ids)) {
        scopesOf[row.value(QStringLiteral("promotion_id")).toString()].append({
            row.value(QStringLiteral("scope_type")).toString(),
            row.value(QStringLiteral("scope_id")).toString(),
            row.value(QStringLiteral("category_ids")).toString(),
        });
    }

    QList<LinePromotion> results;
    // Walking `rows` and not the hash preserves the query's priority order in the result. A
    // promotion with no entry in the hash gets an empty scope list, which matches.
    for (const auto& row : rows) {
        const auto promotion = LocalPromotion::fromRow(row);
        if (!promotionWindowOpen(promotion.daysOfWeek, promotion.hourFrom, promotion.hourTo, moment))
            continue;
        if (!promotionScopesMatch(scopesOf.value(promotion.id), product, query.branchId))
            continue;
        auto result = calculateLocalPromotionDiscount(promotion, query.priceUsd, query.quantity);
        // The calculation leaves these two unset, and the combiner needs them to decide how this
        // promotion joins the others.
        result.stackable = promotion.stackable;
        result.mode = promotion.discountMode;
        results << result;
    }
    return results;
}

// Counts by the active flag alone, so promotions outside their dates or with their uses spent are
// included.
qint64 countLocalPromotions(db::Database& db)
{
    return countOf(db, kCountActive);
}

} // namespace talmir::data
