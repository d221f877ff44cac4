/*
 * Keeps the till's quotes in a local table and tracks their way to the server, along with a second
 * table of which sale used which quote. A quote enters through upsertLocalQuote, pending by
 * default; listPendingQuotes offers it for sending, and the outcome comes back through
 * markQuoteSynced or markQuoteFailed. A failed quote stays in the pending list, so it is offered
 * again. Syncing may replace the quote's id with the server's, so an id held from before that call
 * can stop finding the row.
 */
#include "data/quotes_repository.h"

#include "data/till_values.h"

namespace talmir::data {

namespace {

// Shared by the SELECTs on local_quotes and read back by name in quoteFromRow, so a new column has
// to be added in both places.
const QString kQuoteColumns = QStringLiteral(
    "id, quote_number, provisional_number, branch_id, customer_id, recipient_name, recipient_doc, issue_date,"
    " valid_until, total_usd, payload_json, sync_status, sync_attempts, last_error, created_at, updated_at");

// The paper the customer holds carries the provisional number: an update never loses it.
const QString kUpsertQuote = QStringLiteral(
    "INSERT INTO local_quotes (id, quote_number, provisional_number, branch_id, customer_id, recipient_name,"
    " recipient_doc, issue_date, valid_until, total_usd, payload_json, sync_status, created_at, updated_at)"
    " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
    " ON CONFLICT(id) DO UPDATE SET quote_number = excluded.quote_number,"
    " provisional_number = COALESCE(local_quotes.provisional_number, excluded.provisional_number),"
    " customer_id = excluded.customer_id, recipient_name = excluded.recipient_name,"
    " recipient_doc = excluded.recipient_doc, valid_until = excluded.valid_until, total_usd = excluded.total_usd,"
    " payload_json = excluded.payload_json, sync_status = excluded.sync_status, updated_at = excluded.updated_at");

// COALESCE keeps the number already stored when the server's answer brings none.
const QString kSynced = QStringLiteral(
    "UPDATE local_quotes SET sync_status = 'synced', quote_number = COALESCE(?, quote_number), last_error = NULL,"
    " updated_at = ? WHERE id = ?");
// Only while the local row is there to take its place: a repeated call must not delete the quote.
const QString kDeletePulledCopy
    = QStringLiteral("DELETE FROM local_quotes WHERE id = ?1 AND EXISTS (SELECT 1 FROM local_quotes WHERE id = ?2)");
const QString kRekeyQuote = QStringLiteral("UPDATE local_quotes SET id = ? WHERE id = ?");

// The attempt counter grows in SQL, not from a value read earlier, so no increment depends on a
// stale copy.
const QString kFailed = QStringLiteral(
    "UPDATE local_quotes SET sync_status = 'failed', sync_attempts = sync_attempts + 1, last_error = ?,"
    " updated_at = ? WHERE id = ?");

// One row per sale: registering the same sale again updates it. A sale number already known
// survives a repeat without one, and used_at keeps the time of the first registration.
const QString kRegisterUse
    = QStringLiteral("INSERT INTO local_quote_uses (sale_client_uuid, quote_id, quote_number, sale_number, used_at)"
                     " VALUES (?,?,?,?,?)"
                     " ON CONFLICT(sale_client_uuid) DO UPDATE SET quote_id = excluded.quote_id,"
                     " quote_number = excluded.quote_number,"
                     " sale_number = COALESCE(excluded.sale_number, local_quote_uses.sale_number)");

// A payload that does not parse becomes an empty object, so one damaged row does not stop a whole
// list from loading.
LocalQuote quoteFromRow(const db::Row& row)
{
    LocalQuote q;
    q.id = row.value(QStringLiteral("id")).toString();
    q.quoteNumber = textOf(row.value(QStringLiteral("quote_number")));
    q.provisionalNumber = textOf(row.value(QStringLiteral("provisional_number")));
    q.branchId = row.value(QStringLiteral("branch_id")).toString();
    q.customerId = textOf(row.value(QStringLiteral("customer_id")));
    q.recipientName = textOf(row.value(QStringLiteral("recipient_name")));
    q.recipientDoc = textOf(row.value(QStringLiteral("recipient_doc")));
    q.issueDate = textOf(row.value(QStringLiteral("issue_date")));
    q.validUntil = textOf(row.value(QStringLiteral("valid_until")));
    q.totalUsd = row.value(QStringLiteral("total_usd")).toDouble();
    q.payload = parseJsonObject(row.value(QStringLiteral("payload_json")).toString()).value_or(QJsonObject());
    q.syncStatus = row.value(QStringLiteral("sync_status")).toString();
    q.syncAttempts = row.value(QStringLiteral("sync_attempts")).toLongLong();
    q.lastError = textOf(row.value(QStringLiteral("last_error")));
    q.createdAt = textOf(row.value(QStringLiteral("created_at")));
    q.updatedAt = textOf(row.value(QStringLiteral("updated_at")));
    return q;
}

QList<LocalQuote> quotesOf(db::Database& db, const QString& sql, const QVariantList& values = {})
{
    QList<LocalQuote> quotes;
    for (const auto& row : db.select(sql, values))
        quotes.append(quoteFromRow(row));
    return quotes;
}

} // namespace

void upsertLocalQuote(db::Database& db, const Clock& clock, const LocalQuote& q)
{
    const QString now = sqliteNow(clock);
    // `now` is bound for both created_at and updated_at, but on conflict just updated_at changes;
    // branch, issue date, attempt counter and last error also keep their stored values. A null
    // recipient name is bound as non-null text, and a missing status becomes 'pending' so that
    // listPendingQuotes picks the quote up.
    db.execute(kUpsertQuote,
        { q.id, textOrNull(q.quoteNumber), textOrNull(q.provisionalNumber), q.branchId, textOrNull(q.customerId),
            q.recipientName.isNull() ? QStringLiteral("") : q.recipientName, textOrNull(q.recipientDoc), q.issueDate,
            textOrNull(q.validUntil), q.totalUsd, jsonText(q.payload),
            q.syncStatus.isEmpty() ? QStringLiteral("pending") : q.syncStatus, now, now });
}

// Newest quotes come first, with rowid deciding between equal creation times so that the order
// stays stable. A blank search lists the branch's latest quotes without a text filter.
QList<LocalQuote> searchLocalQuotes(db::Database& db, const QString& branchId, const QString& search, int limit)
{
    const QString text = search.trimmed();
    if (text.isEmpty()) {
        static const QString sql = QStringLiteral(
            "SELECT %1 FROM local_quotes WHERE branch_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?")
                                       .arg(kQuoteColumns);
        return quotesOf(db, sql, { branchId, limit });
    }
    static const QString sql
        = QStringLiteral("SELECT %1 FROM local_quotes WHERE branch_id = ? AND (quote_number LIKE ? ESCAPE '\\'"
                         " OR provisional_number LIKE ? ESCAPE '\\' OR recipient_name LIKE ? ESCAPE '\\'"
                         " OR recipient_doc LIKE ? ESCAPE '\\') ORDER BY created_at DESC, rowid DESC LIMIT ?")
              .arg(kQuoteColumns);
    // likeEscaped goes together with the ESCAPE '\\' clauses: changing one without the other
    // breaks searches for text containing wildcards. The pattern is bound four times, once per
    // searched column, between the branch and the limit. The parentheses around the ORs in the SQL
    // keep the branch condition in force for all four.
    const QString pattern = QLatin1Char('%') + likeEscaped(text) + QLatin1Char('%');
    return quotesOf(db, sql, { branchId, pattern, pattern, pattern, pattern, limit });
}

std::optional<LocalQuote> findLocalQuoteById(db::Database& db, const QString& id)
{
    static const QString sql = QStringLiteral("SELECT %1 FROM local_quotes WHERE id = ?").arg(kQuoteColumns);
    const auto quotes = quotesOf(db, sql, { id });
    if (quotes.isEmpty())
        return std::nullopt;
    return quotes.first();
}

// Oldest first, so quotes are offered in the order they were made. There is no cap on attempts: a
// failed quote is listed again whatever its counter says.
QList<LocalQuote> listPendingQuotes(db::Database& db)
{
    static const QString sql = QStringLiteral(
        "SELECT %1 FROM local_quotes WHERE sync_status IN ('pending','failed') ORDER BY created_at, rowid")
                                   .arg(kQuoteColumns);
    return quotesOf(db, sql);
}

void markQuoteSynced(
    db::Database& db, const Clock& clock, const QString& localId, const QString& serverNumber, const QString& serverId)
{
    db.transaction([&] {
        // Must run before the id changes, since it finds the row by localId. A blank server number
        // is passed as null, so the stored one remains.
        db.execute(kSynced, { blankAsNull(serverNumber), sqliteNow(clock), localId });
        // An empty or identical server id leaves the key alone. Without the second test, the
        // delete below would remove the quote itself.
        if (!serverId.isEmpty() && serverId != localId) {
            // A copy pulled meanwhile under the server's id gives way to the local row, which has the
            // provisional number.
            db.execute(kDeletePulledCopy, { serverId, localId });
            // The delete has to come first: id is unique, so renaming onto an id still held by the
            // pulled copy would fail.
            db.execute(kRekeyQuote, { serverId, localId });
        }
    });
}

void markQuoteFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error)
{
    db.execute(kFailed, { cutText(error), sqliteNow(clock), id });
}

void registrarUsoLocalDeCotizacion(db::Database& db, const Clock& clock, const QuoteUse& use)
{
    db.execute(kRegisterUse,
        { use.saleClientUuid, use.quoteId, blankAsNull(use.quoteNumber), blankAsNull(use.saleNumber),
            sqliteNow(clock) });
}

// Finds the earliest recorded use of a quote. It takes lists because a quote can be known by more
// than one id or number, as markQuoteSynced may replace both; a match on any of them is enough.
std::optional<QuoteUse> buscarUsoLocalDeCotizacion(db::Database& db, const QStringList& ids, const QStringList& numbers)
{
    const QStringList quoteIds = distinctNonEmpty(ids);
    const QStringList quoteNumbers = distinctNonEmpty(numbers);
    // With nothing to look for, the WHERE clause would be left without a condition and the SQL
    // would be invalid.
    if (quoteIds.isEmpty() && quoteNumbers.isEmpty())
        return std::nullopt;
    QStringList conditions;
    if (!quoteIds.isEmpty())
        conditions.append(QStringLiteral("quote_id IN (%1)").arg(placeholders(quoteIds.size())));
    if (!quoteNumbers.isEmpty())
        conditions.append(QStringLiteral("quote_number IN (%1)").arg(placeholders(quoteNumbers.size())));
    const QString sql
        = QStringLiteral("SELECT sale_client_uuid, quote_id, quote_number, sale_number, used_at FROM local_quote_uses"
                         " WHERE %1 ORDER BY used_at, rowid LIMIT 1")
              .arg(conditions.join(QStringLiteral(" OR ")));
    // Values follow the order in which the conditions were added, ids before numbers. Two ids and
    // one number give "quote_id IN (?,?) OR quote_number IN (?)" with three values; swapping the
    // lists would compare ids with numbers.
    const auto rows = db.select(sql, textValues(quoteIds) + textValues(quoteNumbers));
    if (rows.isEmpty())
        return std::nullopt;
    const auto& row = rows.first();
    return QuoteUse { row.value(QStringLiteral("sale_client_uuid")).toString(),
        row.value(QStringLiteral("quote_id")).toString(), textOf(row.value(QStringLiteral("quote_number"))),
        textOf(row.value(QStringLiteral("sale_number"))), textOf(row.value(QStringLiteral("used_at"))) };
}

// Removes the uses recorded for these sales, so the lookup above no longer reports them, and
// returns how many rows went. Sales without a recorded use add nothing to the count.
qint64 olvidarUsoLocalDeCotizacion(db::Database& db, const QStringList& saleClientUuids)
{
    const QStringList sales = distinctNonEmpty(saleClientUuids);
    // Nothing to forget: returns 0 without touching the database.
    if (sales.isEmpty())
        return 0;
    const QString sql
        = QStringLiteral("DELETE FROM local_quote_uses WHERE sale_client_uuid IN (%1)").arg(placeholders(sales.size()));
    return db.execute(sql, textValues(sales)).rowsAffected;
}

} // namespace talmir::data
