/*
 * Keeps one JSON entry per note key in the sync marks and tells from it, and from the till's own
 * tables, which notes are already printed. Writing and closing save the same mark, closing with an
 * empty value that reads as no entry. Reading one key is strict and throws on a damaged value,
 * while the search for a number passes over damaged entries of other notes. Numbers are compared
 * without leading zeros on both the SQL and the C++ side.
 */
#include "fiscal/note_journal.h"

#include "data/sync_marks_repository.h"
#include "fiscal/sale_emission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcNoteJournal, "talmir.fiscal.notes.journal")

namespace {

const QString kPrefix = u"nota-en-curso:"_s;

// Printed entries of every note, and the till's own records that carry a note number.
const QString kJournalled
    = u"SELECT key, value FROM sync_marks WHERE substr(key, 1, length(?1)) = ?1 AND value <> ''"_s;
// Parameters are the kind, the client_uuid to leave out and the number without leading zeros. The
// trim and ltrim repeat what withoutLeadingZeros does, so the two must change together. json_valid
// is there because json_extract raises an error on malformed JSON.
const QString kRecordedNotes = QStringLiteral(
    "SELECT ref, tipo, numero FROM ("
    "SELECT client_uuid AS ref, CASE WHEN kind = 'debit_pos' THEN 'debit' "
    "ELSE json_extract(payload_json, '$.tipoDeNota') END AS tipo, document_number AS numero "
    "FROM pending_note_registrations WHERE kind IN ('debit_pos', 'mark_emitted') AND json_valid(payload_json) "
    "UNION ALL "
    "SELECT client_uuid AS ref, 'credit' AS tipo, json_extract(payload_json, '$.emittedNote.documentNumber') AS numero "
    "FROM pending_tickets WHERE type = 'return' AND json_valid(payload_json)"
    ") WHERE tipo = ?1 AND ref <> ?2 AND ltrim(trim(IFNULL(numero, '')), '0') = ?3 LIMIT 1");
const QString kRegistered = u"SELECT 1 AS found FROM pending_note_registrations WHERE client_uuid = ? LIMIT 1"_s;

QString kindName(NoteKind kind)
{
    return kind == NoteKind::Credit ? u"credit"_s : u"debit"_s;
}

// "00000123" gives "123". A number made only of zeros becomes empty, which callers treat as having
// no number.
QString withoutLeadingZeros(QString number)
{
    number = number.trimmed();
    while (number.startsWith(u'0'))
        number.remove(0, 1);
    return number;
}

} // namespace

// The three key functions use different prefixes, so a credit note and a debit note on the same
// ticket keep separate entries.
QString returnNoteKey(const QString& ticketId)
{
    return u"nc-devolucion:"_s + ticketId;
}

QString debitNoteKey(const QString& affectedTicketId)
{
    return u"nd-factura:"_s + affectedTicketId;
}

QString pendingNoteKey(const QString& noteId)
{
    return u"nota-pendiente:"_s + noteId;
}

QJsonObject NoteJournalEntry::toJson() const
{
    QJsonArray sent;
    for (const FiscalLine& line : lines)
        sent.append(fiscalLineToJson(line));
    // JSON numbers are doubles here, so the counter is exact up to 2^53. The names written must
    // match those fromJson reads, and it refuses any other status or kind.
    QJsonObject json { { u"status"_s, status == Status::Printed ? u"printed"_s : u"in_flight"_s },
        { u"kind"_s, kindName(kind) }, { u"port"_s, port }, { u"machineSerial"_s, machineSerial },
        { u"counterBefore"_s, static_cast<double>(counterBefore) }, { u"documentNumber"_s, documentNumber },
        { u"lines"_s, sent }, { u"exchangeRateUsdBs"_s, exchangeRateUsdBs } };
    if (raw)
        json.insert(u"raw"_s, *raw);
    return json;
}

std::optional<NoteJournalEntry> NoteJournalEntry::fromJson(const QJsonObject& json)
{
    const QString status = json.value(u"status"_s).toString();
    const QString kind = json.value(u"kind"_s).toString();
    // The counter must be a whole number from 0 up: a missing one, "12" as text, -1 or 12.5 makes
    // the entire entry invalid, because an earlier attempt is settled by comparing with this value
    // plus one.
    const QJsonValue counter = json.value(u"counterBefore"_s);
    if ((status != u"printed"_s && status != u"in_flight"_s) || (kind != u"credit"_s && kind != u"debit"_s)
        || !counter.isDouble() || counter.toDouble() < 0 || std::floor(counter.toDouble()) != counter.toDouble())
        return std::nullopt;
    NoteJournalEntry entry;
    entry.status = status == u"printed"_s ? Status::Printed : Status::InFlight;
    entry.kind = kind == u"credit"_s ? NoteKind::Credit : NoteKind::Debit;
    entry.port = json.value(u"port"_s).toString();
    entry.machineSerial = json.value(u"machineSerial"_s).toString();
    entry.counterBefore = static_cast<quint64>(counter.toDouble());
    entry.documentNumber = json.value(u"documentNumber"_s).toString();
    for (const QJsonValue& line : json.value(u"lines"_s).toArray())
        entry.lines.append(fiscalLineFromJson(line.toObject()));
    entry.exchangeRateUsdBs = json.value(u"exchangeRateUsdBs"_s).toDouble();
    if (json.value(u"raw"_s).isObject())
        entry.raw = json.value(u"raw"_s).toObject();
    // A printed entry without its number could be taken for anything: it is read as still in doubt.
    if (entry.status == Status::Printed && withoutLeadingZeros(entry.documentNumber).isEmpty())
        entry.status = Status::InFlight;
    return entry;
}

std::optional<NoteJournalEntry> readNoteJournal(db::Database& db, const QString& key)
{
    const std::optional<QString> value = data::leerMarca(db, kPrefix + key);
    if (!value || value->isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(value->toUtf8());
    const auto entry = document.isObject() ? NoteJournalEntry::fromJson(document.object()) : std::nullopt;
    // A value that is present but unreadable may belong to a note that printed. Returning none
    // would let the caller print it again, so it throws.
    if (!entry)
        throw std::runtime_error("el diario de la nota no se puede leer");
    return entry;
}

void writeNoteJournal(db::Database& db, const Clock& clock, const QString& key, const NoteJournalEntry& entry)
{
    data::guardarMarca(
        db, clock, kPrefix + key, QString::fromUtf8(QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact)));
}

void closeNoteJournal(db::Database& db, const Clock& clock, const QString& key)
{
    try {
        // The row stays with an empty value, which readNoteJournal takes as none and the search
        // over journalled notes filters out. If this write fails, the old entry remains and the
        // next read finds it.
        data::guardarMarca(db, clock, kPrefix + key, QString());
    } catch (const std::exception& error) {
        qCWarning(lcNoteJournal) << "note journal not closed:" << key << error.what();
    }
}

bool noteNumberHeldElsewhere(
    db::Database& db, NoteKind kind, const QString& number, const QString& ownKey, const QString& ownRegistration)
{
    const QString wanted = withoutLeadingZeros(number);
    // Without this exit an empty number would match records that have none, since the query turns
    // a NULL number into ''.
    if (wanted.isEmpty())
        return false;
    if (!db.select(kRecordedNotes, { kindName(kind), ownRegistration, wanted }).isEmpty())
        return true;
    // The tables are asked first; this loop covers notes printed but not yet registered, whose
    // numbers are only in the journal. In-flight entries do not count, as their number is not
    // known. A stored "00000045" matches a wanted "45".
    for (const auto& row : db.select(kJournalled, { kPrefix })) {
        // A note's own entry may already hold the number and must not make it look taken.
        if (row.value(u"key"_s).toString() == kPrefix + ownKey)
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(row.value(u"value"_s).toString().toUtf8());
        const auto entry = document.isObject() ? NoteJournalEntry::fromJson(document.object()) : std::nullopt;
        if (entry && entry->status == NoteJournalEntry::Status::Printed && entry->kind == kind
            && withoutLeadingZeros(entry->documentNumber) == wanted)
            return true;
    }
    return false;
}

bool pendingNotePrintedHere(db::Database& db, const QString& noteId)
{
    // The registration's client_uuid is built from the note id, so finding the row is enough,
    // whatever its state. The journal is read only without such a row, so a damaged entry throws
    // only then.
    if (!db.select(kRegistered, { u"mark-emitted:"_s + noteId }).isEmpty())
        return true;
    const auto entry = readNoteJournal(db, pendingNoteKey(noteId));
    return entry && entry->status == NoteJournalEntry::Status::Printed;
}

} // namespace talmir::fiscal
