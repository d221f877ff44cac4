#pragma once

// The pending-queue viewer's state: everything the till still has to upload, oldest first, one card
// per record with its state (queued, being sent, refused and how many times) and the server's reason
// when it refused one; and its one action, "Reintentar todos". It changes no record itself.

#include "core/liveness.h"
#include "core/query_cache.h"
#include "db/database.h"
#include "sync/upload_round.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace talmir::sync {

// The colour a card's chip takes (the theme's roles; Default: none).
enum class CardTone {
    Default,
    Info,
    Success,
    Warning,
    Error,
};

struct StatusChip
{
    QString label;
    CardTone tone = CardTone::Default;
};

// "En cola" (warning), "Enviando…" (information), "Falló (n)" (error).
StatusChip syncStatusChip(const QString& status, qint64 attempts);

struct PendingCard
{
    // Records made in the same second are listed in this order.
    enum class Group {
        CashOp,
        Ticket,
        FiscalZ,
        NoteRegistration,
        Simple, // new customers, record edits, prescriptions, quotes and till journal rows
    };
    Group group = Group::Simple;
    QString id;
    QString title;
    CardTone titleTone = CardTone::Default;
    QString detail;
    QString amount; // shown in bold after the detail; empty when unknown
    QString status; // "pending", "syncing" or "failed"
    qint64 attempts = 0;
    QString createdAt; // as stored
    QString errorText; // empty when none
    bool errorInBox = false; // a warning box (tickets, cash operations, Z closings, notes) or plain error text
    // A sale or return held back by a customer created here that has not gone up: who, and the server's
    // reason when it refused that customer. Empty when the record waits for nothing.
    QString waitText;
    // The held sale may go up as a sale without customer (PendingQueueViewer::enviarSinCliente).
    bool canGoWithoutCustomer = false;

    StatusChip chip() const { return syncStatusChip(status, attempts); }
    QString createdAtText() const; // formatSqliteUtc
};

// "Bs " and the number with two decimals, es-VE; empty when absent or 0.
QString bsAmountText(std::optional<double> amount);

// The summary of a queued cash operation's payload; empty when the payload does not read.
QString cashOpSummary(const QString& opType, const QString& payloadJson);

// One source of the viewer: its query key and how its cards are read.
struct PendingSource
{
    QueryKey key;
    std::function<QList<PendingCard>(db::Database&)> read;
};

// The nine sources, in the order of their queries.
const QList<PendingSource>& pendingSources();

// The cards of every source in one list, by created_at, ties in group order.
QList<PendingCard> mergePendingCards(const QList<QList<PendingCard>>& lists);

inline const QString PENDIENTES_EXPLICACION = QStringLiteral(
    "Todo lo que se hizo sin conexión y falta subir: ventas, devoluciones, operaciones de caja, clientes, fichas "
    "clínicas, récipes, cotizaciones, billetes de divisa, cobros con tarjeta, cierres de lote y autorizaciones con "
    "PIN. El sistema reintenta solo cada ~20s mientras haya algo en cola. Lo que el servidor no acepta queda marcado "
    "con su motivo, no frena lo demás, y Soporte se entera.");

inline constexpr std::chrono::milliseconds kPendingListsEvery { 5'000 };

// The drawer's state, on the query cache: the nine lists are read only while it is open, every 5 s.
class PendingQueueViewer : public QObject
{
    Q_OBJECT

public:
    PendingQueueViewer(QueryCache& cache, db::Database& db, UploadRound& round, QObject* parent = nullptr);
    ~PendingQueueViewer() override;

    // Closing invalidates the pending count, so the frame's chip is right at once.
    void setOpen(bool open);
    bool isOpen() const { return m_open; }

    // A list has not arrived yet.
    bool loading() const;
    QList<PendingCard> cards() const;
    bool busy() const { return m_busy; }

    // "Reintentar todos (n)", or "Sincronizando…" while the action runs.
    QString retryText() const;
    bool retryEnabled() const;

    // Makes the refused till rows due at once, runs an upload round (joining one under way, without
    // a branch), and reads everything again. Never fails; busy until it ends.
    QCoro::Task<> reintentarTodos();

    // The way out for a sale held back by a new customer the server refused: the sale goes up as a
    // sale without customer (the customer stays in its own queue, with its reason), then an upload
    // round runs. False, with nothing changed, when the sale does not allow it (it was already sent,
    // or it charges the customer's credit). Never fails.
    QCoro::Task<bool> enviarSinCliente(const QString& clientUuid);

signals:
    void changed();

private:
    QCoro::Task<> retry(Liveness::Watch watch);
    QCoro::Task<bool> withoutCustomer(Liveness::Watch watch, QString clientUuid);
    QCoro::Task<> round(Liveness::Watch watch, bool retryRefused);

    QueryCache& m_cache;
    db::Database& m_db;
    UploadRound& m_round;
    QList<QueryObserver*> m_observers;
    bool m_open = false;
    bool m_busy = false;
    Liveness m_liveness;
};

} // namespace talmir::sync

Q_DECLARE_METATYPE(QList<talmir::sync::PendingCard>)
