/*
 * Downloads a branch's sale tickets page by page into the local cache without losing what only the
 * cached copy holds. A pull first purges old rows, then asks for a cursor: with one it requests
 * only what changed since, without one the whole window. For each page it reads the kept fields,
 * merges them under the server's fields and writes the records in one transaction. The cursor
 * moves forward only after the last page, so a pull that breaks off asks for the same range again.
 */
#include "sync/ticket_pull.h"

#include "core/endpoints.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"
#include "sync/delta_cursor.h"
#include "sync/pull_json.h"
#include "sync/sqlite_time.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

// The ids travel as one JSON array in a single bound parameter, so the statement is the same for
// one id or for a hundred.
const QString kCachedPayloads
    = u"SELECT id, payload_json FROM local_sale_tickets WHERE id IN (SELECT value FROM json_each(?))"_s;

const QStringList kChangeFields { u"changeBs"_s, u"changeRestMethod"_s, u"changeRoundingBs"_s, u"changeUsdGiven"_s };
const QStringList kFiscalFields { u"fiscalDocumentNumber"_s, u"fiscalDocumentDate"_s, u"fiscalMachineSerial"_s };

bool present(const QJsonObject& object, const QString& key)
{
    const auto value = object.value(key);
    return !value.isNull() && !value.isUndefined();
}

// Marked "synced" because the row comes from the server; the kept fields reach only the payload,
// not the record's own columns.
data::LocalSaleTicketRecord ticketRecord(const QJsonObject& t, const QJsonObject& kept)
{
    data::LocalSaleTicketRecord record;
    record.id = textField(t, u"id"_s);
    // Beyond range the page is refused, with what it says, rather than numbered wrongly.
    record.ticketNumber = data::jsonInteger(t.value(u"ticketNumber"_s), u"ticketNumber"_s, 0);
    record.provisionalNumber = textField(t, u"provisionalNumber"_s);
    record.terminalId = textField(t, u"terminalId"_s);
    record.branchId = textField(t, u"branchId"_s);
    record.cashSessionId = textField(t, u"cashSessionId"_s);
    record.customerId = textField(t, u"customerId"_s);
    record.status = textField(t, u"status"_s);
    record.type = textField(t, u"type"_s);
    record.totalUsd = numberOr(t.value(u"totalUsd"_s), 0);
    record.exchangeRateUsdBs = numberOr(t.value(u"exchangeRateUsdBs"_s), 0);
    record.createdAt = textField(t, u"createdAt"_s);
    record.syncStatus = u"synced"_s;
    record.payload = mergedTicketPayload(kept, t);
    return record;
}

QCoro::Task<int> pull(SyncContext* context, QString branchId, bool force)
{
    auto& db = context->db;
    const auto& clock = context->clock;
    data::purgeOldLocalSaleTickets(db, clock, kTicketsWindowDays);
    const QString dataset = ticketsDataset(branchId);
    const auto cursor = leerCursorDelta(db, clock, dataset, force, kTicketsFullEveryMs);
    const QString from = isoText(clock.now().addDays(-kTicketsWindowDays));

    int written = 0;
    qint64 received = 0;
    QJsonValue asOf;
    PagingGuard guard(u"tickets"_s);
    for (int page = 1;; ++page) {
        QueryParams query { { u"branchId"_s, branchId }, { u"from"_s, from }, { u"page"_s, QString::number(page) },
            { u"limit"_s, QString::number(kTicketsPage) }, { u"withDetails"_s, u"true"_s } };
        if (cursor)
            query.append({ u"updatedSince"_s, *cursor });
        const auto answer = co_await getWithQuery(context->client, endpoints.sales.tickets, query);
        const auto read = readPage(answer.data, u"tickets"_s);
        // Later pages do not replace the first page's value: a ticket changed while they are being
        // read would fall before a newer cursor and could be missed by the next delta.
        if (page == 1)
            asOf = read.asOf;
        if (read.rows.isEmpty())
            break;
        guard.page(read.rows);
        const auto rows = entriesWithId(read.rows, u"tickets"_s);
        QStringList ids;
        for (const auto& row : rows)
            ids.append(textField(row.toObject(), u"id"_s));
        // Must run before the upserts write the new payloads. Nothing is awaited between this read
        // and the transaction.
        const auto kept = keepLocalTicketFields(db, ids);
        db.transaction([&] {
            for (const auto& row : rows) {
                const auto ticket = row.toObject();
                data::upsertLocalSaleTicket(db, clock, ticketRecord(ticket, kept.value(textField(ticket, u"id"_s))));
            }
        });
        // Two counts: written holds the rows stored, received the rows as they came, since that is
        // what the server's total is compared with. If 98 of 100 rows have a usable id, written
        // grows by 98 and received by 100.
        written += static_cast<int>(rows.size());
        received += read.rows.size();
        if (endsList(received, read.total))
            break;
    }
    guardarCursorDelta(db, clock, dataset, asOf, !cursor);
    co_return written;
}

} // namespace

QHash<QString, QJsonObject> keepLocalTicketFields(db::Database& db, const QStringList& ticketIds)
{
    QHash<QString, QJsonObject> kept;
    const auto ids = data::distinctNonEmpty(ticketIds);
    if (ids.isEmpty())
        return kept;
    for (const auto& row : db.select(kCachedPayloads, { data::jsonText(QJsonArray::fromStringList(ids)) })) {
        const auto payload = data::parseJsonObject(row.value(u"payload_json"_s).toString());
        // A cached payload that cannot be read has nothing to keep, so the server's copy is stored
        // as it comes.
        if (!payload)
            continue;
        QJsonObject fields;
        for (const auto& key : kChangeFields) {
            if (present(*payload, key))
                fields.insert(key, payload->value(key));
        }
        // The fiscal fields are kept only when number and serial are both there. The date may be
        // missing: inserting an undefined value leaves no key.
        if (present(*payload, u"fiscalDocumentNumber"_s) && present(*payload, u"fiscalMachineSerial"_s)) {
            for (const auto& key : kFiscalFields)
                fields.insert(key, payload->value(key));
        }
        if (!fields.isEmpty())
            kept.insert(row.value(u"id"_s).toString(), fields);
    }
    return kept;
}

QJsonObject mergedTicketPayload(const QJsonObject& kept, const QJsonObject& server)
{
    QJsonObject payload = kept;
    // With kept number "123" and changeBs 40, a server ticket with a null number and a status
    // gives "123", 40 and that status.
    for (auto it = server.begin(); it != server.end(); ++it) {
        if (kFiscalFields.contains(it.key()) && it.value().isNull())
            continue;
        payload.insert(it.key(), it.value());
    }
    return payload;
}

// The coroutine holds its own copy of the branch id, but only a pointer to the context, which must
// outlive the task.
QCoro::Task<int> pullSaleTickets(SyncContext& context, const QString& branchId, bool force)
{
    const QString branch = branchId;
    return pull(&context, branch, force);
}

} // namespace talmir::sync
