/*
 * Reads products out of the local SQLite catalogue for search, barcode lookup and substitutes, and
 * applies prices scheduled for later. Queries are put together from the SQL fragments below, with
 * values bound by position, so a value list must grow in the same order as the question marks in
 * its text. A search goes to the database's searcher, else to the connection's own index, else to
 * a plain statement, and the first two fall back to that statement when the index has no answer.
 * Lookups by id run in slices whose rows are joined afterwards.
 */
#include "data/catalog_repository.h"

#include "data/catalog_index.h"
#include "data/catalog_search.h"
#include "data/lots_repository.h"
#include "data/till_values.h"

#include <QSet>

namespace talmir::data {

namespace {

const QString kSearchColumns = QStringLiteral(
    "p.id, p.ean, p.internal_code, p.description, p.short_name, p.category_id, p.category_name, p.brand_id,"
    " p.brand_name, p.presentation, p.tax_type, p.pmvp, p.requires_recipe, p.is_controlled, p.is_antibiotic,"
    " p.sells_fractioned, p.units_per_package, p.unit_of_measure, p.product_type, p.is_active, p.is_chronic_use,"
    " p.daily_dose, p.current_price_usd, p.active_ingredients, p.therapeutic_uses, p.atc_code, p.updated_at");

// Every column of `products` but the stored total_stock, which the computed one replaces.
const QString kAllColumns = kSearchColumns + QStringLiteral(", p.search_text");

// SUM over no lots is null, hence the COALESCE to 0. The first slot takes the usable-lot
// condition, which binds the current moment, and the second an optional branch condition, so the
// moment is bound before the branch.
const QString kUsableStock = QStringLiteral(
    "COALESCE((SELECT SUM(l.quantity_available) FROM inventory_lots l WHERE l.product_id = p.id AND %1%2), 0)");

// Joining with a null gives null in SQL, so a missing habitual becomes an empty string to keep the
// codes: null and "A1,B2" read as ";A1,B2". Without a branch condition the row with the lowest
// branch_id is taken.
const QString kLocation = QStringLiteral(
    "(SELECT COALESCE(pl.habitual, '') || ';' || pl.codes FROM product_locations pl WHERE pl.product_id = p.id%1"
    " ORDER BY pl.branch_id LIMIT 1) AS ubicaciones");

// The inner SELECT exists for its ORDER BY: GROUP_CONCAT joins the rows as they reach it, so they
// are sorted before they get there.
const QString kBarcodesCsv
    = QStringLiteral("(SELECT GROUP_CONCAT(x.barcode, ',') FROM (SELECT b.barcode FROM product_barcodes b"
                     " WHERE b.product_id = p.id ORDER BY b.is_primary DESC, b.rowid) x) AS barcodes_csv");

const QString kInStock = QStringLiteral("EXISTS (SELECT 1 FROM inventory_lots l WHERE l.product_id = p.id AND %1%2)");

// Eight placeholders: one for the normalised pattern, six for the raw columns read when
// search_text is null, and one for the barcodes. searchConditions binds one normalised and seven
// raw patterns to match, so a column added here needs another value there.
const QString kTextMatch = QStringLiteral(
    "(p.search_text LIKE ? ESCAPE '\\'"
    " OR (p.search_text IS NULL AND (p.description LIKE ? ESCAPE '\\' OR p.short_name LIKE ? ESCAPE '\\'"
    " OR p.internal_code LIKE ? ESCAPE '\\' OR p.brand_name LIKE ? ESCAPE '\\'"
    " OR p.active_ingredients LIKE ? ESCAPE '\\' OR p.therapeutic_uses LIKE ? ESCAPE '\\'))"
    " OR EXISTS (SELECT 1 FROM product_barcodes b WHERE b.product_id = p.id AND b.barcode LIKE ? ESCAPE '\\'))");

const QString kAlternativeSource = QStringLiteral(
    "SELECT atc_code, active_ingredients, therapeutic_uses, requires_recipe FROM products WHERE id = ?");

const QString kNames = QStringLiteral("SELECT id, description FROM products WHERE id IN (%1)");
const QString kPmvp = QStringLiteral("SELECT id, pmvp FROM products WHERE pmvp IS NOT NULL AND id IN (%1)");
const QString kBarcodeOwners = QStringLiteral("SELECT DISTINCT product_id FROM product_barcodes WHERE barcode = ?");
// The same expression as idx_products_internal_code, which it reads.
const QString kInternalCodeOwners = QStringLiteral("SELECT id FROM products WHERE upper(internal_code) = upper(?)");

const QString kDeleteScheduled = QStringLiteral("DELETE FROM scheduled_prices WHERE product_id IN (%1)");
const QString kInsertScheduled
    = QStringLiteral("INSERT OR REPLACE INTO scheduled_prices (product_id, effective_from, price_usd) VALUES ");

// Due moments are compared as instants: the server writes them with milliseconds, "Z" or an offset.
const QString kApplyScheduled = QStringLiteral(
    "UPDATE products SET current_price_usd = ("
    " SELECT s.price_usd FROM scheduled_prices s WHERE s.product_id = products.id"
    " AND julianday(s.effective_from) <= julianday(?1)"
    " ORDER BY julianday(s.effective_from) DESC, s.effective_from DESC LIMIT 1)"
    " WHERE id IN (SELECT s.product_id FROM scheduled_prices s WHERE julianday(s.effective_from) <= julianday(?1))");
// Uses the same comparison as kApplyScheduled, so with the same moment it removes the rows that
// update could choose from. A date julianday cannot read gives null, which is never due, so such a
// row is neither applied nor deleted here.
const QString kDeleteDue
    = QStringLiteral("DELETE FROM scheduled_prices WHERE julianday(effective_from) <= julianday(?1)");

// SQLite limits the bound values of one statement and each id takes one, so longer lists are cut:
// 1200 ids run as 500, 500 and 200. The room left over is for the other values bound beside the
// ids.
constexpr int kIdsPerStatement = 500;

// A query with its values in placeholder order; the two are only valid together.
struct Statement
{
    QString sql;
    QVariantList values;
};

QString nowText(const Clock& clock)
{
    return Clock::isoText(clock.now());
}

// total_stock, stock_other_branches, ubicaciones and barcodes_csv, with their values appended in order.
QString derivedColumns(const QString& branchId, bool otherBranches, const QString& now, QVariantList& values)
{
    // Example of the order: with branch B and the other branches wanted, the values are now, B,
    // now, B, B. With B alone they are now, B, B, and without a branch just now. Callers append
    // their own values after these, because the columns stand first in the SELECT.
    const bool withBranch = !branchId.isEmpty();
    QString sql = kUsableStock.arg(kUsableLotCondition, withBranch ? QStringLiteral(" AND l.branch_id = ?") : QString())
        + QStringLiteral(" AS total_stock, ");
    values << now;
    if (withBranch)
        values << branchId;
    if (withBranch && otherBranches) {
        sql += kUsableStock.arg(kUsableLotCondition, QStringLiteral(" AND l.branch_id <> ?"))
            + QStringLiteral(" AS stock_other_branches, ");
        values << now << branchId;
    } else {
        // A constant keeps the column in the row, so readers find the same keys whichever branch
        // was taken, and it binds nothing.
        sql += QStringLiteral("0 AS stock_other_branches, ");
    }
    sql += kLocation.arg(withBranch ? QStringLiteral(" AND pl.branch_id = ?") : QString());
    if (withBranch)
        values << branchId;
    return sql + QStringLiteral(", ") + kBarcodesCsv;
}

// The search's WHERE clause with its values.
QString searchConditions(const QString& text, const QString& branchId, const QString& now, QVariantList& values)
{
    // With text, neither a price nor stock is required and the branch does not narrow the matches.
    // A product that is out of stock can still be found and is only ranked lower by the caller.
    if (!text.isEmpty()) {
        // The text is escaped first and wrapped in "%" afterwards, so the outer signs stay
        // wildcards while typed ones match literally. This pattern is normalised because
        // search_text is compared with it; the raw columns get the text as typed.
        values << QStringLiteral("%") + likeEscaped(db::normalizeSearchText(text)) + QStringLiteral("%");
        const QString raw = QStringLiteral("%") + likeEscaped(text) + QStringLiteral("%");
        for (int i = 0; i < 7; ++i)
            values << raw;
        return QStringLiteral("p.is_active = 1 AND ") + kTextMatch;
    }
    // Without text the list holds only what can be sold: active, priced, and either a service or a
    // product with a usable lot. Services skip the lot test.
    values << now;
    if (!branchId.isEmpty())
        values << branchId;
    return QStringLiteral("p.is_active = 1 AND p.current_price_usd IS NOT NULL AND (p.product_type = 'service' OR ")
        + kInStock.arg(kUsableLotCondition, branchId.isEmpty() ? QString() : QStringLiteral(" AND l.branch_id = ?"))
        + QStringLiteral(")");
}

// Runs a statement once per slice of ids and joins the rows. The id list must be the only "%1"
// left in the text and its placeholders must come last, since the values in `before` are bound
// ahead of the ids each time. Rows do not follow the order of `ids`, and an id repeated in two
// slices would return its row twice, so callers that cannot vouch for their ids remove duplicates
// first. No ids means no statement and no rows.
db::Rows selectByIds(db::Database& db, const QString& sqlWithIdList, const QVariantList& before, const QStringList& ids)
{
    db::Rows rows;
    for (qsizetype first = 0; first < ids.size(); first += kIdsPerStatement) {
        const auto slice = ids.mid(first, kIdsPerStatement);
        QVariantList values = before;
        for (const auto& id : slice)
            values << id;
        rows += db.select(sqlWithIdList.arg(placeholders(slice.size())), values);
    }
    return rows;
}

// The rows of the given products with the search's columns, in the order of `ids`.
db::Rows searchRowsInOrder(db::Database& db, const QStringList& ids, const QString& branchId, const QString& now)
{
    if (ids.isEmpty())
        return {};
    QVariantList values;
    const QString sql = QStringLiteral("SELECT ") + kSearchColumns + QStringLiteral(", ")
        + derivedColumns(branchId, true, now, values) + QStringLiteral(" FROM products p WHERE p.id IN (%1)");
    // IN promises no order, so rows are gathered by id and then laid out by walking `ids`, which
    // carries the index's ranking. An id without a row is passed over, so the result can be
    // shorter than `ids`.
    QHash<QString, db::Row> byId;
    for (auto& row : selectByIds(db, sql, values, ids))
        byId.insert(row.value(QStringLiteral("id")).toString(), row);
    db::Rows ordered;
    ordered.reserve(ids.size());
    for (const auto& id : ids)
        if (const auto it = byId.constFind(id); it != byId.constEnd())
            ordered << *it;
    return ordered;
}

// Builds the lookup shared by both barcode functions. An empty `amongIds` means no restriction at
// all, not an empty set, so a caller that found no candidates must stop before calling this.
Statement barcodeStatement(
    const QString& code, const QString& branchId, const QString& now, const QStringList& amongIds)
{
    Statement statement;
    statement.sql = QStringLiteral("SELECT ") + kAllColumns + QStringLiteral(", ")
        + derivedColumns(branchId, false, now, statement.values)
        + QStringLiteral(" FROM products p WHERE p.is_active = 1 AND (EXISTS (SELECT 1 FROM product_barcodes b"
                         " WHERE b.product_id = p.id AND b.barcode = ?) OR UPPER(p.internal_code) = UPPER(?))");
    statement.values << code << code;
    if (!amongIds.isEmpty()) {
        statement.sql += QStringLiteral(" AND p.id IN (%1)").arg(placeholders(amongIds.size()));
        for (const auto& id : amongIds)
            statement.values << id;
    }
    // A barcode beats an internal code that happens to read the same; then a fixed order.
    statement.sql += QStringLiteral(" ORDER BY EXISTS (SELECT 1 FROM product_barcodes b WHERE b.product_id = p.id"
                                    " AND b.barcode = ?) DESC, p.id LIMIT 1");
    // The code is bound a third time for the ORDER BY, after any ids. If "750" is the barcode of
    // product "p9" and the internal code of "p2", p9 sorts first although its id is higher.
    statement.values << code;
    return statement;
}

std::optional<db::Row> firstRow(const db::Rows& rows)
{
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

} // namespace

ProductSearchResult searchLocalProductsByStatement(db::Database& db, const Clock& clock, const ProductSearch& query)
{
    const QString text = query.search.trimmed();
    const QString now = nowText(clock);

    QVariantList values;
    QString sql = QStringLiteral("SELECT ") + kSearchColumns + QStringLiteral(", ")
        + derivedColumns(query.branchId, true, now, values) + QStringLiteral(" FROM products p WHERE ");
    // The condition values are kept apart because the count below reuses the same conditions
    // without the derived columns, the ordering or the limit, and so needs exactly these values.
    QVariantList conditionValues;
    const QString conditions = searchConditions(text, query.branchId, now, conditionValues);
    sql += conditions;
    values += conditionValues;
    // The ordering binds after the conditions and before the limit. With text and a branch that
    // makes 5 values for the derived columns, 8 for the conditions, 3 here and 1 limit, 17 in all.
    if (!text.isEmpty()) {
        // "total_stock > 0" written out: in ORDER BY the name would be the stored column of products, not the
        // computed one.
        sql += QStringLiteral(" ORDER BY CASE WHEN ")
            + kInStock.arg(
                kUsableLotCondition, query.branchId.isEmpty() ? QString() : QStringLiteral(" AND l.branch_id = ?"))
            + QStringLiteral(" THEN 0 ELSE 1 END, CASE WHEN p.search_text LIKE ? ESCAPE '\\' THEN 0 ELSE 1 END,"
                             " p.description, p.id");
        values << now;
        if (!query.branchId.isEmpty())
            values << query.branchId;
        // There is no leading "%", so this tests for a prefix: for "asp", a search text starting
        // with "asp" ranks ahead of one that merely contains it. A null search_text fails the LIKE
        // and falls to the second rank.
        values << likeEscaped(db::normalizeSearchText(text)) + QStringLiteral("%");
    } else {
        sql += QStringLiteral(" ORDER BY p.description, p.id");
    }
    sql += QStringLiteral(" LIMIT ?");
    values << query.limit;

    ProductSearchResult result;
    result.data = db.select(sql, values);
    // Counted separately because the page stops at the limit, while the total must cover every
    // match.
    const auto counted
        = db.select(QStringLiteral("SELECT COUNT(*) AS total FROM products p WHERE ") + conditions, conditionValues);
    result.total = counted.isEmpty() ? 0 : counted.first().value(QStringLiteral("total")).toLongLong();
    return result;
}

std::optional<ProductSearchResult> searchLocalProductsWith(db::Database& db, CatalogIndex* index,
    const ProductSearch& query, const QDateTime& now, const std::function<bool()>& giveUp)
{
    const QString text = query.search.trimmed();
    // A null index, or one that gives no selection, leads to the statement below. The index only
    // yields ids and a total; the rows themselves are read from the tables.
    if (index) {
        if (const auto selection
            = index->select(db, text, db::normalizeSearchText(text), query.branchId, query.limit, now)) {
            // The only place where the search can be abandoned: the ids are known but their rows
            // are not read yet. Without `giveUp` a result is always returned, which
            // searchLocalProducts relies on when it dereferences the answer.
            if (giveUp && giveUp())
                return std::nullopt;
            ProductSearchResult result;
            result.data = searchRowsInOrder(db, selection->ids, query.branchId, Clock::isoText(now));
            result.total = selection->total;
            return result;
        }
    }
    // The fixed clock makes the statement judge lots at the same `now` the index was asked about,
    // rather than at a later reading of the time.
    return searchLocalProductsByStatement(db, ManualClock(now), query);
}

ProductSearchResult searchLocalProducts(db::Database& db, const Clock& clock, const ProductSearch& query)
{
    // Read once and passed on, so whichever path answers uses the same moment.
    const QDateTime now = clock.now();
    if (auto* searcher = CatalogSearcher::of(db))
        return *searcher->search(query, now).result();
    // Inside a transaction, or a database without a searcher: the connection's own index, which answers
    // only outside a transaction.
    return *searchLocalProductsWith(db, CatalogIndex::of(db), query, now);
}

db::Rows findLocalAlternatives(db::Database& db, const Clock& clock, const AlternativesQuery& query)
{
    // The source product is read whether or not it is active, so substitutes can be found for one
    // that is no longer sold.
    const auto source = db.select(kAlternativeSource, { query.productId });
    if (source.isEmpty())
        return {};
    const db::Row& product = source.first();
    // An empty code or ingredient list is no code at all: it must not pair every product that lacks one.
    const auto presentOrNull
        = [](const QVariant& value) { return value.isNull() || value.toString().isEmpty() ? QVariant() : value; };
    // A null bound to "=" never compares true, so a missing code or ingredient list simply drops
    // out of the conditions below.
    const QVariant atc = presentOrNull(product.value(QStringLiteral("atc_code")));
    const QVariant ingredients = presentOrNull(product.value(QStringLiteral("active_ingredients")));
    const QString uses = product.value(QStringLiteral("therapeutic_uses")).toString();
    if (atc.isNull() && ingredients.isNull() && uses.isEmpty())
        return {};

    // A prescription product is only replaced by the same molecule, never by what it treats.
    QVariant therapeutic;
    // Uses are separated by " | ": "Fever | Pain" gives "Fever". The pattern then looks for it
    // anywhere in the other product's uses, not only in first place. When `therapeutic` stays
    // null, the "? IS NOT NULL" test switches that condition off.
    const QString firstUse = uses.section(QStringLiteral(" | "), 0, 0);
    if (!firstUse.isEmpty() && product.value(QStringLiteral("requires_recipe")).toLongLong() == 0)
        therapeutic = QStringLiteral("%") + likeEscaped(firstUse) + QStringLiteral("%");

    const QString now = nowText(clock);
    QVariantList values;
    QString sql = QStringLiteral("SELECT ") + kSearchColumns + QStringLiteral(", ")
        + derivedColumns(query.branchId, false, now, values)
        + QStringLiteral(
            ", CASE WHEN (p.atc_code IS NOT NULL AND p.atc_code = ?)"
            " OR (p.active_ingredients IS NOT NULL AND p.active_ingredients = ?)"
            " THEN 'ingredient' ELSE 'therapeutic' END AS match_type"
            " FROM products p WHERE p.id <> ? AND p.is_active = 1 AND p.current_price_usd IS NOT NULL AND ")
        + kInStock.arg(
            kUsableLotCondition, query.branchId.isEmpty() ? QString() : QStringLiteral(" AND l.branch_id = ?"))
        + QStringLiteral(" AND ((p.atc_code IS NOT NULL AND p.atc_code = ?)"
                         " OR (p.active_ingredients IS NOT NULL AND p.active_ingredients = ?)"
                         " OR (? IS NOT NULL AND p.therapeutic_uses LIKE ? ESCAPE '\\'))"
                         " ORDER BY match_type, p.current_price_usd, p.description, p.id LIMIT ?");
    // The order follows the text: the derived columns' values, then the match_type CASE, the
    // excluded product and the stock test. Sorting by match_type puts "ingredient" ahead of
    // "therapeutic" simply because it comes first alphabetically.
    values << atc << ingredients << query.productId << now;
    if (!query.branchId.isEmpty())
        values << query.branchId;
    // The codes are bound again for the WHERE clause, and the therapeutic pattern twice, once for
    // its null test and once for the LIKE.
    values << atc << ingredients << therapeutic << therapeutic << query.limit;
    return db.select(sql, values);
}

db::Rows findLocalProductsByIds(db::Database& db, const Clock& clock, const QStringList& ids, const QString& branchId)
{
    // Without duplicates no id can fall into two slices and return its product twice. The rows
    // come back in no promised order.
    const QStringList unique = distinctNonEmpty(ids);
    if (unique.isEmpty())
        return {};
    QVariantList values;
    const QString sql = QStringLiteral("SELECT ") + kAllColumns + QStringLiteral(", ")
        + derivedColumns(branchId, false, nowText(clock), values)
        + QStringLiteral(" FROM products p WHERE p.is_active = 1 AND p.id IN (%1)");
    return selectByIds(db, sql, values, unique);
}

std::optional<db::Row> findLocalProductByBarcodeByStatement(
    db::Database& db, const Clock& clock, const QString& code, const QString& branchId)
{
    // An empty scan is no code: it must not find a product whose internal code was left empty.
    if (code.trimmed().isEmpty())
        return std::nullopt;
    // The empty list lets the statement search all products. The code is passed as received;
    // trimming is used only to detect an empty one.
    const auto statement = barcodeStatement(code, branchId, nowText(clock), {});
    return firstRow(db.select(statement.sql, statement.values));
}

std::optional<db::Row> findLocalProductByBarcode(
    db::Database& db, const Clock& clock, const QString& code, const QString& branchId)
{
    if (code.trimmed().isEmpty())
        return std::nullopt;
    // Candidates from the barcode index and the index of upper-cased internal codes; the statement then
    // decides among them exactly as it would among all products.
    QStringList candidates;
    // Candidates may be inactive here, because barcodeStatement applies the active test itself.
    for (const auto& row : db.select(kInternalCodeOwners, { code }))
        candidates << row.value(QStringLiteral("id")).toString();
    for (const auto& row : db.select(kBarcodeOwners, { code }))
        candidates << row.value(QStringLiteral("product_id")).toString();
    // A product can own the code both as barcode and as internal code, and would otherwise be
    // listed twice.
    candidates = distinctNonEmpty(candidates);
    // This return is required: an empty candidate list handed to barcodeStatement would lift the
    // restriction and scan every product.
    if (candidates.isEmpty())
        return std::nullopt;
    // Too many candidates for one id list. They cannot be sliced, because a single ORDER BY has to
    // choose the winner among all of them.
    if (candidates.size() > kIdsPerStatement)
        return findLocalProductByBarcodeByStatement(db, clock, code, branchId);
    const auto statement = barcodeStatement(code, branchId, nowText(clock), candidates);
    return firstRow(db.select(statement.sql, statement.values));
}

QHash<QString, QString> findLocalProductNamesByIds(db::Database& db, const QStringList& ids)
{
    QHash<QString, QString> names;
    // Ids without a product are absent from the result, so callers must allow for a missing key.
    for (const auto& row : selectByIds(db, kNames, {}, distinctNonEmpty(ids)))
        names.insert(row.value(QStringLiteral("id")).toString(), row.value(QStringLiteral("description")).toString());
    return names;
}

QHash<QString, double> pmvpLocalDe(db::Database& db, const QStringList& ids)
{
    QHash<QString, double> pmvp;
    for (const auto& row : selectByIds(db, kPmvp, {}, distinctNonEmpty(ids))) {
        // The statement already leaves out null; zero and negative values are dropped here, so a
        // missing key means there is no usable value.
        const double value = row.value(QStringLiteral("pmvp")).toDouble();
        if (value > 0)
            pmvp.insert(row.value(QStringLiteral("id")).toString(), value);
    }
    return pmvp;
}

// Splits the "habitual;codes" text that kLocation builds. "A1;A1, B2,," gives habitual "A1" and
// the codes "A1" and "B2"; ";B2" has no habitual; "A1,B2", without a semicolon, is read as codes
// only.
std::optional<ProductLocation> parseProductLocation(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    ProductLocation location;
    const qsizetype semicolon = text.indexOf(QLatin1Char(';'));
    if (semicolon > 0)
        location.habitual = text.left(semicolon).trimmed();
    const QString codes = semicolon >= 0 ? text.mid(semicolon + 1) : text;
    for (const auto& code : codes.split(QLatin1Char(','))) {
        const QString trimmed = code.trimmed();
        if (!trimmed.isEmpty())
            location.codigos << trimmed;
    }
    // Without a single code there is no location, even when a habitual was given.
    if (location.codigos.isEmpty())
        return std::nullopt;
    // A habitual made only of blanks trims to an empty string that may not be null, so it is
    // replaced by a null one to keep "null when none" true.
    if (location.habitual.isEmpty())
        location.habitual = QString();
    return location;
}

namespace {

// As the schema first made them: the built index must read the same as a migrated one.
const char* const kTextIndexes[][2] = {
    { "idx_products_search",
        "CREATE INDEX IF NOT EXISTS idx_products_search ON products (description, short_name, internal_code)" },
    { "idx_products_active",
        "CREATE INDEX IF NOT EXISTS idx_products_active ON products (is_active) WHERE is_active = 1" },
    { "idx_products_search_text", "CREATE INDEX IF NOT EXISTS idx_products_search_text ON products (search_text)" },
    { "idx_products_internal_code",
        "CREATE INDEX IF NOT EXISTS idx_products_internal_code ON products (upper(internal_code))" },
};

} // namespace

// When this returns true the caller must run ensureTextIndexes after filling the table. Until then
// lookups by internal code still work, but without their index.
bool dropTextIndexesWhenEmpty(db::Database& db)
{
    // One row is enough to tell that the catalogue is not empty, so nothing is counted.
    if (!db.select(QStringLiteral("SELECT 1 FROM products LIMIT 1")).isEmpty()) {
        ensureTextIndexes(db);
        return false;
    }
    for (const auto& index : kTextIndexes)
        db.execute(QStringLiteral("DROP INDEX IF EXISTS ") + QLatin1String(index[0]));
    return true;
}

void ensureTextIndexes(db::Database& db)
{
    // Each statement says IF NOT EXISTS, so this can be repeated at no harm and creates just the
    // indexes that are absent.
    for (const auto& index : kTextIndexes)
        db.execute(QLatin1String(index[1]));
}

void guardarPreciosProgramados(db::Database& db, const QStringList& productIds, const QList<ScheduledPrice>& items)
{
    if (productIds.isEmpty())
        return;
    // Deleting and inserting share one transaction, so the products are never left with their old
    // schedule gone and the new one not yet stored.
    db.transaction([&] {
        for (qsizetype first = 0; first < productIds.size(); first += kIdsPerStatement) {
            const auto slice = productIds.mid(first, kIdsPerStatement);
            QVariantList values;
            for (const auto& id : slice)
                values << id;
            db.execute(kDeleteScheduled.arg(placeholders(slice.size())), values);
        }
        QList<QVariantList> rows;
        // Items are not checked against `productIds`: one for another product is stored too,
        // without that product's earlier rows being cleared.
        for (const auto& item : items)
            rows.append({ item.productId, item.desde, item.priceUsd });
        db.insertInBatches(kInsertScheduled, QStringLiteral("(?,?,?)"), rows); // 300 rows of 3 per statement
    });
}

// With prices of 10 from 08:00, 12 from 09:00 and 15 from 11:00, a call at 10:00 sets 12, deletes
// the first two rows and leaves the third waiting.
int aplicarPreciosQueEntraronEnVigencia(db::Database& db, const QDateTime& moment)
{
    // Runs before every price read, so no transaction: applying the same due rows twice is harmless.
    const QString at = Clock::isoText(moment);
    const auto changed = static_cast<int>(db.execute(kApplyScheduled, { at }).rowsAffected);
    // If no product took a price, the due rows stay. The count covers the products updated,
    // including one whose new price equals the old.
    if (changed > 0)
        db.execute(kDeleteDue, { at });
    return changed;
}

int aplicarPreciosQueEntraronEnVigencia(db::Database& db, const Clock& clock)
{
    return aplicarPreciosQueEntraronEnVigencia(db, clock.now());
}

} // namespace talmir::data
