/*
 * Pushes the till's local queues to the server in one sequential pass and refreshes the branch's
 * stock at the end. Each queue reads its pending rows from the local database, sends them one by
 * one, and returns false when a failure means nothing further should be tried, at which point run
 * hands back the counts so far. Rows that name a customer or a shift the server does not have yet
 * are passed over and stay queued for a later round. The simple queues share one settling routine,
 * fed with callbacks for posting, marking and reporting, while new customers and the merged till
 * queue have loops of their own. Only the time of the last good stock refresh and the
 * single-flight guard outlive a round.
 */
#include "sync/upload_round.h"

#include "core/backend_client.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/cash_repository.h"
#include "data/customers_repository.h"
#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/prescriptions_repository.h"
#include "data/till_values.h"
#include "sync/backoff.h"
#include "sync/cash_op_upload.h"
#include "sync/connectivity.h"
#include "sync/error_log.h"
#include "sync/ticket_upload.h"
#include "sync/till_journal_upload.h"
#include "sync/till_queue_order.h"
#include "sync/upload_failure.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcUploadRound, "talmir.sync.round")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

// Compared with the time since the last good pull started: after 299 999 ms the refresh is still
// skipped, at 300 000 ms it runs.
constexpr qint64 kStockEveryMs = 5 * 60 * 1000;

const QString kSaleDocument = u"sale_document"_s;
const QString kDebitPos = u"debit_pos"_s;

// Callers pass the record's own local id as the key, so a retry after a lost answer carries the
// same key as the first attempt and the server can recognise it as a repeat. A fresh key per
// attempt would defeat that.
RequestOptions keyed(const QString& key)
{
    RequestOptions options;
    options.headers.append({ "Idempotency-Key", key.toUtf8() });
    return options;
}

// Throws before any request goes out. It is called inside the posting step, so an unreadable row
// is counted and settled like any other failed record instead of breaking the loop over its queue.
QJsonObject storedPayload(const QString& text, const QString& what)
{
    const auto payload = data::parseJsonObject(text);
    if (!payload)
        throw LocalRefusal(u"%1 guardado en la cola no se puede leer: no se envía al servidor."_s.arg(what));
    return *payload;
}

// Unreadable text counts as an empty object here rather than throwing, because this serves checks
// and log lines outside the posting step. The row's own post still refuses it through
// storedPayload.
QString payloadText(const QString& text, const QString& key)
{
    return data::jsonString(data::parseJsonObject(text).value_or(QJsonObject()), key);
}

// A task that is finished at once, for a report callback that must return something awaitable but
// has nothing to send.
QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

// The working state of a single round. It lives in the coroutine frame of UploadRound::round,
// which lasts until run has finished, so the callbacks below may capture this across their awaits.
struct UploadRound::Round
{
    // Needed for the stock refresh alone, whose last-run time has to survive this object.
    UploadRound* owner;
    SyncContext& context;
    RoundResult counts;

    db::Database& db() { return context.db; }
    BackendClient& client() { return context.client; }
    Connectivity& connectivity() { return context.connectivity; }

    // Empty both when no lookup function is set and when the lookup finds no paired terminal, so
    // reports still go out from an unpaired till.
    QString terminalId() const
    {
        const auto terminal = context.pairedTerminalId ? context.pairedTerminalId() : std::nullopt;
        return terminal.value_or(QString());
    }

    // A failure that ends the round: no connection, a slow server, or the server turning the caller away.
    bool endsRound(const std::exception_ptr& failure)
    {
        if (connectivity().stopsTheRound(failure, ConnectivitySource::cola))
            return true;
        // Being turned away is still an answer: the connection is marked online even though the
        // round stops, because the next records would be sent by the same caller.
        if (isCallerRefusal(failure)) {
            connectivity().setConnectivityOnline();
            return true;
        }
        return false;
    }

    void accepted()
    {
        counts.synced += 1;
        connectivity().setConnectivityOnline();
    }

    // A refusal of one record: the round goes on.
    void refused(const std::exception_ptr& failure)
    {
        // Only an answer proves the connection. A failure without one, such as a stored payload
        // that could not be read, leaves the connectivity state as it was.
        if (serverAnswered(failure))
            connectivity().setConnectivityOnline();
    }

    // Customers created here that the server does not have yet: records naming them wait, since
    // their bodies change when the customer is re-keyed, and a body never changes under its key.
    QSet<QString> customersAwaitingCreation()
    {
        // Read anew by each queue that needs it, after newCustomers has settled what it could, so
        // mainly refused customers still hold records back.
        QSet<QString> ids;
        for (const auto& row : data::listPendingCustomers(db())) {
            const auto payload = data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
            // A customer flagged reactivar is restored under its existing id, so nothing waits for
            // it. A missing flag, or a payload that cannot be read, counts as false and keeps the
            // id in the set.
            if (payload.value(u"reactivar"_s).toBool() != true)
                ids.insert(row.id);
        }
        return ids;
    }

    // A shift opened here whose opening is still queued: what was done in it waits with it.
    bool openingStillQueued(const QString& sessionId)
    {
        // A record without a shift id has no opening to wait for and goes up straight away.
        return !sessionId.isEmpty() && data::aperturaSinSubir(db(), sessionId);
    }

    // ---- 1. New customers ------------------------------------------------------------------------

    QCoro::Task<QString> postCustomer(data::PendingUploadRow row)
    {
        // Returns the id under which the server holds the customer, which may differ from the
        // local one; newCustomers then re-keys the local data.
        const auto payload = storedPayload(row.payloadJson, u"El cliente"_s);
        if (payload.value(u"reactivar"_s).toBool()) {
            std::exception_ptr failure;
            try {
                const QString path = endpoints.customers.restore(row.id);
                const QJsonValue none(QJsonValue::Undefined);
                const auto answer = co_await client().patch(path, none);
                const auto id = answer.data.toObject().value(u"id"_s).toString();
                co_return id.isEmpty() ? QString(row.id) : id;
            } catch (...) {
                failure = std::current_exception();
            }
            // The server no longer has it to restore: nothing is left to do there.
            if (getHttpStatus(failure) == 404)
                co_return QString(row.id);
            // Rethrown unchanged so that newCustomers can still tell a lost connection from a
            // refusal.
            std::rethrow_exception(failure);
        }
        const QString path = endpoints.customers.root;
        const QJsonValue value = payload;
        const auto options = keyed(row.id);
        const auto answer = co_await client().post(path, value, options);
        // If local L1 is answered with S9, S9 is returned and references to L1 are remapped. An
        // answer without an id returns L1, and no remap takes place.
        const auto id = answer.data.toObject().value(u"id"_s).toString();
        co_return id.isEmpty() ? QString(row.id) : id;
    }

    // Runs first because prescriptions, quotes, sales and edits may name these customers. It keeps
    // its own loop instead of using one(), since it needs the server's id for the remap and
    // prefers the message found in the server's answer.
    QCoro::Task<bool> newCustomers()
    {
        for (const auto& row : data::listPendingCustomers(db())) {
            std::exception_ptr failure;
            try {
                const auto serverId = co_await postCustomer(row);
                // The remap comes before the synced mark: if it throws, the mark is not reached
                // and the row is handled as failed, although the server has already accepted it. A
                // further attempt would go up under the same key.
                if (serverId != row.id)
                    data::remapLocalCustomerId(db(), context.clock, row.id, serverId);
                data::markCustomerSynced(db(), row.id);
                accepted();
                continue;
            } catch (...) {
                // C++ does not allow co_await inside a catch handler, so the exception is kept and
                // handled after the block, where the report can be awaited. The same pattern
                // recurs in the other loops.
                failure = std::current_exception();
            }
            counts.failed += 1;
            if (endsRound(failure))
                co_return false;
            const auto text = answerMessage(failure).value_or(errorMessage(failure, u"Error desconocido"_s));
            // A mark that cannot be written must not stop the remaining customers, so the error is
            // dropped; the log line and the report below still go out.
            try {
                data::markCustomerFailed(db(), context.clock, row.id, text);
            } catch (...) { }
            qCWarning(lcUploadRound).noquote()
                << "[sync] cliente no sincronizado:" << text << payloadText(row.payloadJson, u"documentNumber"_s);
            // row was read before the mark above, so row.lastError holds the error from before
            // this attempt. Reading the row again here would make a first rejection look like a
            // repeated one.
            const QJsonObject reportContext { { u"id"_s, row.id } };
            co_await reportFirstRejection(
                client(), u"un cliente nuevo"_s, failure, row.lastError, reportContext, terminalId());
            refused(failure);
        }
        co_return true;
    }

    // ---- Queues of one post per row -----------------------------------------------------------------

    struct Simple
    {
        // What one() needs to settle a record. post signals failure by throwing; onSuccess runs
        // only after post completes; onRefusal and report run only when the round goes on. The
        // callbacks capture the row by value, so they do not depend on the loop's reference.
        std::function<QCoro::Task<>()> post;
        std::function<void()> onSuccess;
        std::function<void(const QString&)> onRefusal;
        std::function<QCoro::Task<>(const std::exception_ptr&)> report;
    };

    // Posts one record and settles it; false when the round must end.
    QCoro::Task<bool> one(Simple step)
    {
        // onSuccess sits in the same try as the post, so a synced mark that cannot be written
        // counts as a failure, and accepted() is not reached.
        std::exception_ptr failure;
        try {
            co_await step.post();
            step.onSuccess();
            accepted();
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        // Counted before the decision to stop, so the record that met the lost connection is
        // included: three accepted and then a dropped line give synced 3, failed 1, and the rows
        // behind it appear in neither count.
        counts.failed += 1;
        // Leaves before the refusal mark and the report: a lost connection or a caller turned away
        // says nothing about this record, so it is not given an error of its own.
        if (endsRound(failure))
            co_return false;
        try {
            step.onRefusal(errorMessage(failure, u"Error desconocido"_s));
        } catch (...) {
            // A refusal mark that cannot be written changes nothing for the round.
        }
        co_await step.report(failure);
        refused(failure);
        co_return true;
    }

    // Parameters are taken by value because the posting lambdas are plain functions that return
    // this task without awaiting it. Their local payload is gone by the time the request
    // completes, so references would dangle.
    QCoro::Task<> postKeyed(QString path, QJsonObject body, QString key)
    {
        const QJsonValue value = body;
        const auto options = keyed(key);
        co_await client().post(path, value, options);
    }

    // ---- 2. Fiscal Z closings --------------------------------------------------------------------

    QCoro::Task<bool> fiscalZ()
    {
        for (const auto& row : data::listPendingFiscalZ(db())) {
            Simple step;
            // Not a coroutine itself: storedPayload throws straight out of the call to post, which
            // one() makes inside its try.
            step.post = [this, row]() -> QCoro::Task<> {
                const auto payload = storedPayload(row.payloadJson, u"El reporte Z"_s);
                return postKeyed(endpoints.fiscalZReports.root, payload, row.id);
            };
            step.onSuccess = [this, row] { data::markFiscalZSynced(db(), context.clock, row.id); };
            step.onRefusal
                = [this, row](const QString& text) { data::markFiscalZFailed(db(), context.clock, row.id, text); };
            // The test uses the error the row carried when the list was read; onRefusal has
            // already written the new one by the time this runs.
            step.report = [this, row](const std::exception_ptr& failure) -> QCoro::Task<> {
                // Once per Z: the fiscal office hears of it at its first refusal, not at every round.
                if (!row.lastError.isEmpty())
                    return nothing();
                ErrorLogEntry entry;
                entry.source = u"fiscal"_s;
                entry.message = u"Falló sync de reporte Z fiscal: "_s + errorMessage(failure, u"sin detalle"_s);
                entry.context = QJsonObject { { u"localId"_s, row.id } };
                entry.terminalId = terminalId();
                return reportError(client(), entry);
            };
            if (!co_await one(step))
                co_return false;
        }
        co_return true;
    }

    // Builds the report callback shared by most queues. previousError is copied when the step is
    // built, before onRefusal overwrites the stored error, so reportFirstRejection can compare old
    // with new.
    std::function<QCoro::Task<>(const std::exception_ptr&)> firstRejection(
        const QString& label, const QString& previousError, const QJsonObject& reportContext)
    {
        return [this, label, previousError, reportContext](const std::exception_ptr& failure) {
            return reportFirstRejection(client(), label, failure, previousError, reportContext, terminalId());
        };
    }

    // ---- 3. Prescriptions --------------------------------------------------------------------------

    QCoro::Task<bool> prescriptions()
    {
        const auto waiting = customersAwaitingCreation();
        for (const auto& row : data::listPendingPrescriptions(db())) {
            // A waiting row is neither synced nor failed in the counts, so being held back does
            // not look like an error.
            if (waiting.contains(payloadText(row.payloadJson, u"customerId"_s)))
                continue;
            Simple step;
            step.post = [this, row]() -> QCoro::Task<> {
                const auto payload = storedPayload(row.payloadJson, u"El récipe"_s);
                return postKeyed(endpoints.prescriptions.root, payload, row.id);
            };
            step.onSuccess = [this, row] { data::markPrescriptionSynced(db(), row.id); };
            step.onRefusal
                = [this, row](const QString& text) { data::markPrescriptionFailed(db(), context.clock, row.id, text); };
            step.report = firstRejection(u"un récipe"_s, row.lastError, { { u"id"_s, row.id } });
            if (!co_await one(step))
                co_return false;
        }
        co_return true;
    }

    // ---- 4. Quotes ----------------------------------------------------------------------------------

    QCoro::Task<bool> quotes()
    {
        const auto waiting = customersAwaitingCreation();
        for (const auto& quote : data::listPendingQuotes(db())) {
            if (waiting.contains(quote.customerId))
                continue;
            // Carries the server's answer from post to onSuccess, which otherwise share nothing.
            // Both lambdas hold the pointer, so it stays valid across the await.
            auto answer = std::make_shared<QJsonObject>();
            Simple step;
            step.post = [this, quote, answer]() -> QCoro::Task<> { return postQuote(quote, answer); };
            step.onSuccess = [this, quote, answer] {
                // The number and id the server gave are stored with the local quote. A field
                // absent from the answer arrives here as an empty string.
                data::markQuoteSynced(db(), context.clock, quote.id, answer->value(u"quoteNumber"_s).toString(),
                    answer->value(u"id"_s).toString());
            };
            step.onRefusal
                = [this, quote](const QString& text) { data::markQuoteFailed(db(), context.clock, quote.id, text); };
            step.report = firstRejection(u"una cotización"_s, quote.lastError, { { u"id"_s, quote.id } });
            if (!co_await one(step))
                co_return false;
        }
        co_return true;
    }

    QCoro::Task<> postQuote(data::LocalQuote quote, std::shared_ptr<QJsonObject> answer)
    {
        const QString path = endpoints.quotes.root;
        const QJsonValue value = quoteUploadBody(quote);
        const auto options = keyed(quote.id);
        const auto response = co_await client().post(path, value, options);
        *answer = response.data.toObject();
    }

    // ---- 5 and 9. Fiscal-note registrations ---------------------------------------------------------

    QCoro::Task<bool> noteRegistrations(bool saleDocuments)
    {
        // One list serves two passes, and the kind filter splits it: sale documents go up before
        // the till queue, all other notes after the customer edits.
        for (const auto& row : data::listPendingNoteRegistrations(db())) {
            if ((row.kind == kSaleDocument) != saleDocuments)
                continue;
            // Only the later pass looks at the shift. By then the till queue has had its chance to
            // send the opening, so a note made in a shift opened offline can go up in the same
            // round as that opening.
            if (!saleDocuments && openingStillQueued(payloadText(row.payloadJson, u"cashSessionId"_s)))
                continue;
            data::markNoteRegistrationSyncing(db(), row.clientUuid);
            Simple step;
            step.post = [this, row]() -> QCoro::Task<> { return postNote(row); };
            step.onSuccess = [this, row] { data::markNoteRegistrationSynced(db(), context.clock, row.clientUuid); };
            step.onRefusal
                = [this, row](const QString& text) { data::markNoteRegistrationFailed(db(), row.clientUuid, text); };
            if (saleDocuments) {
                step.report = firstRejection(u"la factura de una venta facturada después"_s, row.lastError,
                    { { u"clientUuid"_s, row.clientUuid } });
            } else {
                step.report = firstRejection(
                    row.kind == kDebitPos ? u"una nota de débito ya impresa"_s : u"una nota fiscal ya impresa"_s,
                    row.lastError, { { u"clientUuid"_s, row.clientUuid }, { u"numero"_s, row.documentNumber } });
            }
            if (!co_await one(step))
                co_return false;
        }
        co_return true;
    }

    // Builds path and body by kind. A sale document is attached to the sale named by noteId with
    // its payload untouched; a debit note needs no noteId, as its path is fixed; the remaining
    // kinds mark an existing server note as emitted and are refused locally without its id.
    QCoro::Task<> postNote(data::NoteRegistrationRow row)
    {
        QJsonObject body = storedPayload(row.payloadJson, u"El registro de la nota"_s);
        QString path;
        if (row.kind == kSaleDocument) {
            if (row.noteId.isEmpty())
                throw LocalRefusal(u"El documento no indica la venta del servidor a la que pertenece: no se puede "
                                   u"registrar."_s);
            path = endpoints.sales.attachDocument(row.noteId);
        } else {
            // tipoDeNota is stripped for every kind except sale documents, so it stays in the
            // stored payload but is not sent.
            body.remove(u"tipoDeNota"_s);
            // The payload may hold the shift's local id, which is swapped for the server's when
            // one resolves; otherwise the stored value goes up as it is. The caller has already
            // held back notes whose opening is still queued.
            if (body.contains(u"cashSessionId"_s)) {
                if (const auto server = resolveServerSessionId(db(), body.value(u"cashSessionId"_s)))
                    body.insert(u"cashSessionId"_s, *server);
            }
            if (row.kind == kDebitPos) {
                path = endpoints.fiscalNotes.debitPos;
            } else {
                if (row.noteId.isEmpty())
                    throw LocalRefusal(u"La nota no indica su número en el servidor: no se puede registrar."_s);
                path = endpoints.fiscalNotes.markEmitted(row.noteId);
            }
        }
        co_await postKeyed(path, body, row.clientUuid);
    }

    // ---- 6. Shift operations, sales and returns ------------------------------------------------------

    bool waits(const TillQueueEntry& entry, const QSet<QString>& customers)
    {
        // The payload is what goes up, so its ids are looked at first and the ticket's own fields
        // serve when the payload has none. With an empty customerId in the payload and C1 on the
        // ticket, C1 is checked.
        if (entry.kind == TillQueueEntry::Kind::Ticket) {
            const auto payload = data::parseJsonObject(entry.ticket.payloadJson).value_or(QJsonObject());
            const auto customer = data::jsonString(payload, u"customerId"_s);
            if (customers.contains(customer.isEmpty() ? entry.ticket.customerId : customer))
                return true;
            const auto session = data::jsonString(payload, u"cashSessionId"_s);
            return openingStillQueued(session.isEmpty() ? entry.ticket.cashSessionId : session);
        }
        const auto& op = entry.cashOp;
        // An opening must never wait: the check below would find it still queued and hold it back
        // because of itself, and everything done in that shift with it.
        if (op.opType == u"open"_s)
            return false;
        if (customers.contains(payloadText(op.payloadJson, u"customerId"_s)))
            return true;
        return openingStillQueued(sessionOfCashOp(op));
    }

    // Shift operations and tickets go up in one merged order. This loop writes no marks and sends
    // no reports of its own; it counts, updates connectivity and decides whether to go on.
    QCoro::Task<bool> tillQueue()
    {
        const auto entries = mergeTillQueue(data::listPendingCashOps(db()), data::listPendingTickets(db()));
        const auto customers = customersAwaitingCreation();
        for (const auto& entry : entries) {
            // Asked again for each entry, just before its turn, because the opening is looked up
            // in the database: an opening accepted earlier in this loop frees the sales behind it.
            // If that opening is refused and stays queued, its sales are skipped without being
            // counted.
            if (waits(entry, customers))
                continue;
            std::exception_ptr failure;
            try {
                if (entry.kind == TillQueueEntry::Kind::CashOp)
                    co_await uploadPendingCashOp(context, entry.cashOp);
                else
                    co_await uploadPendingTicket(context, entry.ticket);
                accepted();
                connectivity().setServerResponsive(ConnectivitySource::cola);
                continue;
            } catch (...) {
                failure = std::current_exception();
            }
            counts.failed += 1;
            if (endsRound(failure))
                co_return false;
            refused(failure);
        }
        co_return true;
    }

    // ---- 8. Customer record edits ----------------------------------------------------------------------

    QCoro::Task<bool> customerEdits()
    {
        const auto waiting = customersAwaitingCreation();
        for (const auto& row : data::listPendingCustomerUpdates(db())) {
            // Here the row's id is the customer's own. Editing a customer that has not been
            // created yet would address an id the server does not know.
            if (waiting.contains(row.id))
                continue;
            Simple step;
            step.post = [this, row]() -> QCoro::Task<> { return putCustomer(row); };
            step.onSuccess = [this, row] { data::markCustomerUpdateSynced(db(), row.id); };
            step.onRefusal = [this, row](const QString& text) {
                data::markCustomerUpdateFailed(db(), context.clock, row.id, text);
            };
            step.report = firstRejection(u"una ficha clínica"_s, row.lastError, { { u"id"_s, row.id } });
            if (!co_await one(step))
                co_return false;
        }
        co_return true;
    }

    // Sent without an idempotency key: a PUT to the customer's own address can be repeated with
    // the same result.
    QCoro::Task<> putCustomer(data::PendingUploadRow row)
    {
        const QJsonValue value = storedPayload(row.payloadJson, u"La ficha del cliente"_s);
        const QString path = endpoints.customers.byId(row.id);
        co_await client().put(path, value);
    }

    // ---- The round -------------------------------------------------------------------------------------

    QCoro::Task<RoundResult> run(std::optional<QString> branchId)
    {
        // The order is part of the contract: customers before the records naming them, and shift
        // openings, inside the till queue, before the notes that depend on them. Moving a step
        // earlier would leave its records waiting for another round.
        if (!co_await newCustomers())
            co_return RoundResult(counts);
        if (!co_await fiscalZ())
            co_return RoundResult(counts);
        if (!co_await prescriptions())
            co_return RoundResult(counts);
        if (!co_await quotes())
            co_return RoundResult(counts);
        if (!co_await noteRegistrations(true))
            co_return RoundResult(counts);
        if (!co_await tillQueue())
            co_return RoundResult(counts);
        // Gives counts instead of a go-on flag, so refused journals add to failed but do not keep
        // the customer edits and notes from being sent.
        const auto journals = co_await subirLoPendienteDeLaCaja(context);
        counts.synced += journals.subidas;
        counts.failed += journals.rechazadas;
        if (!co_await customerEdits())
            co_return RoundResult(counts);
        if (!co_await noteRegistrations(false))
            co_return RoundResult(counts);
        // Without a branch there is no stock to ask for, and the round ends after its uploads.
        if (branchId) {
            try {
                co_await owner->refreshStockIfDue(*branchId);
            } catch (...) {
                // The stock refresh never fails the round.
            }
        }
        // Reached only when no queue ended the round, so even a round with nothing to send, or
        // with single refusals, clears the slow-server state for this source.
        connectivity().setServerResponsive(ConnectivitySource::cola);
        co_return RoundResult(counts);
    }
};

UploadRound::UploadRound(const SyncContext& context)
    : m_context(context)
{ }

// The branch is copied into the start function because the caller's reference may be gone when it
// is used. A call that joins a running round gets that round's result, and its own branch has no
// effect. The object must outlive the task, as the start function captures this.
QCoro::Task<RoundResult> UploadRound::syncPendingTickets(const std::optional<QString>& branchId)
{
    const auto branch = branchId;
    SingleFlight<RoundResult>::Start start = [this, branch]() { return round(branch); };
    return m_flight.run(start);
}

// Bypasses the single-flight guard: it starts a round even while another is under way, and
// isRunning() does not report it.
QCoro::Task<RoundResult> UploadRound::runUploadRound(const std::optional<QString>& branchId)
{
    const auto branch = branchId;
    return round(branch);
}

// Takes the branch by value so that the coroutine frame owns it for as long as the round runs.
QCoro::Task<RoundResult> UploadRound::round(std::optional<QString> branchId)
{
    Round round { this, m_context, {} };
    co_return co_await round.run(branchId);
}

// A plain function that copies the id and hands it by value to the coroutine, so callers may pass
// a temporary without keeping it alive.
QCoro::Task<> UploadRound::refreshStockIfDue(const QString& branchId)
{
    const QString branch = branchId;
    return refreshStock(branch);
}

QCoro::Task<> UploadRound::refreshStock(QString branchId)
{
    if (!m_context.refreshStock)
        co_return;
    // Taken before the pull and stored only if it succeeds. A pull started at 10:00:00 that takes
    // 40 s allows the next one at 10:05:00, not 10:05:40; a failed pull leaves the old time in
    // place, so the next round tries again.
    const auto started = m_context.clock.now();
    if (m_lastStockRefresh && m_lastStockRefresh->msecsTo(started) < kStockEveryMs)
        co_return;
    std::exception_ptr failure;
    try {
        co_await m_context.refreshStock(branchId);
        m_lastStockRefresh = started;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A network error is expected on a till that works offline and passes silently; other failures
    // are logged. Neither is rethrown.
    if (!isNetworkError(failure)) {
        qCWarning(lcUploadRound).noquote()
            << "[sync] refresh stock falló (no-red):" << errorMessage(failure, u"sin detalle"_s);
    }
}

// Empty texts are left out, while numbers are always present, with 0 for a value that is missing
// or not readable as a number. The body is sent under the quote's id as key, so the same quote
// must keep giving the same body; a change to the fields here also affects quotes already queued.
QJsonObject quoteUploadBody(const data::LocalQuote& quote)
{
    const auto& payload = quote.payload;
    QJsonObject body;
    const auto putText = [&body](const QString& key, const QString& text) {
        if (!text.isEmpty())
            body.insert(key, text);
    };
    const auto fromPayload = [&](const QString& key) { putText(key, data::jsonString(payload, key)); };
    putText(u"branchId"_s, quote.branchId);
    fromPayload(u"cashierUserId"_s);
    putText(u"customerId"_s, quote.customerId);
    fromPayload(u"discountAuthorizedByUserId"_s);
    fromPayload(u"discountReason"_s);
    body.insert(u"exchangeRateUsdBs"_s, data::jsonNumber(payload.value(u"exchangeRateUsdBs"_s)).value_or(0));
    QJsonArray lines;
    // The presence of the key decides, not its content: items wins over lines even when it is
    // empty. Whichever is read goes up as lines, and a value that is not an array gives no lines.
    const auto items = payload.contains(u"items"_s) ? payload.value(u"items"_s) : payload.value(u"lines"_s);
    for (const auto& value : items.toArray()) {
        const auto item = value.toObject();
        QJsonObject line;
        // Same rule as for the header: a line without a sku has no sku key, but a line without
        // discountPercent goes up with 0.
        const auto text = [&](const QString& key) {
            const auto v = data::jsonString(item, key);
            if (!v.isEmpty())
                line.insert(key, v);
        };
        const auto number
            = [&](const QString& key) { line.insert(key, data::jsonNumber(item.value(key)).value_or(0)); };
        text(u"description"_s);
        number(u"discountPercent"_s);
        text(u"productId"_s);
        number(u"quantity"_s);
        text(u"sku"_s);
        number(u"unitPriceUsd"_s);
        number(u"vatRate"_s);
        lines.append(line);
    }
    body.insert(u"lines"_s, lines);
    fromPayload(u"notes"_s);
    putText(u"provisionalNumber"_s, quote.provisionalNumber);
    putText(u"recipientDoc"_s, quote.recipientDoc);
    putText(u"recipientName"_s, quote.recipientName);
    fromPayload(u"recipientNotes"_s);
    putText(u"validUntil"_s, quote.validUntil);
    return body;
}

} // namespace talmir::sync
