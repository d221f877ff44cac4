/*
 * Turns every kind of record still waiting to go up into cards for one queue view, and runs the
 * retries asked for from it. Each entry of pendingSources pairs a query key with a reader that
 * maps database rows to PendingCard; the viewer keeps one observer per entry, and cards() merges
 * what they hold, oldest first. The observers read only while the view is open. A retry sets
 * m_busy, awaits the upload round, then invalidates the same keys so the lists are read again.
 * Coroutines carry a Liveness watch and check it after the round, because the viewer may be
 * destroyed while they are suspended.
 */
#include "sync/pending_queue.h"

#include "core/formatters.h"
#include "core/money.h"
#include "data/cash_repository.h"
#include "data/customers_repository.h"
#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/prescriptions_repository.h"
#include "data/quotes_repository.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"
#include "sync/sqlite_time.h"
#include "sync/synced_queries.h"

#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcPendingQueue, "talmir.sync.pending")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

const QString kPending = u"pending"_s;
const QString kSyncing = u"syncing"_s;
const QString kFailed = u"failed"_s;

// Starts with a space because cashOpCards appends it straight after the error text.
const QString RECIBIDO_NO_SE_DESCARTA
    = u" Es plata ya recibida: no se descarta. La oficina lo resuelve con este detalle."_s;

// An empty result is kept apart from zero: ticketCards adds up the refunds only when the total is
// missing, and cashOpSummary leaves out an amount that is not there.
std::optional<double> number(const QJsonObject& object, const QString& key)
{
    return data::jsonNumber(object.value(key));
}

// The order of the keys is the order of preference. A text of spaces only counts as blank, but the
// text returned is not trimmed. With fullName "  " and documentNumber "123", the result is "123";
// with both blank it is empty.
QString firstNonBlank(const QJsonObject& payload, const QStringList& keys)
{
    for (const auto& key : keys) {
        const auto text = data::jsonString(payload, key);
        if (!text.trimmed().isEmpty())
            return text;
    }
    return {};
}

// "failed" and "syncing" as they are, anything else "pending".
QString simpleStatus(const QString& status)
{
    return status == kFailed || status == kSyncing ? status : kPending;
}

// Stores the status exactly as given, so a reader that must narrow it (simpleCards, quoteCards,
// fiscalZCards) does so before calling.
void setQueueState(
    PendingCard& card, const QString& status, qint64 attempts, const QString& createdAt, const QString& errorText)
{
    card.status = status;
    card.attempts = attempts;
    card.createdAt = createdAt;
    card.errorText = errorText;
}

struct HeldBy
{
    // May be empty when the payload has neither name nor document; explainWait then shows the
    // customer's id.
    QString name;
    QString refusal; // the server's reason, once it refused the customer
};

// The customers created here that have not gone up, by id: queued records naming them wait.
QHash<QString, HeldBy> customersNotUp(db::Database& db)
{
    QHash<QString, HeldBy> held;
    for (const auto& row : data::listPendingCustomers(db)) {
        // An unreadable payload becomes an empty object: the customer still holds its tickets
        // back, only without a name.
        const auto payload = data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
        // Rows flagged "reactivar" are left out, so a ticket naming such a customer gets no
        // waiting text.
        if (payload.value(u"reactivar"_s).toBool())
            continue;
        held.insert(row.id, { firstNonBlank(payload, { u"fullName"_s, u"documentNumber"_s }), row.lastError });
    }
    return held;
}

// Fills waitText only when the ticket's customer is among those not up yet. There are three
// outcomes: the customer is still queued (plain wait), it was refused and the sale charges its
// account (the sale cannot go without it), or it was refused and the sale does not (it may be
// offered to go alone). Tickets other than sales stop at the refusal text.
void explainWait(PendingCard& card, const data::PendingTicketRow& row, const QJsonObject& payload,
    const QHash<QString, HeldBy>& customers)
{
    // The payload's customer wins; the row's own column is used only when the payload names none.
    QString customer = data::jsonString(payload, u"customerId"_s);
    if (customer.isEmpty())
        customer = row.customerId;
    const auto held = customers.constFind(customer);
    if (customer.isEmpty() || held == customers.cend())
        return;
    const QString name = held->name.isEmpty() ? customer : held->name;
    if (held->refusal.isEmpty()) {
        card.waitText = u"Espera a que suba el cliente nuevo «%1»."_s.arg(name);
        return;
    }
    // Both values go in one arg call: with chained calls, a "%2" inside the customer's name would
    // be taken for the second placeholder.
    card.waitText = u"Espera al cliente nuevo «%1», que el servidor no aceptó: %2"_s.arg(name, held->refusal);
    if (row.type != u"sale"_s)
        return;
    // Credit needs a customer to owe it, so canGoWithoutCustomer is not set on this path.
    if (data::chargesCustomerAccount(payload)) {
        // The server's reason may come without a final stop, and the next sentence is joined on
        // directly.
        if (!card.waitText.endsWith(u'.'))
            card.waitText += u'.';
        card.waitText += u" Esta venta usa crédito del cliente: no puede subir sin él; consulte con la oficina."_s;
        return;
    }
    // Offered only for a sale never attempted: "pending" with 0 attempts qualifies, while
    // "pending" with 1 attempt, "failed" or "syncing" does not.
    card.canGoWithoutCustomer = row.syncStatus == kPending && row.syncAttempts == 0;
}

QList<PendingCard> ticketCards(db::Database& db)
{
    QList<PendingCard> cards;
    const auto customers = customersNotUp(db);
    for (const auto& row : data::listPendingTickets(db)) {
        const auto payload = data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
        const bool isReturn = row.type == u"return"_s;
        PendingCard card;
        card.group = PendingCard::Group::Ticket;
        card.id = row.clientUuid;
        card.title = isReturn ? u"Devolución"_s : u"Venta"_s;
        card.titleTone = isReturn ? CardTone::Info : CardTone::Default;
        const auto lines = payload.value(u"items"_s).toArray().size();
        // Gives "Sin líneas" for 0, "1 línea" for 1 and "3 líneas" for 3. A missing items array
        // counts as 0.
        card.detail = lines == 0 ? u"Sin líneas"_s : u"%1 línea%2"_s.arg(lines).arg(lines == 1 ? u""_s : u"s"_s);
        auto amount = number(payload, u"totalUsd"_s);
        // A return without a total is worth the sum of its refunds: 10.10 and 5.25 show as 15.35.
        // A refund without an amount adds 0, and the sum is rounded to cents to drop
        // floating-point residue. Without a total or a refunds array, the card shows no amount.
        if (!amount && isReturn && payload.value(u"refunds"_s).isArray()) {
            double sum = 0;
            for (const auto& refund : payload.value(u"refunds"_s).toArray())
                sum += number(refund.toObject(), u"amountUsd"_s).value_or(0);
            amount = roundCents(sum);
        }
        if (amount)
            card.amount = formatUsd(*amount);
        setQueueState(card, row.syncStatus, row.syncAttempts, row.createdAt, row.lastError);
        card.errorInBox = true;
        explainWait(card, row, payload, customers);
        cards.append(card);
    }
    return cards;
}

QList<PendingCard> cashOpCards(db::Database& db)
{
    QList<PendingCard> cards;
    for (const auto& row : data::listPendingCashOps(db)) {
        PendingCard card;
        card.group = PendingCard::Group::CashOp;
        card.id = row.clientUuid;
        if (row.opType == u"open"_s) {
            card.title = u"Apertura de caja"_s;
            card.titleTone = CardTone::Success;
        } else if (row.opType == u"movement"_s) {
            card.title = u"Movimiento de efectivo"_s;
            card.titleTone = CardTone::Info;
        } else if (row.opType == u"close"_s) {
            card.title = u"Cierre de caja"_s;
        } else if (row.opType == u"receivable_payment"_s) {
            card.title = u"Abono a deuda"_s;
            card.titleTone = CardTone::Warning;
        } else {
            // An operation type not listed above still gets a card, titled with the raw type, so
            // it does not vanish from the queue.
            card.title = row.opType;
        }
        card.detail = cashOpSummary(row.opType, row.payloadJson);
        setQueueState(card, row.syncStatus, row.syncAttempts, row.createdAt, row.lastError);
        // Added only next to an error: a payment on account that is merely waiting has nothing to
        // resolve.
        if (!card.errorText.isEmpty() && row.opType == u"receivable_payment"_s)
            card.errorText += RECIBIDO_NO_SE_DESCARTA;
        card.errorInBox = true;
        cards.append(card);
    }
    return cards;
}

QList<PendingCard> fiscalZCards(db::Database& db)
{
    QList<PendingCard> cards;
    for (const auto& row : data::listPendingFiscalZ(db)) {
        if (row.status == u"synced"_s)
            continue;
        const auto payload = data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
        PendingCard card;
        card.group = PendingCard::Group::FiscalZ;
        card.id = row.id;
        const auto zNumber = data::jsonString(payload, u"zNumber"_s);
        card.title = u"Cierre Z N° "_s + (zNumber.isEmpty() ? row.id : zNumber);
        card.titleTone = CardTone::Error;
        const auto serial = data::jsonString(payload, u"machineSerial"_s);
        card.detail = u"Ya está impreso y grabado en la memoria fiscal"_s
            + (serial.isEmpty() ? QString() : u" de la "_s + serial) + u". Falta que llegue al Libro de Ventas."_s;
        // Any status here other than "pending" is shown as failed; "synced" was skipped above.
        setQueueState(card, row.status == kPending ? kPending : kFailed, row.attempts, row.createdAt, row.lastError);
        card.errorInBox = true;
        cards.append(card);
    }
    return cards;
}

QList<PendingCard> noteCards(db::Database& db)
{
    QList<PendingCard> cards;
    for (const auto& row : data::listPendingNoteRegistrations(db)) {
        PendingCard card;
        card.group = PendingCard::Group::NoteRegistration;
        card.id = row.clientUuid;
        card.title = (row.kind == u"debit_pos"_s ? u"Nota de débito"_s : u"Nota fiscal"_s)
            + (row.documentNumber.isEmpty() ? QString() : u" N° "_s + row.documentNumber);
        card.titleTone = CardTone::Error;
        card.detail = u"Ya está impresa y cobrada. Falta que quede registrada en el Libro de Ventas."_s;
        setQueueState(card, row.syncStatus, row.syncAttempts, row.createdAt, row.lastError);
        card.errorInBox = true;
        cards.append(card);
    }
    return cards;
}

// Shared by the lists whose rows have the common upload shape. The group is left at the struct's
// default, which mergePendingCards uses to break ties, and the status is folded to one of the
// three the chip knows.
QList<PendingCard> simpleCards(
    const QList<data::PendingUploadRow>& rows, const QString& title, const QStringList& detailKeys)
{
    QList<PendingCard> cards;
    for (const auto& row : rows) {
        const auto payload = data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
        PendingCard card;
        card.id = row.id;
        card.title = title;
        card.detail = firstNonBlank(payload, detailKeys);
        setQueueState(card, simpleStatus(row.syncStatus), row.attempts, row.createdAt, row.lastError);
        cards.append(card);
    }
    return cards;
}

QList<PendingCard> quoteCards(db::Database& db)
{
    QList<PendingCard> cards;
    for (const auto& quote : data::listPendingQuotes(db)) {
        PendingCard card;
        card.id = quote.id;
        card.title = u"Cotización"_s;
        card.detail = quote.quoteNumber;
        setQueueState(card, simpleStatus(quote.syncStatus), quote.syncAttempts, quote.createdAt, quote.lastError);
        cards.append(card);
    }
    return cards;
}

QString tillRowTitle(const QString& table)
{
    if (table == u"cash_bills"_s)
        return u"Billete de divisa"_s;
    if (table == u"local_authorizations"_s)
        return u"Autorización con PIN"_s;
    if (table == u"terminal_batches"_s)
        return u"Cierre de lote"_s;
    if (table == u"terminal_charges"_s)
        return u"Cobro con tarjeta"_s;
    // Any table not named above falls back to this title.
    return u"Control de caja"_s;
}

QList<PendingCard> tillRowCards(db::Database& db)
{
    QList<PendingCard> cards;
    for (const auto& row : data::listarLoDeLaCajaSinSubir(db)) {
        PendingCard card;
        // The table goes into the id because rows of different tables may share an id, and the
        // cards end up in one list.
        card.id = row.tabla + u':' + row.id;
        card.title = tillRowTitle(row.tabla);
        card.detail = row.detalle;
        // The status is derived from the error text: a row with an error counts as failed, one
        // without as pending.
        setQueueState(card, row.syncError.isEmpty() ? kPending : kFailed, 0, row.createdAt, row.syncError);
        cards.append(card);
    }
    return cards;
}

} // namespace

StatusChip syncStatusChip(const QString& status, qint64 attempts)
{
    if (status == kSyncing)
        return { u"Enviando…"_s, CardTone::Info };
    if (status == kFailed)
        return { u"Falló (%1)"_s.arg(attempts), CardTone::Error };
    return { u"En cola"_s, CardTone::Warning };
}

QString PendingCard::createdAtText() const
{
    return formatSqliteUtc(createdAt);
}

QString bsAmountText(std::optional<double> amount)
{
    if (!amount || *amount == 0)
        return {};
    return u"Bs "_s + QLocale(QLocale::Spanish, QLocale::Venezuela).toString(*amount, 'f', 2);
}

// Joins the parts that have text with " · ". A payload that does not parse gives an empty summary.
// For openings and closings a missing dollar figure reads as 0 and is still shown, while a missing
// or zero bolívar figure drops out.
QString cashOpSummary(const QString& opType, const QString& payloadJson)
{
    const auto parsed = data::parseJsonObject(payloadJson);
    if (!parsed)
        return {};
    const auto& p = *parsed;
    QStringList parts;
    if (opType == u"close"_s) {
        parts << u"Declarado "_s + formatUsd(number(p, u"closingDeclaredUsd"_s).value_or(0))
              << bsAmountText(number(p, u"closingDeclaredBs"_s));
    } else if (opType == u"open"_s) {
        parts << u"Fondo "_s + formatUsd(number(p, u"openingAmountUsd"_s).value_or(0))
              << bsAmountText(number(p, u"openingAmountBs"_s));
    } else {
        // The sign is dropped: an amount of -5 reads as 5.
        if (const auto usd = number(p, u"amountUsd"_s))
            parts << formatUsd(std::abs(*usd));
        if (const auto bs = number(p, u"amountBs"_s))
            parts << bsAmountText(std::abs(*bs));
        parts << data::jsonString(p, u"paymentMethod"_s);
        const auto reference = data::jsonString(p, u"referenceNumber"_s);
        if (!reference.isEmpty())
            parts << u"ref. "_s + reference;
        parts << data::jsonString(p, u"notes"_s);
    }
    // Blank parts go before joining, otherwise a missing method or note would leave two separators
    // in a row.
    parts.removeIf([](const QString& part) { return part.trimmed().isEmpty(); });
    return parts.join(u" · "_s);
}

// The single list of what the queue shows: the viewer creates its observers from it and
// invalidates by its keys, so a new kind of record needs only an entry here. Built on first use
// and kept for the life of the program.
const QList<PendingSource>& pendingSources()
{
    static const QList<PendingSource> sources {
        { { u"pending-tickets-list"_s }, ticketCards },
        { { u"pending-cash-ops-list"_s }, cashOpCards },
        { { u"pending-fiscal-z-list"_s }, fiscalZCards },
        { { u"pending-note-regs-list"_s }, noteCards },
        { { u"pending-new-customers-list"_s },
            [](db::Database& db) {
                return simpleCards(
                    data::listPendingCustomers(db), u"Cliente nuevo"_s, { u"fullName"_s, u"documentNumber"_s });
            } },
        { { u"pending-customer-updates-list"_s },
            [](db::Database& db) {
                return simpleCards(
                    data::listPendingCustomerUpdates(db), u"Ficha clínica"_s, { u"email"_s, u"address"_s });
            } },
        { { u"pending-prescriptions-list"_s },
            [](db::Database& db) {
                return simpleCards(
                    data::listPendingPrescriptions(db), u"Récipe"_s, { u"doctorName"_s, u"prescriptionNumber"_s });
            } },
        { { u"pending-de-la-caja-list"_s }, tillRowCards },
        { { u"pending-quotes-list"_s }, quoteCards },
    };
    return sources;
}

// Oldest first. createdAt is compared as text, which follows time only while all readers supply
// the same format. Equal times are ordered by the group's position in its enum, and the stable
// sort leaves cards equal in both in the order of pendingSources.
QList<PendingCard> mergePendingCards(const QList<QList<PendingCard>>& lists)
{
    QList<PendingCard> all;
    for (const auto& list : lists)
        all += list;
    std::stable_sort(all.begin(), all.end(), [](const PendingCard& a, const PendingCard& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return static_cast<int>(a.group) < static_cast<int>(b.group);
    });
    return all;
}

PendingQueueViewer::PendingQueueViewer(QueryCache& cache, db::Database& db, UploadRound& round, QObject* parent)
    : QObject(parent)
    , m_cache(cache)
    , m_db(db)
    , m_round(round)
{
    auto* database = &m_db;
    for (const auto& source : pendingSources()) {
        const auto read = source.read;
        // The lambda's captures live in the closure, not in the coroutine's frame. They are read
        // before any suspension here; a co_await placed before the read could outlive them.
        const std::function<QCoro::Task<QList<PendingCard>>()> fetch
            = [database, read]() -> QCoro::Task<QList<PendingCard>> { co_return read(*database); };
        QueryObserverOptions options;
        options.refetchInterval = kPendingListsEvery;
        options.staleTime = std::chrono::milliseconds(0);
        // Nothing is read until setOpen(true) enables the observers.
        options.enabled = false;
        auto* observer = new QueryObserver(m_cache, source.key, QueryCache::erase(fetch), options, this);
        connect(observer, &QueryObserver::changed, this, &PendingQueueViewer::changed);
        m_observers.append(observer);
    }
}

PendingQueueViewer::~PendingQueueViewer()
{
    // Ends the watches handed out, so a round still suspended returns without touching this
    // object's members.
    m_liveness.end();
}

void PendingQueueViewer::setOpen(bool open)
{
    // A repeated call with the same value neither refetches nor signals.
    if (open == m_open)
        return;
    m_open = open;
    for (auto* observer : m_observers)
        observer->setEnabled(open);
    if (open) {
        // Asks for a reading at opening, rather than waiting for the interval.
        for (auto* observer : m_observers)
            observer->refetch();
    } else {
        // The queue may have changed while the view was open, so the count kept under its own key
        // is read anew.
        m_cache.invalidate(pendingCountQueryKey);
    }
    emit changed();
}

// True while even one list has no data yet. cards() treats such a list as empty, so a partial
// queue can be shown meanwhile.
bool PendingQueueViewer::loading() const
{
    return std::any_of(m_observers.begin(), m_observers.end(),
        [](const QueryObserver* observer) { return !observer->state().hasData; });
}

QList<PendingCard> PendingQueueViewer::cards() const
{
    QList<QList<PendingCard>> lists;
    for (const auto* observer : m_observers)
        lists.append(observer->value<QList<PendingCard>>().value_or(QList<PendingCard>()));
    return mergePendingCards(lists);
}

QString PendingQueueViewer::retryText() const
{
    if (m_busy)
        return u"Sincronizando…"_s;
    return u"Reintentar todos (%1)"_s.arg(cards().size());
}

bool PendingQueueViewer::retryEnabled() const
{
    return !m_busy && !cards().isEmpty();
}

QCoro::Task<> PendingQueueViewer::reintentarTodos()
{
    const auto watch = m_liveness.watch();
    return retry(watch);
}

// Between this check and round setting m_busy nothing suspends, since a QCoro task runs at once up
// to its first wait. A second call therefore finds the flag set and returns.
QCoro::Task<> PendingQueueViewer::retry(Liveness::Watch watch)
{
    if (m_busy)
        co_return;
    co_await round(watch, true);
}

QCoro::Task<bool> PendingQueueViewer::enviarSinCliente(const QString& clientUuid)
{
    const auto watch = m_liveness.watch();
    // Copied here because the coroutine outlives this call and the caller's reference may not.
    const QString id = clientUuid;
    return withoutCustomer(watch, id);
}

// True means the sale was detached from its customer, not that it went up: round swallows its
// failures, and the sale then stays queued.
QCoro::Task<bool> PendingQueueViewer::withoutCustomer(Liveness::Watch watch, QString clientUuid)
{
    if (m_busy)
        co_return false;
    bool detached = false;
    try {
        detached = data::sendPendingSaleWithoutCustomer(m_db, clientUuid);
    } catch (const std::exception& error) {
        qCWarning(lcPendingQueue) << "sale not sent without its customer:" << error.what();
    }
    if (!detached) {
        // The sale was not detached, perhaps because its state changed since the card was drawn,
        // so the lists are read again and no round is run.
        for (const auto& source : pendingSources())
            m_cache.invalidate(source.key);
        co_return false;
    }
    qCInfo(lcPendingQueue).noquote() << "[cola] la venta" << clientUuid
                                     << "sube sin el cliente que el servidor no aceptó.";
    co_await round(watch, false);
    co_return true;
}

// Both callers check m_busy first. Failures are logged or swallowed here, so the flag is cleared
// and the lists refreshed however the upload ends, unless the viewer is gone.
QCoro::Task<> PendingQueueViewer::round(Liveness::Watch watch, bool retryRefused)
{
    m_busy = true;
    emit changed();
    if (retryRefused) {
        try {
            // Must come before the upload, so that the refused till rows are due when it runs. If
            // it fails, the round still goes ahead with the rest.
            data::reintentarRechazadosDeLaCaja(m_db);
        } catch (const std::exception& error) {
            qCWarning(lcPendingQueue) << "refused till rows not made due:" << error.what();
        }
    }
    try {
        const std::optional<QString> noBranch;
        co_await m_round.syncPendingTickets(noBranch);
    } catch (const std::exception& error) {
        qCInfo(lcPendingQueue) << "retry round failed:" << error.what();
    } catch (...) { }
    // Checked before any member is used again: the viewer may have been destroyed during the wait.
    if (watch.ended())
        co_return;
    for (const auto& source : pendingSources())
        m_cache.invalidate(source.key);
    m_cache.invalidate(pendingCountQueryKey);
    // Cleared before the signal, so that listeners asking retryText and retryEnabled get the idle
    // answers.
    m_busy = false;
    emit changed();
}

} // namespace talmir::sync
