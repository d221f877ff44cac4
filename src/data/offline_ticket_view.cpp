/*
 * Reads offline sales and returns from two tables, the finalized copies in local_sale_tickets and
 * the queue in pending_tickets, without writing to either. A row's JSON payload becomes an
 * OfflineTicket in normalizeOfflineTicket, and listOfflineTickets merges the two copies of a
 * document by id before filtering and sorting. deLaMaquina then narrows such a list to one fiscal
 * machine. The last fiscal document and the check for a repeated invoice number work on the stored
 * payloads directly, because they also need queue rows of every sync status.
 */
#include "data/offline_ticket_view.h"

#include "core/money.h"
#include "data/local_documents_sql.h"
#include "data/till_values.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace talmir::data {

namespace {

const QString kFinalizedCached = QStringLiteral(
    "SELECT id, type, created_at, payload_json, terminal_id FROM local_sale_tickets WHERE status = 'finalized' "
    "ORDER BY created_at, rowid");
// client_uuid is returned as id so that a queued document meets its cached copy under the same key
// when they are merged.
const QString kOutstandingQueued
    = QStringLiteral("SELECT client_uuid AS id, type, created_at, payload_json, terminal_id FROM pending_tickets "
                     "WHERE sync_status IN ('pending', 'syncing', 'failed') ORDER BY created_at, rowid");
// Narrowed through the indexes of data/local_documents_sql.h: the cached copies of the documents that
// are named so, and of every document still queued (the queue is short, and read whole), whose two copies
// are merged as before; the reading then decides.
#define TALMIR_OUTSTANDING_IDS                                                                                         \
    "SELECT client_uuid FROM pending_tickets WHERE sync_status IN ('pending', 'syncing', 'failed')"
// The session may be in the column or only in the payload, so both are tried. Without the queued
// ids, a cached copy that doesn't name the session would be missing from the merge, and the queued
// copy would stand alone with a different result.
const QString kFinalizedCachedOfSession = QStringLiteral(
    "SELECT id, type, created_at, payload_json, terminal_id FROM local_sale_tickets WHERE status = 'finalized' "
    "AND id IN (SELECT id FROM local_sale_tickets WHERE cash_session_id = ?1 OR " TALMIR_PAYLOAD_TEXT(
        "cashSessionId") " = ?1 UNION " TALMIR_OUTSTANDING_IDS ") ORDER BY created_at, rowid");
const QString kFinalizedCachedMaybeAfter = QStringLiteral(
    "SELECT id, type, created_at, payload_json, terminal_id FROM local_sale_tickets WHERE status = 'finalized' "
    "AND id IN (SELECT id FROM local_sale_tickets WHERE " TALMIR_LATEST_TIME " >= ?1 OR " TALMIR_ODD_TIME
    " = 1 UNION " TALMIR_OUTSTANDING_IDS ") ORDER BY created_at, rowid");
#undef TALMIR_OUTSTANDING_IDS
// No sync_status condition here, unlike kOutstandingQueued: a document that has left the
// outstanding states may still carry the machine's latest number.
const QString kWholeQueue
    = QStringLiteral("SELECT client_uuid AS id, type, created_at, payload_json, terminal_id FROM pending_tickets "
                     "ORDER BY created_at, rowid");

// `p` is NULL for an unreadable payload, so json_extract never sees one. A fiscal number is the
// payload's own, else the first emitted document's; an empty text is no number.
const QString kNumberOfAnotherSale = QStringLiteral(
    "SELECT 1 AS found FROM ("
    "SELECT id AS ref, CASE WHEN json_valid(payload_json) THEN payload_json END AS p FROM local_sale_tickets "
    "WHERE type = 'sale' "
    "UNION ALL "
    "SELECT client_uuid AS ref, CASE WHEN json_valid(payload_json) THEN payload_json END AS p FROM pending_tickets"
    ") AS d "
    "WHERE d.ref <> ?1 AND d.p IS NOT NULL AND COALESCE(json_extract(d.p, '$.clientUuid'), '') <> ?1 "
    "AND folded_key(COALESCE(NULLIF(folded_key(json_extract(d.p, '$.fiscalDocumentNumber')), ''), "
    "json_extract(d.p, '$.emittedDocuments[0].documentNumber'), '')) <> '' "
    "AND ltrim(folded_key(COALESCE(NULLIF(folded_key(json_extract(d.p, '$.fiscalDocumentNumber')), ''), "
    "json_extract(d.p, '$.emittedDocuments[0].documentNumber'))), '0') = ?2 "
    "AND (?3 = '' OR folded_key(COALESCE(NULLIF(folded_key(json_extract(d.p, '$.fiscalMachineSerial')), ''), "
    "json_extract(d.p, '$.emittedDocuments[0].machineSerial'), '')) IN ('', ?3)) "
    "LIMIT 1");

// The order of the list is the order of preference; a value whose text is empty gives way to the
// next one.
QString firstPresent(std::initializer_list<QJsonValue> values)
{
    for (const auto& v : values) {
        const QString text = jsonValueText(v);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// Tests whether a figure is present, not its size: a stored 0 counts as a total.
bool hasFiscalTotals(const OfflineTicket& t)
{
    return t.subtotalExemptBs || t.subtotalTaxableBs || t.vatAmountBs;
}

// Fills only what the base lacks, so a change of 0 already present is kept and not replaced by the
// other copy's amount.
void fillChangeFrom(OfflineTicket& base, const OfflineTicket& other)
{
    if (!base.changeBs)
        base.changeBs = other.changeBs;
    if (base.changeRestMethod.isEmpty())
        base.changeRestMethod = other.changeRestMethod;
    if (!base.changeRoundingBs)
        base.changeRoundingBs = other.changeRoundingBs;
    if (!base.changeUsdGiven)
        base.changeUsdGiven = other.changeUsdGiven;
}

// The values are given by position, so their order must follow the fields of OfflineTicketSource.
OfflineTicketSource sourceFromRow(const db::Row& r)
{
    return { r.value(QStringLiteral("id")).toString(), r.value(QStringLiteral("type")).toString(),
        r.value(QStringLiteral("created_at")).toString(), r.value(QStringLiteral("payload_json")).toString(),
        r.value(QStringLiteral("terminal_id")).toString() };
}

// With no array, an empty one or a first entry that isn't an object, Qt's JSON accessors yield an
// undefined value instead of failing, so callers can list this among their candidates unchecked.
QJsonValue firstEmitted(const QJsonObject& payload, const char* key)
{
    return payload.value(QStringLiteral("emittedDocuments")).toArray().at(0).toObject().value(QLatin1String(key));
}

} // namespace

// Gives nothing when the payload can't be parsed as an object. Otherwise each field is read from
// the payload with its own fallbacks, and the row's columns fill in for a missing type or creation
// time.
std::optional<OfflineTicket> normalizeOfflineTicket(const OfflineTicketSource& source)
{
    const auto parsed = parseJsonObject(source.payloadJson);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& p = *parsed;
    const QJsonObject localDetail = p.value(QStringLiteral("localDetail")).toObject();
    const QJsonValue noteValue = p.value(QStringLiteral("emittedNote"));
    const QJsonObject note = noteValue.toObject();

    OfflineTicket t;
    t.id = source.id;
    t.type = jsonValueText(p.value(QStringLiteral("type")));
    if (t.type.isEmpty())
        t.type = source.type;
    t.createdAt = firstPresent({ p.value(QStringLiteral("clientCreatedAt")), p.value(QStringLiteral("createdAt")) });
    if (t.createdAt.isEmpty())
        t.createdAt = source.createdAt;
    t.cashSessionId = jsonValueText(p.value(QStringLiteral("cashSessionId")));
    // Here the row's column comes before the payload, the reverse of the type and the creation
    // time.
    t.terminalId
        = !source.terminalId.isEmpty() ? source.terminalId : jsonValueText(p.value(QStringLiteral("terminalId")));
    t.exchangeRateUsdBs = jsonNumber(p.value(QStringLiteral("exchangeRateUsdBs"))).value_or(0);

    const QJsonValue payments = p.value(QStringLiteral("payments"));
    // A payments array wins even when it is empty; refunds are read only when payments is missing
    // or is not an array.
    const QJsonArray paymentList
        = payments.isArray() ? payments.toArray() : p.value(QStringLiteral("refunds")).toArray();
    for (const auto& entry : paymentList) {
        const auto payment = entry.toObject();
        OfflinePayment op;
        // The amount in Bs stays optional, so a missing amount can be told from a real 0, while a
        // missing amount in USD becomes 0.
        op.amountBs = jsonNumber(payment.value(QStringLiteral("amountBs")));
        op.amountUsd = jsonNumber(payment.value(QStringLiteral("amountUsd"))).value_or(0);
        op.cardType = jsonValueText(payment.value(QStringLiteral("cardType")));
        op.paymentMethod = jsonValueText(payment.value(QStringLiteral("paymentMethod")));
        if (op.paymentMethod.isEmpty())
            op.paymentMethod = QStringLiteral("OTRO");
        op.posTerminalCode = jsonValueText(payment.value(QStringLiteral("posTerminalCode")));
        t.payments.append(op);
    }

    // A return with its note takes all these figures from the note, and one the note lacks stays
    // absent even if the payload has it. A return without a note is read like a sale.
    if (t.type == u"return" && noteValue.isObject()) {
        t.subtotalExemptBs = jsonNumber(note.value(QStringLiteral("exemptBs")));
        t.subtotalTaxableBs = jsonNumber(note.value(QStringLiteral("taxableBaseBs")));
        t.vatAmountBs = jsonNumber(note.value(QStringLiteral("vatBs")));
        t.taxableBaseByRateBs = note.value(QStringLiteral("taxableBaseByRateBs"));
        t.igtfBaseBs = jsonNumber(note.value(QStringLiteral("igtfBaseBs")));
    } else {
        t.subtotalExemptBs = jsonNumber(p.value(QStringLiteral("subtotalExemptBs")));
        t.subtotalTaxableBs = jsonNumber(p.value(QStringLiteral("subtotalTaxableBs")));
        t.vatAmountBs = jsonNumber(p.value(QStringLiteral("vatAmountBs")));
        t.taxableBaseByRateBs = p.value(QStringLiteral("taxableBaseByRateBs"));
        t.igtfBaseBs = jsonNumber(p.value(QStringLiteral("igtfBaseBs")));
    }
    // An absent key and an explicit null reach callers as the same value.
    if (t.taxableBaseByRateBs.isUndefined())
        t.taxableBaseByRateBs = QJsonValue::Null;

    t.igtfAmountUsd = jsonNumber(p.value(QStringLiteral("igtfAmountUsd")))
                          .value_or(jsonNumber(localDetail.value(QStringLiteral("igtfAmountUsd"))).value_or(0));
    t.igtfRate = jsonNumber(p.value(QStringLiteral("igtfRate")));

    if (const auto totalBs = jsonNumber(p.value(QStringLiteral("totalBs")))) {
        t.totalBs = *totalBs;
    } else {
        // Without a stored total it is rebuilt from the fiscal figures: exempt 100, taxable 200
        // and VAT 32 make 332, and an IGTF of 1.5 USD at a rate of 40 adds 60, for 392 Bs. A
        // missing rate was read as 0, so the IGTF then adds nothing.
        const double fiscal
            = t.subtotalExemptBs.value_or(0) + t.subtotalTaxableBs.value_or(0) + t.vatAmountBs.value_or(0);
        if (fiscal > 0) {
            t.totalBs = roundCents(fiscal + t.igtfAmountUsd * t.exchangeRateUsdBs);
        } else {
            // With no fiscal figures above 0 the payments are the last resort. Absolute values are
            // added, so refunds stored as negatives give a positive total: -150 and -30 make 180.
            double sum = 0;
            for (const auto& op : t.payments)
                sum += std::fabs(op.amountBs.value_or(0));
            t.totalBs = roundCents(sum);
        }
    }
    if (const auto totalUsd = jsonNumber(p.value(QStringLiteral("totalUsd")))) {
        t.totalUsd = *totalUsd;
    } else if (const auto detailUsd = jsonNumber(localDetail.value(QStringLiteral("totalUsd")))) {
        t.totalUsd = *detailUsd;
    } else {
        double sum = 0;
        for (const auto& op : t.payments)
            sum += std::fabs(op.amountUsd);
        t.totalUsd = roundCents(sum);
    }

    // The first candidate that reads as a number wins: the payload's own, then the note's, then
    // the first emitted document's. One that doesn't is passed over, not treated as the end of the
    // search.
    for (const auto& candidate : { p.value(QStringLiteral("fiscalDocumentNumber")),
             note.value(QStringLiteral("documentNumber")), firstEmitted(p, "documentNumber") }) {
        if (const auto number = jsonNumber(candidate)) {
            t.fiscalDocumentNumber = number;
            break;
        }
    }
    t.fiscalMachineSerial
        = firstPresent({ p.value(QStringLiteral("fiscalMachineSerial")), firstEmitted(p, "machineSerial") });
    t.fiscalDocumentDate = jsonValueText(p.value(QStringLiteral("fiscalDocumentDate")));

    t.changeBs = jsonNumber(p.value(QStringLiteral("changeBs")));
    t.changeRestMethod = jsonValueText(p.value(QStringLiteral("changeRestMethod")));
    t.changeRoundingBs = jsonNumber(p.value(QStringLiteral("changeRoundingBs")));
    t.changeUsdGiven = jsonNumber(p.value(QStringLiteral("changeUsdGiven")));
    return t;
}

// Gives one ticket per id, oldest first by the text of createdAt. The SQL only narrows the cached
// rows; the exact conditions are applied after the merge, on the merged ticket.
QList<OfflineTicket> listOfflineTickets(db::Database& db, const OfflineTicketFilter& filter)
{
    QList<OfflineTicket> merged;
    // Holds positions and not pointers, since appending to the list may move its elements.
    QHash<QString, qsizetype> indexById;
    auto take = [&](const db::Rows& rows) {
        for (const auto& row : rows) {
            auto ticket = normalizeOfflineTicket(sourceFromRow(row));
            if (!ticket)
                continue;
            const auto held = indexById.constFind(ticket->id);
            if (held == indexById.constEnd()) {
                indexById.insert(ticket->id, merged.size());
                merged.append(*ticket);
                continue;
            }
            OfflineTicket& base = merged[*held];
            // The copy with fiscal totals becomes the base, and the other only lends its change
            // data. If the cached copy has no totals but a change of 5, and the queued one has
            // totals but no change, the result is the queued ticket with a change of 5. When both
            // or neither have totals, the first one taken stays.
            if (!hasFiscalTotals(base) && hasFiscalTotals(*ticket)) {
                const OfflineTicket other = base;
                base = *ticket;
                fillChangeFrom(base, other);
            } else {
                fillChangeFrom(base, *ticket);
            }
        }
    };
    // A moment's day, less two: each time is compared as text by its date, whatever its zone.
    const QDateTime after = parseStoredMoment(filter.mayBeAfterIso);
    // A session filter takes precedence over mayBeAfterIso. That moment only limits which cached
    // rows are read: with one on the 10th in UTC the bound is the 8th, so older tickets can still
    // come back and sinceIso is what cuts exactly.
    if (!filter.cashSessionId.isEmpty())
        take(db.select(kFinalizedCachedOfSession, { filter.cashSessionId }));
    else if (after.isValid())
        take(db.select(kFinalizedCachedMaybeAfter, { after.toUTC().date().addDays(-2).toString(Qt::ISODate) }));
    else
        take(db.select(kFinalizedCached));
    // Taken after the cached rows, which makes the cached copy the base of a merge.
    take(db.select(kOutstandingQueued));

    const QDateTime since = parseStoredMoment(filter.sinceIso);
    QList<OfflineTicket> kept;
    for (const auto& t : merged) {
        // Still needed after the session query, which also lets in the cached copies of queued
        // documents from other sessions.
        if (!filter.cashSessionId.isEmpty() && t.cashSessionId != filter.cashSessionId)
            continue;
        if (since.isValid()) {
            // A ticket created exactly at sinceIso is left out, while one whose creation time
            // can't be read is kept. An unreadable or empty sinceIso filters nothing.
            const QDateTime created = parseStoredMoment(t.createdAt);
            if (created.isValid() && created <= since)
                continue;
        }
        kept.append(t);
    }
    // Stable, so tickets with the same createdAt text keep the order of the merge, cached before
    // those found only in the queue.
    std::stable_sort(kept.begin(), kept.end(),
        [](const OfflineTicket& a, const OfflineTicket& b) { return a.createdAt < b.createdAt; });
    return kept;
}

QList<OfflineTicket> deLaMaquina(const QList<OfflineTicket>& tickets, const MachineFilter& machine)
{
    const QString serial = db::foldedKey(machine.serial);
    QList<OfflineTicket> kept;
    for (const auto& t : tickets) {
        // An unknown terminal on either side counts as a match.
        const bool ofTerminal
            = machine.terminalId.isEmpty() || t.terminalId.isEmpty() || t.terminalId == machine.terminalId;
        // Returns are chosen by terminal alone and need no fiscal number, unlike the sales below.
        if (t.type == u"return") {
            if (ofTerminal)
                kept.append(t);
            continue;
        }
        if (!t.fiscalDocumentNumber)
            continue;
        const QString ticketSerial = db::foldedKey(t.fiscalMachineSerial);
        // When both serials are known they decide, even against the terminal: a ticket of another
        // till printed on this machine is kept, and one of this till printed elsewhere is not. If
        // either is missing, the terminal decides.
        const bool keep = !serial.isEmpty() && !ticketSerial.isEmpty() ? ticketSerial == serial : ofTerminal;
        if (keep)
            kept.append(t);
    }
    return kept;
}

// Scans all finalized cached rows and the whole queue, keeping the number with the latest moment.
// With neither serial nor terminal in the filter, documents of every machine compete.
std::optional<LastFiscalDocument> findUltimoDocumentoFiscal(db::Database& db, const MachineFilter& machine)
{
    // A contingency number (pre-printed form, "A-00000123") was not printed by the machine.
    static const QRegularExpression contingency(QStringLiteral("-\\d{8}\\z"));
    const QString serial = db::foldedKey(machine.serial);
    std::optional<LastFiscalDocument> latest;

    auto consider = [&](const db::Rows& rows) {
        for (const auto& row : rows) {
            const auto parsed = payloadOf(row);
            if (!parsed)
                continue;
            const QJsonObject& p = *parsed;
            // Kept as text, not as a number as in normalizeOfflineTicket, so that the hyphen of a
            // contingency number can still be recognised.
            const QString number = firstPresent({ p.value(QStringLiteral("fiscalDocumentNumber")),
                p.value(QStringLiteral("emittedNote")).toObject().value(QStringLiteral("documentNumber")),
                firstEmitted(p, "documentNumber") });
            if (number.isEmpty() || contingency.match(number).hasMatch())
                continue;
            const QString rowMachine = db::foldedKey(
                firstPresent({ p.value(QStringLiteral("fiscalMachineSerial")), firstEmitted(p, "machineSerial") }));
            QString terminal = row.value(QStringLiteral("terminal_id")).toString();
            if (terminal.isEmpty())
                terminal = jsonValueText(p.value(QStringLiteral("terminalId")));
            if (!serial.isEmpty() || !machine.terminalId.isEmpty()) {
                const bool bySerial = !serial.isEmpty() && rowMachine == serial;
                // The terminal stands in only when one of the serials is unknown; a row that names
                // a different machine is not accepted through its terminal.
                const bool byTerminal = !machine.terminalId.isEmpty() && terminal == machine.terminalId
                    && (serial.isEmpty() || rowMachine.isEmpty());
                if (!bySerial && !byTerminal)
                    continue;
            }
            QString moment = firstPresent({ p.value(QStringLiteral("fiscalDocumentDate")),
                p.value(QStringLiteral("clientCreatedAt")), p.value(QStringLiteral("createdAt")) });
            if (moment.isEmpty())
                moment = row.value(QStringLiteral("created_at")).toString();
            // Moments are compared as text. On a tie the earlier find stays, so a cached copy
            // prevails over its queued one.
            if (!latest || moment > latest->iso)
                latest = LastFiscalDocument { moment, number };
        }
    };
    consider(db.select(kFinalizedCached));
    consider(db.select(kWholeQueue));
    return latest;
}

// Tells whether a sale with another clientUuid already holds this invoice number. An empty number
// is never taken as repeated.
bool facturaDeOtraVenta(db::Database& db, const FiscalNumberCheck& check)
{
    QString number = db::foldedKey(check.numero);
    if (number.isEmpty())
        return false;
    // The query strips zeros from the stored numbers too, so "00001234" and "1234" are the same
    // invoice. A number with only zeros becomes empty here and matches only stored numbers that
    // are also all zeros.
    while (number.startsWith(QLatin1Char('0')))
        number.remove(0, 1);
    // The values go to ?1, ?2 and ?3 in this order. The sale's own copies are excluded by row id
    // and by the payload's clientUuid. An empty serial compares against every machine, and a
    // stored document without a serial counts as a match for whichever one is given.
    const auto rows = db.select(kNumberOfAnotherSale, { check.clientUuid, number, db::foldedKey(check.serial) });
    return !rows.isEmpty();
}

} // namespace talmir::data
