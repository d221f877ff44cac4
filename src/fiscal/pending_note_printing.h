#pragma once

// What "Notas fiscales pendientes" does: reads the notes with the printer's settings, and prints one
// (on its own machine, never a contingency note) and confirms it to the server. Each note is journalled
// before it prints, so asking again, after a restart too, never prints that note twice; a note printed
// here is not listed again while its registration waits to go up.

#include "fiscal/note_printing.h"
#include "fiscal/pending_notes.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace talmir {
class BackendClient;
class Clock;
}
namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

class FiscalCounters;
class FiscalDocuments;
class FiscalPrinterStore;

inline constexpr std::chrono::milliseconds kContingencyRefusalNotice { 9'000 };
inline constexpr std::chrono::milliseconds kUnregisteredNoteNotice { 8'000 };

struct PendingNotesList
{
    QList<PendingNote> notes;
    QString warning; // why there is no list
    QString port; // the configured one; empty when none
    std::optional<QString> pairedSerial;
};

struct PendingNotePrint
{
    enum class Kind {
        Refused, // nothing was sent
        NotPrinted, // the printer printed nothing
        Uncertain, // it may have printed: asking again asks the counter first
        Printed, // the note leaves the list
    };
    Kind kind = Kind::Refused;
    QString error; // Refused, NotPrinted, Uncertain
    std::chrono::milliseconds duration { 0 }; // 0: the notices' default
    QString warning; // Printed but not confirmed to the server
    QString success; // Printed: "Nota de crédito N° 32 emitida"
};

struct PendingNotesContext
{
    FiscalDocuments& documents;
    FiscalCounters& counters;
    FiscalPrinterStore& store;
    BackendClient& client;
    db::Database& db;
    const Clock& clock;
};

class PendingNotesDesk
{
public:
    explicit PendingNotesDesk(PendingNotesContext context);

    QCoro::Task<PendingNotesList> load(QString branchId, QString terminalId);
    QCoro::Task<PendingNotePrint> print(
        PendingNote note, QString port, std::optional<QString> pairedSerial, QString terminalId);

    const PendingNotesContext& context() const { return m_context; }

private:
    PendingNotesContext m_context;
    NotePrinting m_printing;
};

} // namespace talmir::fiscal
