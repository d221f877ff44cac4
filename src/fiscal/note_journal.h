#pragma once

// The journal of the fiscal notes: a note is written down before it is sent to the printer, with the
// printer's note counter and serial read just before, and marked printed the moment its number is known.
// A till stopped while a note prints finds the attempt on its next try and settles it from the counter; a
// printed note waiting for its registration is registered, never printed again. One entry per note the
// till may print, kept in sync_marks under "nota-en-curso:" and its key.

#include "fiscal/fiscal_commands.h"
#include "fiscal/fiscal_line.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace talmir {
class Clock;
}
namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

// The keys: the credit note of a return of that sale, the debit note on that invoice, a note the server
// left pending.
QString returnNoteKey(const QString& ticketId);
QString debitNoteKey(const QString& affectedTicketId);
QString pendingNoteKey(const QString& noteId);

struct NoteJournalEntry
{
    enum class Status {
        InFlight, // sent, or about to be: not known whether it printed
        Printed, // printed with `documentNumber`, not yet registered
    };
    Status status = Status::InFlight;
    NoteKind kind = NoteKind::Credit;
    QString port;
    QString machineSerial; // of the status read before
    quint64 counterBefore = 0;
    QString documentNumber;
    // What was sent: a printed note is registered with its own figures.
    QList<FiscalLine> lines;
    double exchangeRateUsdBs = 0;
    std::optional<QJsonObject> raw; // the printer's reply, when it gave one

    QJsonObject toJson() const;
    // None for a value that is not an entry.
    static std::optional<NoteJournalEntry> fromJson(const QJsonObject& json);
};

// The entry of that key, or none. Throws when the database cannot be read.
std::optional<NoteJournalEntry> readNoteJournal(db::Database& db, const QString& key);
// Throws when it cannot be written.
void writeNoteJournal(db::Database& db, const Clock& clock, const QString& key, const NoteJournalEntry& entry);
// The note is registered or queued, or certainly not printed: its entry goes. Best effort.
void closeNoteJournal(db::Database& db, const Clock& clock, const QString& key);

// True when another document of this till holds that note number of that kind (leading zeros ignored): a
// return with its credit note, a registered or queued note, or another journal entry printed with it.
// `ownKey` and `ownRegistration` (a note's own queue row) are not another document. Throws when the
// database cannot be read.
bool noteNumberHeldElsewhere(
    db::Database& db, NoteKind kind, const QString& number, const QString& ownKey, const QString& ownRegistration = {});

// Whether a note the server left pending is already printed here: its registration waits in the queue (or
// went up) or its journal says printed. Throws when the database cannot be read.
bool pendingNotePrintedHere(db::Database& db, const QString& noteId);

} // namespace talmir::fiscal
