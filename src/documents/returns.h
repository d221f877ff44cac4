#pragma once

// Registering a return: posted with its client UUID as "Idempotency-Key", or kept in the upload queue
// when the server must not or cannot be asked. Either way the return is mirrored into the local ticket
// cache (so later look-ups and later returns of the same sale count it) and the prescriptions the
// returned lines had consumed are lowered. Finding the sale is fiscal::SaleLookup's work.

#include "core/liveness.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace talmir {
class BackendClient;
class Clock;
class QueryCache;
namespace db {
class Database;
}
namespace sync {
class Connectivity;
}
} // namespace talmir

namespace talmir::documents {

// The body of POST sales.returns and the payload of its queue row; built by the sales screen.
using ReturnPayload = QJsonObject;

struct ReturnOutcome
{
    bool online = false;
    QJsonObject ticket; // online: the server's return ticket
    QString clientUuid; // queued
    std::optional<QString> rechazadaPor; // queued although the server refused it (its credit note printed)
};

// A random version-4 UUID.
QString newUuid();

// The sync mark under which a credit note already printed for a return of the sale is journalled.
QString creditNotePrintedKey(const QString& saleTicketId);
// The sync mark under which a credit note sent to the printer without a known outcome is journalled, so
// that the next attempt, even after a restart, asks the printer's note counter before printing.
QString creditNoteInDoubtKey(const QString& saleTicketId);

// The return under this client UUID is already registered at this till: waiting in the upload queue, or
// in the ticket cache (queued or accepted by the server), found by its UUID or by its credit note on the
// sale. Throws when the database cannot be read.
bool returnRegistered(
    db::Database& db, const QString& clientUuid, const QString& saleTicketId, const QString& noteNumber);

// One or more decimal digits after trimming, and nothing else.
bool isDigitsOnly(const QString& text);

// The sale's fiscal document still waits in the note-registration queue, so the server would not know
// what the return's credit note affects.
bool saleDocumentRegistrationPending(db::Database& db, const QString& saleReferenceId);

// The local record of a queued return: what local_sale_tickets keeps under its client UUID.
QJsonObject returnCacheRecord(const ReturnPayload& payload);

struct ReturnsContext
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    sync::Connectivity* connectivity = nullptr;
    QueryCache* cache = nullptr; // none: nothing to invalidate
    std::chrono::milliseconds postTimeout = std::chrono::milliseconds(20'000);
};

// One return at a time: the screen checks isPending() before it runs another. A refusal of a return
// without a printed credit note is thrown unchanged (BackendError) and leaves no trace.
class CreateReturnMutation : public QObject
{
    Q_OBJECT

public:
    explicit CreateReturnMutation(ReturnsContext context, QObject* parent = nullptr);

    QCoro::Task<ReturnOutcome> mutateAsync(ReturnPayload payload);
    bool isPending() const { return m_pending; }

signals:
    void pendingChanged(bool pending);

private:
    // One registration's work, held by its own coroutine: the owner may go while the post is in flight.
    struct Books;
    void setPending(bool pending);

    ReturnsContext m_context;
    bool m_pending = false;
    Liveness m_liveness;
};

} // namespace talmir::documents
