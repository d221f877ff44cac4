#pragma once

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace talmir::data {

// The fiscal journals: emissions written before the printer prints (pending_emissions), Z reports to
// upload (pending_fiscal_z) and printed notes still to register with the server
// (pending_note_registrations).

struct EmissionAttempt
{
    QString clientUuid;
    QString ticketClientUuid;
    QString methodKey;
    QString port;
    std::optional<qint64> counterBefore;
    QString counterKind;
    QString machineSerial;
    std::optional<QJsonObject> salePayload;
};

struct FailedEmission
{
    QString clientUuid;
    QString ticketClientUuid;
    QString methodKey;
    QString port;
    QJsonArray commands;
    QString error; // empty: none
};

enum class JournalWrite {
    Written,
    // The row records a printed document ("orphan", "done" with its number) or an attempt that may have
    // printed ("in_flight", or closed with its counter): it is never overwritten.
    KeptPrinted,
};

struct EmissionRow
{
    QString clientUuid;
    QString ticketClientUuid;
    QString methodKey;
    QString port;
    QString commandsJson;
    QString status;
    qint64 attempts = 0;
    QString lastError;
    QString documentNumber;
    std::optional<qint64> counterBefore;
    QString counterKind;
    QString machineSerial;
    QString salePayloadJson;
    QString subidaRev;
    QString createdAt;
    QString updatedAt;
};

struct FiscalZRow
{
    QString id; // machine serial + ":" + Z number
    QString payloadJson;
    QString status;
    qint64 attempts = 0;
    QString lastError;
    QString createdAt;
    QString updatedAt;
};

struct NoteRegistration
{
    QString clientUuid;
    QString kind; // "debit_pos", "mark_emitted" or "sale_document"
    QString noteId;
    QString documentNumber;
    QJsonObject payload;
};

struct NoteRegistrationRow
{
    QString clientUuid;
    QString kind;
    QString noteId;
    QString documentNumber;
    QString payloadJson;
    QString syncStatus;
    qint64 syncAttempts = 0;
    QString lastError;
    QString createdAt;
    QString syncedAt;
};

struct DebitNoteTrace
{
    QString kind;
    QString payloadJson;
};

// Journals an emission as "in_flight" in one statement, before the printer is asked; an earlier row of
// the same client UUID is replaced whole unless it is printed or may be (see JournalWrite).
[[nodiscard]] JournalWrite beginEmissionAttempt(db::Database& db, const Clock& clock, const EmissionAttempt& attempt);
void markEmissionDone(db::Database& db, const Clock& clock, const QString& clientUuid, const QString& documentNumber);
// Closes the emission of a sale just registered, when it is settled: printed (with its number) or certainly
// not printed. An attempt whose outcome is not known stays "in_flight" for the recovery, the Z and the
// closing; a printed row keeps its number when none is given. True when a row was closed.
bool closeSettledEmission(
    db::Database& db, const Clock& clock, const QString& clientUuid, const QString& documentNumber);
// A closed attempt without a number, found never printed: its counter goes, so nothing asks about it again.
void forgetUnprintedCounter(db::Database& db, const Clock& clock, const QString& clientUuid);
// The sale's row, whatever its status.
std::optional<EmissionRow> findEmission(db::Database& db, const QString& clientUuid);
// True when the journal gives that number (leading zeros ignored) to another sale's printed document on
// that machine (empty serial: any).
bool numeroEnOtraEmision(db::Database& db, const QString& clientUuid, const QString& numero, const QString& serial);
void markEmissionOrphan(db::Database& db, const Clock& clock, const QString& clientUuid, const QString& documentNumber);
// An attempt that printed nothing: removed, or turned "descartada" when the office already has it.
void discardEmissionAttempt(db::Database& db, const Clock& clock, const QString& clientUuid);
// A failed emission kept for a manual retry; never over a printed document's row.
[[nodiscard]] JournalWrite enqueuePendingEmission(db::Database& db, const Clock& clock, const FailedEmission& emission);
void markEmissionFailed(db::Database& db, const Clock& clock, const QString& clientUuid, const QString& error);
QList<EmissionRow> listInFlightEmissions(db::Database& db);
QList<EmissionRow> listPendingEmissions(db::Database& db);
qint64 countPendingEmissions(db::Database& db);
// Uncertain rows whose current version the office has not received, oldest first.
QList<EmissionRow> emisionesParaLaOficina(db::Database& db, const Clock& clock, int limit = 50);
// Records the version sent (each row's updated_at as read), so a later change goes again.
void marcarEmisionesSubidas(db::Database& db, const QList<EmissionRow>& sent);

// Queues a Z report once per machine serial and Z number; a second queuing keeps the first body.
void enqueueFiscalZ(db::Database& db, const Clock& clock, const QJsonObject& body);
QList<FiscalZRow> listPendingFiscalZ(db::Database& db);
void markFiscalZSynced(db::Database& db, const Clock& clock, const QString& id);
void markFiscalZFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error);
// Records the server's last Z of the machine ({zNumber, closedAt, lastInvoiceNumber}) as already
// uploaded, unless the till knows a Z at least as high.
void recordarUltimoZDelServidor(
    db::Database& db, const Clock& clock, const QString& machineSerial, const QJsonObject& serverLastZ);
// The body of the machine's highest Z number, or none (also when that body is unreadable).
std::optional<QJsonObject> findLastLocalFiscalZ(db::Database& db, const QString& machineSerial);

void enqueueNoteRegistration(db::Database& db, const Clock& clock, const NoteRegistration& note);
void anotarDocumentoYaRegistrado(db::Database& db, const Clock& clock, const NoteRegistration& note);
QList<DebitNoteTrace> notasDeDebitoDeLaCaja(db::Database& db);
QList<NoteRegistrationRow> listPendingNoteRegistrations(db::Database& db);
void markNoteRegistrationSyncing(db::Database& db, const QString& clientUuid);
void markNoteRegistrationSynced(db::Database& db, const Clock& clock, const QString& clientUuid);
void markNoteRegistrationFailed(db::Database& db, const QString& clientUuid, const QString& error);

} // namespace talmir::data
