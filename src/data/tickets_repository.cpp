/*
 * Keeps a cache of sales and returns in SQLite and looks them up by id, ticket number, provisional
 * number or fiscal number. The public functions take the database, run the SQL constants below and
 * turn rows into structs; no ticket stays in memory between calls. A document built on the till
 * sits under its client UUID and moves to the server's id once its upload is confirmed, so several
 * lookups also search the ids inside the JSON payload. Summing returns and reading a sale's state
 * also consult the upload queue, pending_tickets, which is only read here.
 */
#include "data/tickets_repository.h"

#include "data/local_documents_sql.h"
#include "data/till_values.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcTickets, "talmir.data.tickets")

namespace talmir::data {

namespace {

// A macro, so that the list joins the SQL literals at compile time. The order must match the
// values bound in upsertLocalSaleTicket: fifteen columns, fifteen placeholders. Reading goes by
// column name, so a new column also needs a line in ticketFromRow.
#define TICKET_COLUMNS                                                                                                 \
    "id, ticket_number, provisional_number, terminal_id, branch_id, cash_session_id, customer_id, status, type, "      \
    "total_usd, exchange_rate_usd_bs, created_at, payload_json, cached_at, sync_status"

// REPLACE swaps out the whole conflicting row, so a caller has to supply each column, including
// those it does not mean to change.
const QString kUpsert = QStringLiteral("INSERT OR REPLACE INTO local_sale_tickets (" TICKET_COLUMNS ") "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

const QString kPurge = QStringLiteral("DELETE FROM local_sale_tickets WHERE sync_status = 'synced' AND created_at < ?");

const QString kMarkVoided = QStringLiteral("UPDATE local_sale_tickets SET status = 'voided' WHERE id = ?");

const QString kById = QStringLiteral("SELECT " TICKET_COLUMNS " FROM local_sale_tickets WHERE id = ?");

// COALESCE keeps the stored ticket number when the server's answer carried none.
const QString kRekey = QStringLiteral(
    "UPDATE local_sale_tickets SET id = ?1, ticket_number = COALESCE(?2, ticket_number), sync_status = 'synced' "
    "WHERE id = ?3");

// The server's copy absorbs what only the till knew.
const QString kMergeIntoServerRow
    = QStringLiteral("UPDATE local_sale_tickets SET ticket_number = COALESCE(?1, ticket_number), "
                     "provisional_number = COALESCE(provisional_number, ?2), customer_id = COALESCE(customer_id, ?3), "
                     "payload_json = ?4, sync_status = 'synced' WHERE id = ?5");

// Used after a merge, to drop the row still stored under the client UUID.
const QString kDelete = QStringLiteral("DELETE FROM local_sale_tickets WHERE id = ?");

// The expressions read through the indexes of data/local_documents_sql.h.
const QString kSaleByPayloadId = QStringLiteral(
    "SELECT " TICKET_COLUMNS " FROM local_sale_tickets "
    "WHERE type = 'sale' AND (" TALMIR_PAYLOAD_FIELD("id") " = ?1 OR " TALMIR_PAYLOAD_FIELD("clientUuid") " = ?1) "
                                                                                                          "LIMIT 1");

// The number's digits find the candidates; the number as stored decides.
const QString kSaleByFiscalDocument = QStringLiteral(
    "SELECT " TICKET_COLUMNS " FROM local_sale_tickets "
    "WHERE type = 'sale' AND " TALMIR_FISCAL_DIGITS " = ltrim(trim(?1), '0') AND " TALMIR_FISCAL_NUMBER " = ?1 "
    "ORDER BY created_at DESC LIMIT 1");

// "+terminal_id": the numbers' own indexes find the rows, not every row of the till.
const QString kByNumber
    = QStringLiteral("SELECT " TICKET_COLUMNS " FROM local_sale_tickets "
                     "WHERE +terminal_id = ?1 AND (ticket_number = ?2 "
                     "OR (provisional_number = ?3 COLLATE NOCASE AND provisional_number = ?3) "
                     "OR (" TALMIR_FISCAL_DIGITS " = ltrim(trim(?3), '0') AND " TALMIR_FISCAL_NUMBER " = ?3)) LIMIT 1");

// The NOCASE comparison narrows the rows and the plain one beside it, under the column's own
// collation, decides. The cashier's search below leaves out the second test and so accepts either
// case.
const QString kByNumberInBranch
    = QStringLiteral("SELECT " TICKET_COLUMNS " FROM local_sale_tickets "
                     "WHERE branch_id = ?1 AND (ticket_number = ?2 "
                     "OR (provisional_number = ?3 COLLATE NOCASE AND provisional_number = ?3) "
                     "OR (" TALMIR_FISCAL_DIGITS " = ltrim(trim(?3), '0') AND " TALMIR_FISCAL_NUMBER " = ?3)) "
                     "ORDER BY created_at DESC LIMIT 1");

// Neither terminal nor branch is checked, so the number alone has to identify the document.
const QString kByProvisional
    = QStringLiteral("SELECT " TICKET_COLUMNS " FROM local_sale_tickets WHERE provisional_number = ? LIMIT 1");

// ?4 is the typed text without leading zeros; an empty stored fiscal number is no number at all.
const QString kSearchInBranch
    = QStringLiteral("SELECT " TICKET_COLUMNS " FROM local_sale_tickets "
                     "WHERE branch_id = ?1 AND (ticket_number = ?2 OR provisional_number = ?3 COLLATE NOCASE "
                     "OR (" TALMIR_FISCAL_DIGITS " = ?4 AND trim(" TALMIR_FISCAL_NUMBER ") <> '')) "
                     "ORDER BY (terminal_id = ?5) DESC, created_at DESC LIMIT 50");

// There is no LIMIT here: while a till row and a pulled server row of one sale coexist, both can
// contribute ids.
const QString kSaleAliases = QStringLiteral("SELECT id, payload_json FROM local_sale_tickets "
                                            "WHERE type = 'sale' AND (id = ?1 OR " TALMIR_PAYLOAD_FIELD(
                                                "id") " = ?1 OR " TALMIR_PAYLOAD_FIELD("clientUuid") " = ?1)");
// The returns that name one of the sale's ids (a JSON list); which of them count is decided on reading.
const QString kCachedReturns = QStringLiteral(
    "SELECT id, payload_json FROM local_sale_tickets WHERE type = 'return' "
    "AND (" TALMIR_PAYLOAD_TEXT(
        "referenceTicketId") " IN (SELECT value FROM json_each(?1)) "
                             "OR " TALMIR_PAYLOAD_TEXT("referenceClientUuid") " IN (SELECT value FROM json_each(?1))) "
                                                                              "ORDER BY created_at, rowid");
// Holds no condition on the sale, since the reference sits inside the payload;
// getReturnedQuantitiesByItem filters these rows itself.
const QString kQueuedReturns = QStringLiteral(
    "SELECT client_uuid, payload_json FROM pending_tickets "
    "WHERE type = 'return' AND sync_status IN ('pending', 'syncing', 'failed') ORDER BY created_at, rowid");

// A NULL ?1 switches the time filter off. The comparison is strict, so passing the created_at of
// the last document read does not bring that document back, and rowid settles the order of equal
// times.
const QString kFinalizedSince
    = QStringLiteral("SELECT type, created_at, payload_json FROM local_sale_tickets "
                     "WHERE status = 'finalized' AND (?1 IS NULL OR created_at > ?1) ORDER BY created_at, rowid");

const QString kQueueRow = QStringLiteral("SELECT sync_status, payload_json FROM pending_tickets WHERE client_uuid = ?");
// After the re-keying the client UUID no longer matches the id, and the provisional number is what
// still finds the row. When both match different rows, the ordering puts the id match first.
const QString kCachedByIdOrProvisional
    = QStringLiteral("SELECT id, ticket_number, payload_json FROM local_sale_tickets "
                     "WHERE id = ?1 OR (?2 IS NOT NULL AND provisional_number = ?2) ORDER BY (id = ?1) DESC LIMIT 1");

#undef TICKET_COLUMNS

// Text columns that are NULL come out as empty strings, which is how the struct says "none". The
// ticket number stays optional instead, because toLongLong would turn NULL into 0.
LocalSaleTicketRow ticketFromRow(const db::Row& r)
{
    LocalSaleTicketRow row;
    row.id = r.value(QStringLiteral("id")).toString();
    const QVariant number = r.value(QStringLiteral("ticket_number"));
    if (!number.isNull())
        row.ticketNumber = number.toLongLong();
    row.provisionalNumber = r.value(QStringLiteral("provisional_number")).toString();
    row.terminalId = r.value(QStringLiteral("terminal_id")).toString();
    row.branchId = r.value(QStringLiteral("branch_id")).toString();
    row.cashSessionId = r.value(QStringLiteral("cash_session_id")).toString();
    row.customerId = r.value(QStringLiteral("customer_id")).toString();
    row.status = r.value(QStringLiteral("status")).toString();
    row.type = r.value(QStringLiteral("type")).toString();
    row.totalUsd = r.value(QStringLiteral("total_usd")).toDouble();
    row.exchangeRateUsdBs = r.value(QStringLiteral("exchange_rate_usd_bs")).toDouble();
    row.createdAt = r.value(QStringLiteral("created_at")).toString();
    row.payloadJson = r.value(QStringLiteral("payload_json")).toString();
    row.cachedAt = r.value(QStringLiteral("cached_at")).toString();
    row.syncStatus = r.value(QStringLiteral("sync_status")).toString();
    return row;
}

std::optional<LocalSaleTicketRow> firstTicket(const db::Rows& rows)
{
    if (rows.isEmpty())
        return std::nullopt;
    return ticketFromRow(rows.first());
}

QList<LocalSaleTicketRow> tickets(const db::Rows& rows)
{
    QList<LocalSaleTicketRow> list;
    for (const auto& r : rows)
        list.append(ticketFromRow(r));
    return list;
}

// The server number a text stands for: the whole trimmed text in decimal digits, else -1 ("12abc" is
// no ticket 12).
qint64 wholeNumber(const QString& typed)
{
    const QString text = typed.trimmed();
    // Eighteen digits always fit in a qint64, whose maximum has nineteen, so the conversion cannot
    // overflow. A longer text gives -1 and can then match only as a provisional or fiscal number.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,18}")));
    return digits.match(text).hasMatch() ? text.toLongLong() : -1;
}

// "00123" becomes "123", and a text of zeros alone becomes empty.
QString withoutLeadingZeros(QString text)
{
    while (text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    return text;
}

} // namespace

// Writes the whole row, replacing one with the same id. Missing provisional numbers and customers
// are stored as NULL, not as empty text, because the COALESCE in kMergeIntoServerRow fills only
// NULLs. An empty sync status counts as "synced", which also makes the row eligible for the purge.
void upsertLocalSaleTicket(db::Database& db, const Clock& clock, const LocalSaleTicketRecord& ticket)
{
    db.execute(kUpsert,
        { ticket.id, integerOrNull(ticket.ticketNumber), emptyAsNull(ticket.provisionalNumber), ticket.terminalId,
            ticket.branchId, ticket.cashSessionId, emptyAsNull(ticket.customerId), ticket.status, ticket.type,
            ticket.totalUsd, ticket.exchangeRateUsdBs, ticket.createdAt, jsonText(ticket.payload), sqliteNow(clock),
            ticket.syncStatus.isEmpty() ? QStringLiteral("synced") : ticket.syncStatus });
}

void purgeOldLocalSaleTickets(db::Database& db, const Clock& clock, int days)
{
    // With days = 30 the limit is thirty days before the clock's present time; a row created
    // exactly at the limit stays, as the comparison is strict.
    db.execute(kPurge, { sqliteTime(clock.now().addDays(-days)) });
}

// Changes the status column alone: the payload keeps whatever status it holds, and an id that is
// not cached changes nothing.
void markLocalSaleTicketVoided(db::Database& db, const QString& id)
{
    db.execute(kMarkVoided, { id });
}

// Reads and writes run in one transaction, so the choice between re-keying and merging rests on
// the same rows that are then changed. Repeating the call after the id has changed is harmless: no
// row is left under the client UUID and the lambda returns early.
void markLocalSaleTicketSynced(db::Database& db, const SyncedTicket& synced)
{
    // Without both ids there is no row to look for or no key to give it.
    if (synced.clientUuid.isEmpty() || synced.backendId.isEmpty())
        return;
    db.transaction([&] {
        const auto local = firstTicket(db.select(kById, { synced.clientUuid }));
        if (!local)
            return;
        // When the server kept the client UUID as its id, a lookup would find the local row
        // itself. It would then be merged with itself and deleted below, losing the only copy;
        // nullopt sends it to the re-key branch instead.
        const auto server = synced.backendId == synced.clientUuid ? std::nullopt
                                                                  : firstTicket(db.select(kById, { synced.backendId }));
        if (!server) {
            db.execute(kRekey, { synced.backendId, integerOrNull(synced.ticketNumber), synced.clientUuid });
            return;
        }
        // The pull brought the server's copy first: keep it, with the till's fields where it has none.
        QJsonObject merged = parseJsonObject(local->payloadJson).value_or(QJsonObject());
        const QJsonObject serverPayload = parseJsonObject(server->payloadJson).value_or(QJsonObject());
        // Server values overwrite the till's except where they are null. For example, a till
        // payload {"a": 1, "b": 2} and a server payload {"a": null, "b": 3} give {"a": 1, "b": 3}.
        for (auto it = serverPayload.begin(); it != serverPayload.end(); ++it) {
            if (!it.value().isNull())
                merged.insert(it.key(), it.value());
        }
        // Status, type, totals, creation time and terminal are not in this update, so the server
        // row keeps its own.
        db.execute(kMergeIntoServerRow,
            { integerOrNull(synced.ticketNumber), emptyAsNull(local->provisionalNumber), emptyAsNull(local->customerId),
                jsonText(merged), synced.backendId });
        // The till's row goes last, once its fields are in the server row; otherwise the sale
        // would appear twice in lookups and sums.
        db.execute(kDelete, { synced.clientUuid });
    });
}

std::optional<LocalSaleTicketRow> findLocalSaleTicketById(db::Database& db, const QString& id)
{
    return firstTicket(db.select(kById, { id }));
}

// Compares from the strongest evidence to the weakest, and the first kind of evidence available
// decides. Missing data on either side moves on to the next test and, at the end, counts as no
// conflict.
bool serverIdHeldByAnotherDocument(db::Database& db, const QString& serverId, const DocumentIdentity& own)
{
    if (serverId.isEmpty() || serverId == own.clientUuid)
        return false;
    const auto row = findLocalSaleTicketById(db, serverId);
    if (!row)
        return false;
    // An empty own type means the caller does not know it, so the kind is not compared.
    if (!own.type.isEmpty() && row->type != own.type)
        return true;
    const QJsonObject payload = parseJsonObject(row->payloadJson).value_or(QJsonObject());
    const QJsonValue uuid = payload.value(QStringLiteral("clientUuid"));
    // A client UUID in the payload settles the matter alone: if it matches, a differing
    // provisional number or terminal is not looked at.
    if (uuid.isString() && !uuid.toString().isEmpty())
        return uuid.toString() != own.clientUuid;
    if (!row->provisionalNumber.isEmpty() && !own.provisionalNumber.isEmpty())
        return row->provisionalNumber != own.provisionalNumber;
    return !row->terminalId.isEmpty() && !own.terminalId.isEmpty() && row->terminalId != own.terminalId;
}

// Tries the row id first and the ids inside the payload second, so a sale is found before and
// after its re-keying. The type is checked in the second query but not in the first.
std::optional<LocalSaleTicketRow> findLocalSaleByAnyId(db::Database& db, const QString& id)
{
    if (id.isEmpty())
        return std::nullopt;
    if (auto row = findLocalSaleTicketById(db, id))
        return row;
    return firstTicket(db.select(kSaleByPayloadId, { id }));
}

std::optional<LocalSaleTicketRow> findLocalSaleTicketByFiscalDocument(db::Database& db, const QString& number)
{
    if (number.trimmed().isEmpty())
        return std::nullopt;
    // The number is bound untrimmed because the last condition compares it as stored: asking for
    // "1234" does not find a sale stored with "00001234".
    return firstTicket(db.select(kSaleByFiscalDocument, { number }));
}

std::optional<LocalSaleTicketRow> findLocalSaleTicketByNumber(
    db::Database& db, const QString& terminalId, const QString& number)
{
    if (number.trimmed().isEmpty())
        return std::nullopt;
    // The same input is bound twice, as a server number and as raw text. "00123" therefore looks
    // for ticket 123 but for the provisional or fiscal number "00123".
    return firstTicket(db.select(kByNumber, { terminalId, wholeNumber(number), number }));
}

std::optional<LocalSaleTicketRow> findLocalSaleTicketByProvisionalGlobal(db::Database& db, const QString& number)
{
    if (number.isEmpty())
        return std::nullopt;
    return firstTicket(db.select(kByProvisional, { number }));
}

std::optional<LocalSaleTicketRow> findLocalSaleTicketByNumberInBranch(
    db::Database& db, const QString& branchId, const QString& number)
{
    if (number.trimmed().isEmpty())
        return std::nullopt;
    return firstTicket(db.select(kByNumberInBranch, { branchId, wholeNumber(number), number }));
}

// More lenient than the exact lookups above, as it serves typed input and returns a list to choose
// from. "#00123" is searched as ticket 123, as provisional number "00123" in either case, and as a
// fiscal number whose digits are "123".
QList<LocalSaleTicketRow> findLocalSaleTicketsByNumberInBranch(
    db::Database& db, const QString& branchId, const QString& terminalId, const QString& typed)
{
    QString text = typed.trimmed();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    if (text.isEmpty())
        return {};
    // A text of ten or more digits is not tried as a ticket number; it is still compared with
    // provisional and fiscal numbers.
    static const QRegularExpression shortNumber(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}")));
    const qint64 number = shortNumber.match(text).hasMatch() ? text.toLongLong() : -1;
    return tickets(db.select(kSearchInBranch, { branchId, number, text, withoutLeadingZeros(text), terminalId }));
}

// Works in two stages: it gathers the ids the sale is known by, then adds up the items of the
// returns that refer to one of them. A return may name the sale by client UUID or by server id,
// depending on when it was made.
QMap<QString, double> getReturnedQuantitiesByItem(db::Database& db, const QString& saleId)
{
    QSet<QString> aliases { saleId };
    try {
        for (const auto& row : db.select(kSaleAliases, { saleId })) {
            aliases.insert(row.value(QStringLiteral("id")).toString());
            if (const auto payload = payloadOf(row)) {
                for (const auto& key : { QStringLiteral("id"), QStringLiteral("clientUuid") }) {
                    const QString alias = jsonValueText(payload->value(key));
                    if (!alias.isEmpty())
                        aliases.insert(alias);
                }
            }
        }
    } catch (const db::DbError&) {
        // A failed alias lookup narrows the search to the given id and does not end the call. The
        // two queries for returns lie outside this try, so their errors reach the caller.
        aliases = { saleId };
    }

    QMap<QString, double> returned;
    // Holds the client UUIDs of returns already summed, since one return can be both cached and
    // still queued. With A cached and queued for 2 units and B queued for 1, the result is 3, not
    // 5.
    QSet<QString> counted;
    auto count = [&](const QString& queueUuid, const db::Row& row) {
        const auto payload = payloadOf(row);
        if (!payload)
            return;
        const QString refTicket = jsonValueText(payload->value(QStringLiteral("referenceTicketId")));
        const QString refClient = jsonValueText(payload->value(QStringLiteral("referenceClientUuid")));
        // Empty references are ruled out explicitly: saleId enters the set unchecked, and an empty
        // one would otherwise match returns that refer to nothing. For queued returns this is the
        // only test that ties them to the sale.
        if (!(!refTicket.isEmpty() && aliases.contains(refTicket))
            && !(!refClient.isEmpty() && aliases.contains(refClient)))
            return;
        const QString uuid
            = !queueUuid.isEmpty() ? queueUuid : jsonValueText(payload->value(QStringLiteral("clientUuid")));
        // A return without a UUID cannot be recognised a second time, so it is summed whenever it
        // appears.
        if (!uuid.isEmpty()) {
            if (counted.contains(uuid))
                return;
            counted.insert(uuid);
        }
        for (const auto& entry : payload->value(QStringLiteral("items")).toArray()) {
            const auto item = entry.toObject();
            QString key;
            // The first name with a usable value becomes the key, so an item with both
            // saleTicketItemId and productId is summed under the former only.
            for (const auto& name : { QStringLiteral("saleTicketItemId"), QStringLiteral("referenceItemId"),
                     QStringLiteral("productId") }) {
                key = jsonValueText(item.value(name));
                if (!key.isEmpty())
                    break;
            }
            if (!key.isEmpty())
                returned[key] += jsonNumberOr(item.value(QStringLiteral("quantity")));
        }
    };
    // The set travels as one JSON array that json_each unpacks in SQL, so the statement stays the
    // same for any number of aliases.
    const QStringList named(aliases.cbegin(), aliases.cend());
    // Cached returns go before queued ones, so when a return is in both places the cached payload
    // supplies the quantities.
    for (const auto& row : db.select(kCachedReturns, { jsonText(QJsonArray::fromStringList(named)) }))
        count({}, row);
    for (const auto& row : db.select(kQueuedReturns))
        count(row.value(QStringLiteral("client_uuid")).toString(), row);
    return returned;
}

// Merges the sale into the cached payload, adds the invoice's three fields and writes the row back
// whole. It works for a sale that was never cached too, building the row from the sale's own JSON.
void anotarFacturaDiferida(db::Database& db, const Clock& clock, const DeferredInvoice& invoice)
{
    const QJsonObject& sale = invoice.sale;
    const QString saleId = jsonValueText(sale.value(QStringLiteral("id")));
    if (saleId.isEmpty())
        throw std::invalid_argument("La venta no trae su id: no se puede anotar su factura.");
    const auto cached = findLocalSaleTicketById(db, saleId);
    QJsonObject payload = cached ? parseJsonObject(cached->payloadJson).value_or(QJsonObject()) : QJsonObject();
    // Fields of the given sale replace cached ones, nulls included, while cached fields it does
    // not mention remain.
    for (auto it = sale.begin(); it != sale.end(); ++it)
        payload.insert(it.key(), it.value());
    // Set after the merge, so that fiscal fields already present in the sale cannot overwrite
    // those of this invoice.
    payload.insert(QStringLiteral("fiscalDocumentNumber"), invoice.documentNumber);
    payload.insert(QStringLiteral("fiscalDocumentDate"), invoice.emittedAt);
    payload.insert(QStringLiteral("fiscalMachineSerial"), invoice.machineSerial);

    auto saleText = [&](const char* key) {
        const QJsonValue value = sale.value(QLatin1String(key));
        return value.isString() && !value.toString().isEmpty() ? value.toString() : QString();
    };

    LocalSaleTicketRecord record;
    record.id = saleId;
    // The row columns come from the cached copy, since the upsert replaces all of them. Keeping
    // its sync status matters most: a pending sale marked "synced" would become open to the purge
    // before its upload.
    if (cached) {
        record.ticketNumber = cached->ticketNumber;
        record.provisionalNumber = cached->provisionalNumber;
        record.terminalId = cached->terminalId;
        record.branchId = cached->branchId;
        record.cashSessionId = cached->cashSessionId;
        record.customerId = cached->customerId;
        record.createdAt = cached->createdAt;
        record.syncStatus = cached->syncStatus;
    } else {
        const QJsonValue number = sale.value(QStringLiteral("ticketNumber"));
        if (number.isDouble()) {
            // The invoice is printed: a number beyond range is left out, the annotation is not.
            try {
                record.ticketNumber = jsonInteger(number, QStringLiteral("ticketNumber"), 0);
            } catch (const NumberOutOfRange& error) {
                qCWarning(lcTickets).noquote() << QString::fromUtf8(error.what());
            }
        }
        record.provisionalNumber = saleText("provisionalNumber");
        record.terminalId = saleText("terminalId");
        record.branchId = saleText("branchId");
        record.cashSessionId = saleText("cashSessionId");
        record.customerId = saleText("customerId");
        record.createdAt = saleText("createdAt");
        // The creation time falls back from createdAt to clientCreatedAt and then to the present
        // time in UTC, so the column is not left empty.
        if (record.createdAt.isEmpty())
            record.createdAt = saleText("clientCreatedAt");
        if (record.createdAt.isEmpty())
            record.createdAt = clock.now().toUTC().toString(Qt::ISODateWithMs);
        record.syncStatus = QStringLiteral("synced");
    }
    record.status = QStringLiteral("finalized");
    record.type = QStringLiteral("sale");
    const QJsonValue total = sale.value(QStringLiteral("totalUsd"));
    const QJsonValue rate = sale.value(QStringLiteral("exchangeRateUsdBs"));
    record.totalUsd = total.isDouble() ? total.toDouble() : 0;
    record.exchangeRateUsdBs = rate.isDouble() ? rate.toDouble() : 0;
    record.payload = payload;
    upsertLocalSaleTicket(db, clock, record);
}

QList<CachedDocument> findLocalTicketsSince(db::Database& db, const QString& since)
{
    QList<CachedDocument> documents;
    for (const auto& r : db.select(kFinalizedSince, { emptyAsNull(since) })) {
        documents.append({ r.value(QStringLiteral("type")).toString(), r.value(QStringLiteral("created_at")).toString(),
            r.value(QStringLiteral("payload_json")).toString() });
    }
    return documents;
}

// Puts together the queue row and the cached row of one sale. Either may be absent, and an absent
// or unreadable payload is treated as an empty object, so the fields it would fill keep their
// defaults.
LocalSaleState leerVentaDeLaCola(db::Database& db, const QString& clientUuid, const QString& provisionalNumber)
{
    LocalSaleState state;
    const auto queued = db.select(kQueueRow, { clientUuid });
    const auto cached = db.select(kCachedByIdOrProvisional, { clientUuid, emptyAsNull(provisionalNumber) });

    const QJsonObject queuedPayload
        = queued.isEmpty() ? QJsonObject() : payloadOf(queued.first()).value_or(QJsonObject());
    const QJsonObject cachedPayload
        = cached.isEmpty() ? QJsonObject() : payloadOf(cached.first()).value_or(QJsonObject());

    if (!queued.isEmpty())
        state.enCola = queued.first().value(QStringLiteral("sync_status")).toString();

    const QString cachedNumber = jsonValueText(cachedPayload.value(QStringLiteral("fiscalDocumentNumber")));
    // The cached fiscal number wins; the queue's list of documents is read only when the cache has
    // none.
    if (!cachedNumber.isEmpty()) {
        state.documentoFiscal = cachedNumber;
    } else {
        for (const auto& entry : queuedPayload.value(QStringLiteral("emittedDocuments")).toArray()) {
            const auto document = entry.toObject();
            const QString number = jsonValueText(document.value(QStringLiteral("documentNumber")));
            const QJsonValue status = document.value(QStringLiteral("status"));
            // A document without a status counts as emitted. From [{"documentNumber": "A",
            // "status": "voided"}, {"documentNumber": "B"}] the result is "B".
            const bool emitted = status.isUndefined() || status.isNull() || status.toString() == u"emitted";
            if (!number.isEmpty() && emitted) {
                state.documentoFiscal = number;
                break;
            }
        }
    }
    state.subidaIncierta = cachedPayload.value(QStringLiteral("subidaIncierta")).toBool(false);

    if (!cached.isEmpty()) {
        const QString id = cached.first().value(QStringLiteral("id")).toString();
        // A row id other than the client UUID shows that the row now lives under the server's id;
        // until then neither the id nor the ticket number is reported.
        if (id != clientUuid) {
            state.idEnElServidor = id;
            const QVariant number = cached.first().value(QStringLiteral("ticket_number"));
            if (!number.isNull())
                state.ticketNumber = number.toLongLong();
        }
    }
    return state;
}

} // namespace talmir::data
