#pragma once

// Notes the server created that wait to be printed at the till (the credit note of a return registered
// without one, the exchange-difference debit note of a payment on account): reading them, printing one
// on the machine of the invoice it affects, and confirming it to the server, or queuing the confirmation
// when the server cannot take it.

#include "fiscal/fiscal_commands.h"
#include "fiscal/hka_documents.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <stdexcept>

namespace talmir {
class BackendClient;
class Clock;
}
namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

struct PendingNoteLine
{
    QString name;
    double unitPriceUsd = 0;
    double discount = 0;
    double quantity = 0;
    double vatRate = 0;
};

struct PendingNote
{
    QString id;
    NoteKind kind = NoteKind::Credit;
    QString affectedInvoiceNumber;
    QString affectedInvoiceDate; // "YYYY-MM-DD"
    QString affectedMachineSerial;
    QString customerRif;
    QString customerName;
    QList<PendingNoteLine> lines;
    double exchangeRate = 0;
    double fxPaidUsd = 0;
    double totalUsd = 0;
    QString createdAt;
    std::optional<bool> deContingencia;
    QString affectedControl; // the affected invoice's control number; empty when unknown
    std::optional<double> affectedTotalBs;

    // "credit" or "debit".
    QString typeName() const;

    // None for a record that cannot be printed as it stands: no id, a type other than "credit" or
    // "debit", lines that are not a list or a line without a numeric price or quantity.
    static std::optional<PendingNote> fromJson(const QJsonObject& json);
};

// A note of a contingency invoice (on a pre-printed form): the printer cannot print it. Without the
// server's word, an invoice number that is not all digits ("A-00000012") says so.
bool isContingencyNote(const PendingNote& note);

// The note names a machine, the till has a paired one, and they differ (case and spaces aside).
bool isOfAnotherMachine(const PendingNote& note, const std::optional<QString>& pairedSerial);

// "2026-03-05" -> "05/03/2026"; empty unless all three parts are there.
QString affectedDateForPrinter(const QString& isoDate);

// The server's list of notes to print (of the branch, when given); an empty answer is an empty list.
// A failure, and an answer that is not a list of printable notes, throws.
QCoro::Task<QList<PendingNote>> fetchPendingFiscalNotes(BackendClient& client, std::optional<QString> branchId);

// This till's returns still waiting to go up whose credit note has not printed: their notes come to
// the server's list once they arrive. A payload that does not parse does not count.
qint64 countReturnsAwaitingNote(db::Database& db, const QString& terminalId);

// The note as the printer gets it: its lines, the invoice it affects and its customer. No foreign
// currency is anchored, so a credit note prints no foreign-currency payment.
NoteEmissionRequest pendingNoteRequest(const QString& port, const PendingNote& note);

// {exemptBs, taxableBaseBs, vatBs, taxableBaseByRateBs}: the Bs figures registered with a note.
QJsonObject noteTaxTotalsJson(const NoteTaxTotals& totals);

// The server refused (not a network or server-side failure) a note that is already on paper; its
// confirmation waits in the queue. The message is for the cashier.
class NoteRegistrationRefused : public std::runtime_error
{
public:
    explicit NoteRegistrationRefused(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

struct NoteRegistrationContext
{
    BackendClient& client;
    db::Database& db;
    const Clock& clock;
};

// Confirms a printed pending note to the server and keeps its trace as already registered; when the
// server cannot take it, queues the confirmation for the uploads. Throws NoteRegistrationRefused when the
// server refused it, and whatever the queue's write threw when even that failed.
QCoro::Task<> markFiscalNoteEmitted(NoteRegistrationContext context, QString noteId, FiscalCommandResult result,
    QString terminalId, std::optional<QString> tipoDeNota);

} // namespace talmir::fiscal
