#pragma once

// What keeps a shift from being closed: documents whose printing was interrupted, wireless card
// terminals that charged after their last batch close, card charges refunded without their credit note,
// money collected on parked sales, and documents still waiting to be invoiced. Each becomes a box at the
// top of the closing; the gate says what the boxes block.

#include "cash/cash_counting.h"
#include "data/cash_repository.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
}

namespace talmir::cash {

// A time on a card terminal: a charge, or a batch close.
struct PuntoMoment
{
    QString punto;
    QString at;
};

struct BatchToClose
{
    QString punto;
    int cobros = 0; // charges after the last close
    std::optional<QDateTime> ultimoCierre;
    std::optional<QDateTime> ultimoCobro;
    int sinHora = 0; // of those, charges whose time cannot be read

    // Only charges whose time cannot be read keep it listed: a supervisor may let the closing through.
    bool soloSinHora() const { return cobros > 0 && sinHora == cobros; }
};

// The wireless terminals among `noIntegrados` with charges after their latest close (any charge when
// they have none; a charge whose time cannot be read is later than any close), ordered by code.
QList<BatchToClose> batchesToClose(
    const QList<PuntoMoment>& cierres, const QList<PuntoMoment>& cobros, const QStringList& noIntegrados);

// Money held by the terminal's parked sales, in cents of a dollar.
struct ParkedCents
{
    qint64 ticketCount = 0;
    Cents totalUsd = 0;
    Cents cashUsd = 0;
    Cents cardUsd = 0;
    Cents cardLockedUsd = 0;
};

struct ClosingConditions
{
    QStringList halfDoneDocuments; // their numbers; empty: without number
    QList<BatchToClose> batches;
    QHash<QString, QString> terminalLabels; // terminal code → the method's label
    qint64 chargesAwaitingReturn = 0;
    ParkedCents parked;
    QString pendingInvoicing; // empty: nothing pending to invoice
    // A supervisor let the closing through the terminals listed only for charges without a readable time.
    bool unreadableChargesAuthorised = false;
    // A supervisor let the shift close with invoices still to print (the fiscal printer out of service):
    // they stay in «Por facturar» for when it prints again.
    bool pendingInvoicingAuthorised = false;
};

namespace ClosingBoxKind {
inline const QString documents = QStringLiteral("documentos");
inline const QString batches = QStringLiteral("lotes");
inline const QString returns = QStringLiteral("devoluciones");
inline const QString parked = QStringLiteral("parqueadas");
inline const QString invoicing = QStringLiteral("por-facturar");
} // namespace ClosingBoxKind

struct ClosingBox
{
    QString kind;
    QString title;
    QString text;
    QStringList items;
};

struct ClosingGate
{
    QList<ClosingBox> boxes;
    bool blocksConfirm = false; // the count cannot be confirmed
    bool blocksAuthorise = false; // neither button does anything
    QString batchNotice; // not empty: both buttons only give it and open the batch closing
    bool unreadableOverridable = false; // the listed batches all stand only on unreadable charge times

    bool clear() const { return boxes.isEmpty(); }
};

bool operator==(const ClosingBox& a, const ClosingBox& b);

ClosingGate closingGate(const ClosingConditions& conditions);

// Where the conditions are read from; every reader that is missing reads as nothing to stop.
struct ClosingSources
{
    db::Database& db;
    QString sessionId;
    QString terminalId;
    // Active "punto_venta" methods without a driver: code → label.
    QHash<QString, QString> wirelessTerminals;
    data::OfflineDocumentsLoader offlineDocuments {};
    std::function<ParkedCents()> parkedMoney {};
    // The server's latest batch close per terminal, as last read (fetchServerBatchCloses).
    QList<PuntoMoment> serverCloses {};
    // The invoicing gate's reason to wait; empty: nothing pending.
    std::function<QString()> pendingInvoicing {};
};

// This station's fiscal invoices that failed to print and wait in «Por facturar»: the box's text, empty
// when there are none. A failed read is thrown, as the other journals' are.
QString pendingInvoicingNotice(db::Database& db);

// Reads every condition from the till's own journals, with the server's batch closes as given. A failed
// read is thrown (closing over it could make the count untrue).
QCoro::Task<ClosingConditions> readClosingConditions(ClosingSources sources);

// The server's batch summary of each terminal, all requested together; those with a start give its time,
// those that fail are left out.
QCoro::Task<QList<PuntoMoment>> fetchServerBatchCloses(BackendClient& client, QStringList codes);

// The latest close of each terminal among what was known and what was just read: a close that happened
// does not un-happen because one later answer failed or came late.
QList<PuntoMoment> latestCloses(const QList<PuntoMoment>& known, const QList<PuntoMoment>& read);

} // namespace talmir::cash
