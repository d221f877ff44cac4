/*
 * Keeps three SQLite journals, for fiscal emissions, Z reports and note registrations, and moves
 * their rows from one status to the next. The guards that decide which emission rows may be
 * replaced or closed sit in the SQL, and the affected-row count carries the answer back to the
 * caller. Rows for the office are read, sent elsewhere and then stamped with the updated_at that
 * was read, which is how a later change becomes due again. Z reports and notes are inserted once
 * per key and repeats are ignored. The functions keep no state between calls: it is all in the
 * database passed in.
 */
#include "data/fiscal_journals_repository.h"

#include "data/till_values.h"

#include <cmath>
#include <stdexcept>

namespace talmir::data {

namespace {

// A printed document's row ("orphan", "done" with its number) is the only proof of that paper, and an
// attempt whose outcome is not known ("in_flight", or closed with its counter) may be one: neither is
// overwritten. They are settled first, from the printer's counter.
const QString kBeginAttempt = QStringLiteral(
    "INSERT INTO pending_emissions (client_uuid, ticket_client_uuid, method_key, port, commands_json, status, "
    "attempts, last_error, document_number, counter_before, counter_kind, machine_serial, sale_payload_json, "
    "subida_rev, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, '[]', 'in_flight', 0, NULL, NULL, ?, ?, ?, ?, NULL, ?, ?) "
    "ON CONFLICT(client_uuid) DO UPDATE SET ticket_client_uuid = excluded.ticket_client_uuid, "
    "method_key = excluded.method_key, port = excluded.port, commands_json = '[]', status = 'in_flight', "
    "attempts = 0, last_error = NULL, document_number = NULL, counter_before = excluded.counter_before, "
    "counter_kind = excluded.counter_kind, machine_serial = excluded.machine_serial, "
    "sale_payload_json = excluded.sale_payload_json, subida_rev = NULL, created_at = excluded.created_at, "
    "updated_at = excluded.updated_at "
    "WHERE pending_emissions.status NOT IN ('orphan', 'in_flight') AND NOT (pending_emissions.status = 'done' "
    "AND (IFNULL(pending_emissions.document_number, '') <> '' OR pending_emissions.counter_before IS NOT NULL))");

// Unlike kBeginAttempt, this may replace an "in_flight" row, while a "done" row is kept even
// without number or counter. The counter, serial and sale payload of the earlier attempt are
// cleared, so the row no longer holds anything to settle against the printer, and attempts starts
// again from 0.
const QString kEnqueueFailed = QStringLiteral(
    "INSERT INTO pending_emissions (client_uuid, ticket_client_uuid, method_key, port, commands_json, status, "
    "attempts, last_error, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'pending', 0, ?, ?, ?) "
    "ON CONFLICT(client_uuid) DO UPDATE SET ticket_client_uuid = excluded.ticket_client_uuid, "
    "method_key = excluded.method_key, port = excluded.port, commands_json = excluded.commands_json, "
    "last_error = excluded.last_error, status = 'pending', attempts = 0, document_number = NULL, "
    "counter_before = NULL, counter_kind = NULL, machine_serial = NULL, sale_payload_json = NULL, "
    "subida_rev = NULL, created_at = excluded.created_at, updated_at = excluded.updated_at "
    "WHERE pending_emissions.status NOT IN ('done', 'orphan')");

// There is no status guard here and the number is written as given, so a NULL erases one already
// stored. Use kCloseSettled where the current status has to be respected.
const QString kSetOutcome = QStringLiteral(
    "UPDATE pending_emissions SET status = ?, document_number = ?, updated_at = ? WHERE client_uuid = ?");
// Unknown rows stay; a printed row keeps its number when none is given.
const QString kCloseSettled = QStringLiteral(
    "UPDATE pending_emissions SET status = 'done', document_number = COALESCE(?1, document_number), updated_at = ?2 "
    "WHERE client_uuid = ?3 AND status NOT IN ('in_flight', 'done') AND NOT (status = 'orphan' AND ?1 IS NULL)");
// Once number and counter are both missing, a "done" row no longer matches the guard of
// kBeginAttempt, so the same client UUID can be attempted again.
const QString kForgetCounter
    = QStringLiteral("UPDATE pending_emissions SET counter_before = NULL, updated_at = ? "
                     "WHERE client_uuid = ? AND status = 'done' AND IFNULL(document_number, '') = ''");
// The stored number loses its blanks and leading zeros before the comparison, so "00001234"
// matches 1234. An empty ?3 drops the machine test, and a row stored without a serial matches
// whatever machine is asked for. Rows tied to the same sale by either UUID column are left out.
const QString kNumberOfAnotherEmission = QStringLiteral(
    "SELECT 1 AS found FROM pending_emissions WHERE status IN ('orphan', 'done') AND client_uuid <> ?1 "
    "AND ticket_client_uuid <> ?1 AND ltrim(trim(IFNULL(document_number, '')), '0') = ?2 "
    "AND (?3 = '' OR upper(trim(IFNULL(machine_serial, ''))) IN ('', ?3)) LIMIT 1");
// A subida_rev means the office has been sent this row, so deleting it would leave the office with
// an attempt that never ends. The row is kept under a final status, and the new updated_at is what
// makes it due again in kForTheOffice.
const QString kDiscardReported
    = QStringLiteral("UPDATE pending_emissions SET status = 'descartada', updated_at = ? "
                     "WHERE client_uuid = ? AND status = 'in_flight' AND subida_rev IS NOT NULL");
const QString kDiscardUnreported
    = QStringLiteral("DELETE FROM pending_emissions WHERE client_uuid = ? AND status = 'in_flight'");
// Works on a row in whatever status it finds. Each failure adds one to attempts, whereas queuing
// the emission again through kEnqueueFailed sets it back to 0.
const QString kMarkFailed = QStringLiteral(
    "UPDATE pending_emissions SET status = 'failed', attempts = attempts + 1, last_error = ?, updated_at = ? "
    "WHERE client_uuid = ?");

// emissionFromRow reads these columns by name, so a new one has to be added in both places. The
// list must also stay above the queries that use it: statics of one translation unit are
// initialised in the order they are defined, and arg() copies the text at that moment.
const QString kEmissionColumns = QStringLiteral(
    "client_uuid, ticket_client_uuid, method_key, port, commands_json, status, attempts, last_error, "
    "document_number, counter_before, counter_kind, machine_serial, sale_payload_json, subida_rev, created_at, "
    "updated_at");
const QString kOne = QStringLiteral("SELECT %1 FROM pending_emissions WHERE client_uuid = ?").arg(kEmissionColumns);
// rowid breaks the ties that one-second timestamps leave, so two attempts of the same second still
// come out in the order they were inserted.
const QString kInFlight = QStringLiteral(
    "SELECT %1 FROM pending_emissions WHERE status IN ('in_flight', 'orphan') ORDER BY created_at, rowid")
                              .arg(kEmissionColumns);
const QString kPending = QStringLiteral(
    "SELECT %1 FROM pending_emissions WHERE status IN ('pending', 'failed') ORDER BY created_at, rowid")
                             .arg(kEmissionColumns);
// Counts more than kPending lists: "in_flight" and "orphan" rows are included. With one failed,
// one in flight and one orphan the count is 3 while listPendingEmissions returns a single row.
const QString kCountPending = QStringLiteral(
    "SELECT COUNT(*) AS n FROM pending_emissions WHERE status IN ('pending', 'failed', 'in_flight', 'orphan')");
// A row qualifies in one of three ways: an orphan at once, an "in_flight" row once it is old
// enough, and a row sent before in whatever status it now has, so that the office also learns how
// it ended. The first condition then drops rows whose current version was already sent.
const QString kForTheOffice
    = QStringLiteral("SELECT %1 FROM pending_emissions "
                     "WHERE (subida_rev IS NULL OR subida_rev <> updated_at) "
                     "AND (status = 'orphan' OR (status = 'in_flight' AND created_at <= ?1) OR subida_rev IS NOT NULL) "
                     "ORDER BY created_at, rowid LIMIT ?2")
          .arg(kEmissionColumns);
// updated_at has one-second resolution: a change made in the same second as the read that was sent
// keeps the stamp, so the row is only marked when it still holds what went up.
const QString kMarkSent = QStringLiteral(
    "UPDATE pending_emissions SET subida_rev = ?1 WHERE client_uuid = ?2 AND updated_at = ?1 "
    "AND status = ?3 AND attempts = ?4 AND IFNULL(document_number, '') = ?5 AND IFNULL(last_error, '') = ?6 "
    "AND commands_json = ?7");

// The id is the key, so a second insert is dropped without an error and the stored payload, status
// and attempts stay as they were.
const QString kEnqueueZ = QStringLiteral(
    "INSERT OR IGNORE INTO pending_fiscal_z (id, payload_json, status, attempts, created_at, updated_at) "
    "VALUES (?, ?, ?, 0, ?, ?)");
const QString kListZ = QStringLiteral(
    "SELECT id, payload_json, status, attempts, last_error, created_at, updated_at FROM pending_fiscal_z "
    "WHERE status = 'pending' ORDER BY created_at, rowid");
const QString kZSynced = QStringLiteral("UPDATE pending_fiscal_z SET status = 'synced', updated_at = ? WHERE id = ?");
// The status stays "pending" on purpose of the retry: kListZ selects by that status alone, so a
// failed report is listed again with its error and a higher attempts.
const QString kZFailed = QStringLiteral(
    "UPDATE pending_fiscal_z SET attempts = attempts + 1, last_error = ?, updated_at = ? WHERE id = ?");
// The machine's latest Z is the one with the highest number (the id ends in it), whatever order the
// rows were written in.
const QString kLastZ
    = QStringLiteral("SELECT payload_json FROM pending_fiscal_z WHERE substr(id, 1, length(?1) + 1) = ?1 || ':' "
                     "ORDER BY CAST(substr(id, length(?1) + 2) AS INTEGER) DESC, created_at DESC, rowid DESC LIMIT 1");

// A repeated client_uuid is ignored, so a note already synced is not put back to "pending" by
// queuing it again.
const QString kEnqueueNote = QStringLiteral(
    "INSERT OR IGNORE INTO pending_note_registrations (client_uuid, kind, note_id, document_number, payload_json, "
    "sync_status, sync_attempts, created_at, synced_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)");
// There is no filter on sync_status: notes the server already has are listed along with those
// still waiting.
const QString kDebitNotes = QStringLiteral(
    "SELECT kind, payload_json FROM pending_note_registrations WHERE kind IN ('debit_pos', 'mark_emitted') "
    "ORDER BY created_at, rowid");
// "syncing" is included so that a registration cut off between being marked and being answered is
// picked up again instead of staying there for good.
const QString kPendingNotes = QStringLiteral(
    "SELECT client_uuid, kind, note_id, document_number, payload_json, sync_status, sync_attempts, last_error, "
    "created_at, synced_at FROM pending_note_registrations WHERE sync_status IN ('pending', 'syncing', 'failed') "
    "ORDER BY created_at, rowid");
// The attempt is counted when it starts, which is why kNoteFailed does not touch sync_attempts. An
// interrupted attempt therefore counts too.
const QString kNoteSyncing
    = QStringLiteral("UPDATE pending_note_registrations SET sync_status = 'syncing', sync_attempts = sync_attempts + 1 "
                     "WHERE client_uuid = ?");
const QString kNoteSynced
    = QStringLiteral("UPDATE pending_note_registrations SET sync_status = 'synced', synced_at = ?, last_error = NULL "
                     "WHERE client_uuid = ?");
const QString kNoteFailed = QStringLiteral(
    "UPDATE pending_note_registrations SET sync_status = 'failed', last_error = ? WHERE client_uuid = ?");

// An "in_flight" attempt younger than this is held back from the office, since its outcome may
// still arrive. One begun at 10:00:00 is offered from 10:02:00 on.
constexpr int kUncertainAfterSeconds = 2 * 60;

// A Z number as it appears in the row id: integers without decimals, texts as they are.
QString zNumberText(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double v = value.toDouble();
        if (!std::isfinite(v))
            return {};
        // The range test comes before the cast because converting a double that does not fit in
        // qint64 is undefined behaviour. 152.0 gives "152" and 12.5 gives "12.5".
        const bool whole = std::floor(v) == v && std::abs(v) <= static_cast<double>(kLargestExactInteger);
        return whole ? QString::number(static_cast<qint64>(v)) : QString::number(v, 'g', 17);
    }
    // Texts are trimmed but not normalised, so "0152" and 152 produce two different row ids for
    // the same machine.
    if (value.isString())
        return value.toString().trimmed();
    // Null, missing, boolean, array and object values end here; the empty text makes
    // enqueueFiscalZ refuse the report.
    return {};
}

EmissionRow emissionFromRow(const db::Row& r)
{
    EmissionRow e;
    e.clientUuid = r.value(QStringLiteral("client_uuid")).toString();
    e.ticketClientUuid = r.value(QStringLiteral("ticket_client_uuid")).toString();
    e.methodKey = r.value(QStringLiteral("method_key")).toString();
    e.port = r.value(QStringLiteral("port")).toString();
    e.commandsJson = r.value(QStringLiteral("commands_json")).toString();
    e.status = r.value(QStringLiteral("status")).toString();
    e.attempts = r.value(QStringLiteral("attempts")).toLongLong();
    e.lastError = r.value(QStringLiteral("last_error")).toString();
    e.documentNumber = r.value(QStringLiteral("document_number")).toString();
    // NULL and 0 must stay apart: 0 is a counter that was read, NULL means none was stored. The
    // text columns make no such difference and turn NULL into empty text.
    const QVariant counter = r.value(QStringLiteral("counter_before"));
    if (!counter.isNull())
        e.counterBefore = counter.toLongLong();
    e.counterKind = r.value(QStringLiteral("counter_kind")).toString();
    e.machineSerial = r.value(QStringLiteral("machine_serial")).toString();
    e.salePayloadJson = r.value(QStringLiteral("sale_payload_json")).toString();
    e.subidaRev = r.value(QStringLiteral("subida_rev")).toString();
    e.createdAt = r.value(QStringLiteral("created_at")).toString();
    e.updatedAt = r.value(QStringLiteral("updated_at")).toString();
    return e;
}

QList<EmissionRow> emissions(const db::Rows& rows)
{
    QList<EmissionRow> list;
    for (const auto& r : rows)
        list.append(emissionFromRow(r));
    return list;
}

// Shared by both ways of writing a note. One already registered goes in as "synced" with its
// synced_at filled, so kPendingNotes does not select it, yet it remains in the journal for readers
// such as kDebitNotes.
void writeNote(db::Database& db, const Clock& clock, const NoteRegistration& note, bool alreadyRegistered)
{
    const QString now = sqliteNow(clock);
    db.execute(kEnqueueNote,
        { note.clientUuid, note.kind, emptyAsNull(note.noteId), emptyAsNull(note.documentNumber),
            jsonText(note.payload), alreadyRegistered ? QStringLiteral("synced") : QStringLiteral("pending"), now,
            alreadyRegistered ? QVariant(now) : QVariant() });
}

} // namespace

JournalWrite beginEmissionAttempt(db::Database& db, const Clock& clock, const EmissionAttempt& attempt)
{
    // One reading of the clock serves created_at and updated_at, so a fresh row cannot carry two
    // different times.
    const QString now = sqliteNow(clock);
    const auto result = db.execute(kBeginAttempt,
        { attempt.clientUuid, attempt.ticketClientUuid, attempt.methodKey, emptyAsNull(attempt.port),
            attempt.counterBefore ? QVariant(*attempt.counterBefore) : QVariant(), emptyAsNull(attempt.counterKind),
            emptyAsNull(attempt.machineSerial),
            attempt.salePayload ? QVariant(jsonText(*attempt.salePayload)) : QVariant(), now, now });
    // The upsert changes no row only when its WHERE rejects the existing one, so zero rows means
    // the earlier record was kept and this attempt was not journaled. The caller has to look at
    // that before printing.
    return result.rowsAffected > 0 ? JournalWrite::Written : JournalWrite::KeptPrinted;
}

void markEmissionDone(db::Database& db, const Clock& clock, const QString& clientUuid, const QString& documentNumber)
{
    // An empty number replaces whatever number the row had; closeSettledEmission is the call that
    // preserves it.
    db.execute(kSetOutcome, { QStringLiteral("done"), emptyAsNull(documentNumber), sqliteNow(clock), clientUuid });
}

bool closeSettledEmission(
    db::Database& db, const Clock& clock, const QString& clientUuid, const QString& documentNumber)
{
    // False covers several cases alike: no such row, one still "in_flight", one already "done", or
    // an orphan for which no number was given. An orphan closes only when its number comes with
    // the call.
    return db.execute(kCloseSettled, { emptyAsNull(documentNumber), sqliteNow(clock), clientUuid }).rowsAffected > 0;
}

void forgetUnprintedCounter(db::Database& db, const Clock& clock, const QString& clientUuid)
{
    db.execute(kForgetCounter, { sqliteNow(clock), clientUuid });
}

std::optional<EmissionRow> findEmission(db::Database& db, const QString& clientUuid)
{
    const auto rows = db.select(kOne, { clientUuid });
    if (rows.isEmpty())
        return std::nullopt;
    return emissionFromRow(rows.first());
}

bool numeroEnOtraEmision(db::Database& db, const QString& clientUuid, const QString& numero, const QString& serial)
{
    // Reduced to the same form the query gives the stored number: " 00012045" becomes "12045".
    QString number = numero.trimmed();
    while (number.startsWith(QLatin1Char('0')))
        number.remove(0, 1);
    // A number of nothing but zeros, or an empty one, identifies no document. Searching for it
    // would match printed rows that have no number, as those also reduce to empty text.
    if (number.isEmpty())
        return false;
    return !db.select(kNumberOfAnotherEmission, { clientUuid, number, serial.trimmed().toUpper() }).isEmpty();
}

void markEmissionOrphan(db::Database& db, const Clock& clock, const QString& clientUuid, const QString& documentNumber)
{
    // Writes the number as given, as markEmissionDone does. From then on the row is kept by both
    // upserts, and only an explicit outcome or a close with its number moves it on.
    db.execute(kSetOutcome, { QStringLiteral("orphan"), emptyAsNull(documentNumber), sqliteNow(clock), clientUuid });
}

void discardEmissionAttempt(db::Database& db, const Clock& clock, const QString& clientUuid)
{
    // The order matters: the update first takes reported rows out of "in_flight", so the delete
    // finds only those never sent. Reversed, the delete would remove both kinds. The transaction
    // keeps the pair together, and rows in other statuses are untouched.
    db.transaction([&] {
        db.execute(kDiscardReported, { sqliteNow(clock), clientUuid });
        db.execute(kDiscardUnreported, { clientUuid });
    });
}

JournalWrite enqueuePendingEmission(db::Database& db, const Clock& clock, const FailedEmission& emission)
{
    const QString now = sqliteNow(clock);
    const auto result = db.execute(kEnqueueFailed,
        { emission.clientUuid, emission.ticketClientUuid, emission.methodKey, emptyAsNull(emission.port),
            jsonText(emission.commands), emptyAsNull(cutText(emission.error)), now, now });
    // Zero rows means the client UUID already belongs to a "done" or "orphan" row, and the failure
    // was not recorded.
    return result.rowsAffected > 0 ? JournalWrite::Written : JournalWrite::KeptPrinted;
}

void markEmissionFailed(db::Database& db, const Clock& clock, const QString& clientUuid, const QString& error)
{
    db.execute(kMarkFailed, { cutText(error), sqliteNow(clock), clientUuid });
}

QList<EmissionRow> listInFlightEmissions(db::Database& db)
{
    return emissions(db.select(kInFlight));
}

QList<EmissionRow> listPendingEmissions(db::Database& db)
{
    return emissions(db.select(kPending));
}

qint64 countPendingEmissions(db::Database& db)
{
    return countOf(db, kCountPending);
}

QList<EmissionRow> emisionesParaLaOficina(db::Database& db, const Clock& clock, int limit)
{
    // The cutoff is formatted as SQLite time text because the query compares it with created_at as
    // text; another format would break that order.
    return emissions(db.select(kForTheOffice, { sqliteTime(clock.now().addSecs(-kUncertainAfterSeconds)), limit }));
}

void marcarEmisionesSubidas(db::Database& db, const QList<EmissionRow>& sent)
{
    if (sent.isEmpty())
        return;
    // Each row is matched against the values that were read, not just its UUID. A row that changed
    // while it was being sent matches nothing, keeps its old subida_rev and goes up again in the
    // next round.
    db.transaction([&] {
        for (const auto& row : sent)
            db.execute(kMarkSent,
                { row.updatedAt, row.clientUuid, row.status, row.attempts, row.documentNumber, row.lastError,
                    row.commandsJson });
    });
}

void enqueueFiscalZ(db::Database& db, const Clock& clock, const QJsonObject& body)
{
    const QString serial = body.value(QStringLiteral("machineSerial")).toString();
    const QString zNumber = zNumberText(body.value(QStringLiteral("zNumber")));
    // Both parts are needed for the id. Without this check, reports lacking a number would share
    // the id "serial:" and all but the first would be ignored.
    if (serial.isEmpty() || zNumber.isEmpty())
        throw std::invalid_argument("El reporte Z no trae el serial de la máquina o su número.");
    const QString now = sqliteNow(clock);
    db.execute(kEnqueueZ, { serial + QLatin1Char(':') + zNumber, jsonText(body), QStringLiteral("pending"), now, now });
}

QList<FiscalZRow> listPendingFiscalZ(db::Database& db)
{
    QList<FiscalZRow> rows;
    for (const auto& r : db.select(kListZ)) {
        // The values fill FiscalZRow by position, and most of its fields are QString, so two
        // swapped columns would still compile. Keep this order equal to the one in the struct.
        rows.append({ r.value(QStringLiteral("id")).toString(), r.value(QStringLiteral("payload_json")).toString(),
            r.value(QStringLiteral("status")).toString(), r.value(QStringLiteral("attempts")).toLongLong(),
            r.value(QStringLiteral("last_error")).toString(), r.value(QStringLiteral("created_at")).toString(),
            r.value(QStringLiteral("updated_at")).toString() });
    }
    return rows;
}

void markFiscalZSynced(db::Database& db, const Clock& clock, const QString& id)
{
    db.execute(kZSynced, { sqliteNow(clock), id });
}

void markFiscalZFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error)
{
    db.execute(kZFailed, { cutText(error), sqliteNow(clock), id });
}

void recordarUltimoZDelServidor(
    db::Database& db, const Clock& clock, const QString& machineSerial, const QJsonObject& serverLastZ)
{
    const QJsonValue zNumber = serverLastZ.value(QStringLiteral("zNumber"));
    const auto serverZ = jsonNumber(zNumber);
    // Without a serial or a numeric Z there is nothing to compare or to build an id from, so the
    // call does nothing.
    if (machineSerial.isEmpty() || !serverZ)
        return;
    if (const auto local = findLastLocalFiscalZ(db, machineSerial)) {
        const auto localZ = jsonNumber(local->value(QStringLiteral("zNumber")));
        // With a local Z of 152, a server Z of 150 or 152 adds nothing. A local body whose number
        // cannot be read does not stop the insert.
        if (localZ && *localZ >= *serverZ)
            return;
    }
    // Builds a body in the same shape as a queued Z report, so findLastLocalFiscalZ can return
    // either kind. The optional fields are copied only when they hold a value.
    QJsonObject body { { QStringLiteral("machineSerial"), machineSerial }, { QStringLiteral("zNumber"), zNumber } };
    for (const auto& key : { QStringLiteral("closedAt"), QStringLiteral("lastInvoiceNumber") }) {
        const QJsonValue value = serverLastZ.value(key);
        if (!value.isUndefined() && !value.isNull())
            body.insert(key, value);
    }
    // These totals are not taken from the server's data. The zeros only fill the keys, so a body
    // recorded here must not be read as a day without sales.
    for (const auto& key :
        { QStringLiteral("totalSalesGross"), QStringLiteral("totalSalesNet"), QStringLiteral("totalTax"),
            QStringLiteral("totalDevolution"), QStringLiteral("exemptSales"), QStringLiteral("generalRate1Sale"),
            QStringLiteral("generalRate1Tax"), QStringLiteral("reducedRate2Sale"), QStringLiteral("reducedRate2Tax"),
            QStringLiteral("additionalRate3Sale"), QStringLiteral("additionalRate3Tax") })
        body.insert(key, 0);
    const QString now = sqliteNow(clock);
    // Stored as "synced", it serves as the latest known Z without entering the upload list. If the
    // id already exists, the insert is ignored and that row keeps its own status and body.
    db.execute(kEnqueueZ,
        { machineSerial + QLatin1Char(':') + zNumberText(zNumber), jsonText(body), QStringLiteral("synced"), now,
            now });
}

std::optional<QJsonObject> findLastLocalFiscalZ(db::Database& db, const QString& machineSerial)
{
    if (machineSerial.isEmpty())
        return std::nullopt;
    // The prefix is cut with substr instead of matched with LIKE, so % or _ in a serial has no
    // special meaning. For serial "AB1" and id "AB1:10" the number starts at position 5, and the
    // cast ranks 10 above 9, which a text order would not. Pending and synced rows both take part.
    const auto rows = db.select(kLastZ, { machineSerial });
    if (rows.isEmpty())
        return std::nullopt;
    return payloadOf(rows.first());
}

void enqueueNoteRegistration(db::Database& db, const Clock& clock, const NoteRegistration& note)
{
    writeNote(db, clock, note, false);
}

void anotarDocumentoYaRegistrado(db::Database& db, const Clock& clock, const NoteRegistration& note)
{
    writeNote(db, clock, note, true);
}

QList<DebitNoteTrace> notasDeDebitoDeLaCaja(db::Database& db)
{
    QList<DebitNoteTrace> notes;
    for (const auto& r : db.select(kDebitNotes))
        notes.append(
            { r.value(QStringLiteral("kind")).toString(), r.value(QStringLiteral("payload_json")).toString() });
    return notes;
}

QList<NoteRegistrationRow> listPendingNoteRegistrations(db::Database& db)
{
    QList<NoteRegistrationRow> rows;
    for (const auto& r : db.select(kPendingNotes)) {
        // Filled by position as well: the order here must follow the fields of
        // NoteRegistrationRow.
        rows.append({ r.value(QStringLiteral("client_uuid")).toString(), r.value(QStringLiteral("kind")).toString(),
            r.value(QStringLiteral("note_id")).toString(), r.value(QStringLiteral("document_number")).toString(),
            r.value(QStringLiteral("payload_json")).toString(), r.value(QStringLiteral("sync_status")).toString(),
            r.value(QStringLiteral("sync_attempts")).toLongLong(), r.value(QStringLiteral("last_error")).toString(),
            r.value(QStringLiteral("created_at")).toString(), r.value(QStringLiteral("synced_at")).toString() });
    }
    return rows;
}

void markNoteRegistrationSyncing(db::Database& db, const QString& clientUuid)
{
    // Call this before contacting the server, as the other two marks leave the attempt count
    // alone.
    db.execute(kNoteSyncing, { clientUuid });
}

void markNoteRegistrationSynced(db::Database& db, const Clock& clock, const QString& clientUuid)
{
    db.execute(kNoteSynced, { sqliteNow(clock), clientUuid });
}

void markNoteRegistrationFailed(db::Database& db, const QString& clientUuid, const QString& error)
{
    // The note remains among the pending ones with this error, until a later success clears it.
    db.execute(kNoteFailed, { cutText(error), clientUuid });
}

} // namespace talmir::data
