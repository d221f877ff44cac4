/*
 * Sends the till's local journals to the server: banknotes in one request type, and in another a
 * mixed report of card charges, batch closings, PIN authorizations, unconfirmed invoices, parked
 * sales and a queue summary. Both uploads have the same shape: fetch reads a page and remembers
 * its content, send posts a batch and marks it, refuse settles one item the server turned down.
 * Since the till keeps working during a request, journal content is compared again before a
 * refusal is noted. An error that ends an upload is noted here, and the counts reached so far are
 * returned. uploadBoth runs banknotes first, then the report, one round per database.
 */
#include "sync/till_journal_upload.h"

#include <QHash>

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/parked_sales_repository.h"
#include "data/till_values.h"
#include "sync/connectivity.h"
#include "sync/error_log.h"
#include "sync/journal_content.h"
#include "sync/sqlite_time.h"
#include "sync/ticket_upload.h"
#include "sync/upload_failure.h"

#include <QHash>
#include <QLocale>
#include <QLoggingCategory>

#include <cmath>
#include <map>

Q_LOGGING_CATEGORY(lcTillJournals, "talmir.sync.journals")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

constexpr int kBatch = 100; // rows per request in the pass of new rows; one at a time when retrying
constexpr int kMessageLimit = 2'000;

// Only a null QString becomes JSON null; an empty but non-null one goes up as "".
QJsonValue textOrNull(const QString& text)
{
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue numberOrNull(const std::optional<double>& number)
{
    return number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null);
}

QJsonValue integerOrNull(const std::optional<qint64>& number)
{
    return number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null);
}

// Unlike textOrNull, an empty message also becomes null; a long one is cut to kMessageLimit.
QJsonValue messageOrNull(const QString& message)
{
    return message.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(data::cutText(message, kMessageLimit));
}

// Leaves the key out when the text is empty, where textOrNull would send the key with null.
void putText(QJsonObject& object, const QString& key, const QString& text)
{
    if (!text.isEmpty())
        object.insert(key, text);
}

// The fewest digits that read back as the same number: 20.0 gives "20" and 0.5 gives "0.5".
QString shortest(double number)
{
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// An error that ended an upload: the connectivity state learns from the server's failures; a failure
// of the till itself says nothing about the connection and is only logged.
void noteEndingError(SyncContext& context, const std::exception_ptr& error, const char* what)
{
    if (serverAnswered(error) || isNetworkError(error) || isServerTardando(error)) {
        context.connectivity.noteConnectivityFromError(error, ConnectivitySource::cola);
        return;
    }
    qCWarning(lcTillJournals).noquote() << "[sync]" << what << "falló:" << errorMessage(error, u"sin detalle"_s);
}

// Path and body are taken by value so that they live in the coroutine while the request is under
// way. The answer's data is not read: returning without an exception is what counts as accepted.
QCoro::Task<> postTo(SyncContext* context, QString path, QJsonObject body)
{
    const QJsonValue value = body;
    co_await context->client.post(path, value);
}

// ---- Banknotes -------------------------------------------------------------------------------------

struct BillItem
{
    // The row stays beside its JSON because refuse needs its currency, denomination and earlier
    // refusal text.
    data::CashBillRow row;
    QJsonObject json;
};

// The state of one banknote upload, shared by the callbacks of uploadBills. Those hold it by
// reference, so it must live until the paging has ended.
struct BillUpload
{
    SyncContext* context;
    JournalContent read; // content of every row of the pages, as read
    // Raised as each answer arrives, so it still tells what went up when an exception ends the
    // paging.
    UploadCounts live;

    QList<BillItem> fetch(bool retry)
    {
        auto& db = context->db;
        const auto rows = data::billetesSinSubir(db, context->clock, retry ? kRetryPassPage : kFirstPassPage, retry);
        QStringList ids;
        for (const auto& row : rows)
            ids.append(row.id);
        // Read right after the rows, with nothing awaited in between, so that the remembered
        // content and the JSON built below describe the same state.
        read.insert(readJournalContent(db, data::TillJournal::CashBills, ids));
        // One look-up per distinct session of the page.
        QHash<QString, QString> sessions;
        QList<BillItem> items;
        for (const auto& row : rows) {
            // A session the till's map does not know keeps its own id. A bill without a session
            // finds nothing in the hash and gets an empty text, which billItem leaves out.
            if (!row.cashSessionId.isEmpty() && !sessions.contains(row.cashSessionId))
                sessions.insert(row.cashSessionId, resolveServerSessionId(db, row.cashSessionId).value_or(QString()));
            items.append({ row, billItem(row, sessions.value(row.cashSessionId), context->clock) });
        }
        return items;
    }

    QCoro::Task<> send(const QList<BillItem>& batch)
    {
        QJsonArray bills;
        QStringList ids;
        for (const auto& item : batch) {
            bills.append(item.json);
            ids.append(item.row.id);
        }
        const QJsonObject body { { u"bills"_s, bills } };
        co_await postTo(context, endpoints.terminals.cashBills, body);
        auto& db = context->db;
        // The content is read again after the answer and compared with what fetch remembered. A
        // bill edited while the request was travelling is not marked, so its new content is still
        // due.
        const auto sent = unchangedIds(subset(ids), readJournalContent(db, data::TillJournal::CashBills, ids));
        data::marcarBilletesSubidos(db, context->clock, sent);
        // Counts the whole batch, including bills left unmarked because they changed: the server
        // did accept what was sent.
        live.subidas += static_cast<int>(batch.size());
    }

    // The refusal counts in any case, but it is written on the row only if the row still holds the
    // content that was refused.
    QCoro::Task<> refuse(const BillItem& item, const QString& text)
    {
        live.rechazadas += 1;
        const QStringList ids { item.row.id };
        if (unchangedIds(subset(ids), readJournalContent(context->db, data::TillJournal::CashBills, ids)).isEmpty())
            co_return; // changed meanwhile: its new content goes in the next pass
        // The label names the note for the report: currency "USD" and denomination 20 give "el
        // billete USD 20".
        co_await anotarRechazoYAvisar(*context, data::TillJournal::CashBills, item.row.id, item.row.syncError, text,
            u"el billete "_s + item.row.currency + u' ' + shortest(item.row.denomination));
    }

    // Narrows the remembered content to the given ids, so that the comparison covers just the rows
    // of this batch and not every page read so far.
    JournalContent subset(const QStringList& ids) const
    {
        JournalContent part;
        for (const auto& id : ids)
            part.insert(id, read.value(id));
        return part;
    }
};

QCoro::Task<UploadCounts> uploadBills(SyncContext* context)
{
    // Lives in this coroutine's frame; the lambdas below refer to it and are done with it before
    // the function returns.
    BillUpload upload { context, {}, {} };
    std::exception_ptr failure;
    try {
        UploadCounts totals;
        co_await uploadInPages<BillItem>([&upload](bool retry) { return upload.fetch(retry); },
            [&upload](const QList<BillItem>& page, bool retry) {
                BisectingOptions<BillItem> options;
                options.enviar = [&upload](const QList<BillItem>& batch) { return upload.send(batch); };
                options.alRechazar
                    = [&upload](const BillItem& item, const QString& text) { return upload.refuse(item, text); };
                options.tamano = retry ? 1 : kBatch;
                return uploadBisecting<BillItem>(page, options);
            },
            totals);
    } catch (...) {
        // The error stops the paging but does not reach the caller: it is noted below, and the
        // bills accepted before it are still returned.
        failure = std::current_exception();
    }
    // Online is declared only after at least one accepted row. With nothing to send no request was
    // made, so nothing was learnt about the connection.
    if (failure)
        noteEndingError(*context, failure, "subida de billetes");
    else if (upload.live.subidas > 0)
        context->connectivity.setConnectivityOnline();
    co_return UploadCounts(upload.live);
}

// ---- The "control de caja" report -------------------------------------------------------------------

struct ReportItem
{
    // Decides under which key of the report send puts the item, and how refuse settles it.
    enum class Kind {
        Charge,
        Batch,
        Authorization,
        Emission,
        Parked,
        Summary,
    };
    Kind kind = Kind::Charge;
    QString id {}; // row id (empty for the snapshot and the summary)
    QString previousError {}; // the row's refusal before this upload
    QJsonValue json {};
    QString markText {}; // the snapshot's or summary's text
    // charge is filled only for a Charge and emission only for an Emission: their mark calls take
    // the whole row as it was read, not just an id.
    data::TerminalChargeRow charge {};
    data::EmissionRow emission {};

    static ReportItem of(Kind kind, const QString& id, const QString& previousError, const QJsonValue& json,
        const QString& markText = {})
    {
        ReportItem item;
        item.kind = kind;
        item.id = id;
        item.previousError = previousError;
        item.json = json;
        item.markText = markText;
        return item;
    }
};

// None for an emission, the parked snapshot and the summary, whose content is not compared;
// unchanged relies on this.
std::optional<data::TillJournal> journalOf(ReportItem::Kind kind)
{
    switch (kind) {
    case ReportItem::Kind::Charge:
        return data::TillJournal::TerminalCharges;
    case ReportItem::Kind::Batch:
        return data::TillJournal::TerminalBatches;
    case ReportItem::Kind::Authorization:
        return data::TillJournal::LocalAuthorizations;
    default:
        return std::nullopt;
    }
}

// The default stands for an authorization: refuse has already dealt with emissions, the snapshot
// and the summary before it asks for a label.
QString labelOf(ReportItem::Kind kind)
{
    switch (kind) {
    case ReportItem::Kind::Charge:
        return u"un cobro con tarjeta"_s;
    case ReportItem::Kind::Batch:
        return u"un cierre de lote"_s;
    default:
        return u"una autorización con PIN"_s;
    }
}

// An empty json means there is nothing to send. text is the same JSON as a string, stored as the
// mark once the server has answered.
struct DueText
{
    std::optional<QJsonValue> json;
    QString text;
};

// Due when there is a text and it differs from the mark (a mark that cannot be read counts as different).
bool differsFromMark(db::Database& db, const QString& key, const QString& text)
{
    try {
        return data::leerMarca(db, key) != text;
    } catch (...) {
        return true;
    }
}

// The state of one report upload, used like BillUpload. parked and summary are filled by
// uploadReport before the paging starts; read keeps a separate content map per journal, since each
// one is a different table.
struct ReportUpload
{
    SyncContext* context;
    DueText parked;
    DueText summary;
    // fetch runs once per page; without this flag the snapshot and the summary would be offered
    // again with every page.
    bool extrasTaken = false;
    std::map<data::TillJournal, JournalContent> read;
    UploadCounts live;

    // Turns the rows of one journal into items and remembers their content at once, before
    // anything is awaited. The later comparisons depend on every journal row passing through here.
    template <typename Rows, typename Make>
    void take(QList<ReportItem>& items, data::TillJournal journal, const Rows& rows, Make make)
    {
        QStringList ids;
        for (const auto& row : rows) {
            ids.append(row.id);
            items.append(make(row));
        }
        read[journal].insert(readJournalContent(context->db, journal, ids));
    }

    QList<ReportItem> fetch(bool retry)
    {
        auto& db = context->db;
        const auto& clock = context->clock;
        // The limit goes to each query separately, so one page can hold several times that number
        // of items.
        const int limit = retry ? kRetryPassPage : kFirstPassPage;
        QList<ReportItem> items;
        take(items, data::TillJournal::TerminalCharges, data::cobrosPorSubir(db, clock, limit, retry),
            [&](const data::TerminalChargeRow& row) {
                auto item = ReportItem::of(ReportItem::Kind::Charge, row.id, row.syncError, chargeItem(row, clock));
                item.charge = row;
                return item;
            });
        take(items, data::TillJournal::TerminalBatches, data::lotesPorSubir(db, clock, limit, retry),
            [&](const data::TerminalBatchRow& row) {
                return ReportItem::of(ReportItem::Kind::Batch, row.id, row.syncError, batchItem(row, clock));
            });
        take(items, data::TillJournal::LocalAuthorizations, data::autorizacionesPorSubir(db, clock, limit, retry),
            [&](const data::AuthorizationRow& row) {
                return ReportItem::of(
                    ReportItem::Kind::Authorization, row.id, row.syncError, authorizationItem(row, clock));
            });
        // The retry pass covers only the three journals that keep a refusal on the row. Emissions,
        // the snapshot and the summary are settled by refuse on their first refusal.
        if (retry)
            return items;
        for (const auto& row : data::emisionesParaLaOficina(db, clock, kFirstPassPage)) {
            auto item = ReportItem::of(ReportItem::Kind::Emission, row.clientUuid, {}, emissionItem(row, clock));
            item.emission = row;
            items.append(item);
        }
        if (!extrasTaken) {
            extrasTaken = true;
            if (parked.json)
                items.append(ReportItem::of(ReportItem::Kind::Parked, {}, {}, *parked.json, parked.text));
            if (summary.json)
                items.append(ReportItem::of(ReportItem::Kind::Summary, {}, {}, *summary.json, summary.text));
        }
        return items;
    }

    // Tells whether the row still holds what fetch read. Kinds without a journal count as
    // unchanged.
    bool unchanged(const ReportItem& item)
    {
        const auto journal = journalOf(item.kind);
        if (!journal)
            return true;
        const QStringList ids { item.id };
        const auto& before = read[*journal];
        JournalContent part { { item.id, before.value(item.id) } };
        return !unchangedIds(part, readJournalContent(context->db, *journal, ids)).isEmpty();
    }

    // The same comparison for a whole batch of one journal; gives back the ids that may be marked.
    QStringList unchangedOf(data::TillJournal journal, const QStringList& ids)
    {
        JournalContent part;
        for (const auto& id : ids)
            part.insert(id, read[journal].value(id));
        return unchangedIds(part, readJournalContent(context->db, journal, ids));
    }

    // Sorts a mixed batch into the arrays of a single request and marks everything after the
    // answer. If the post throws, no mark is written and the items stay due.
    QCoro::Task<> send(const QList<ReportItem>& batch)
    {
        QJsonArray cobros, lotes, autorizaciones, emisiones;
        QList<data::TerminalChargeRow> charges;
        QStringList batchIds, authorizationIds;
        QList<data::EmissionRow> emissions;
        // These point into batch and are read again after the request, so the caller's list must
        // stay alive until then.
        const ReportItem* parkedItem = nullptr;
        const ReportItem* summaryItem = nullptr;
        QJsonObject body;
        for (const auto& item : batch) {
            switch (item.kind) {
            case ReportItem::Kind::Charge:
                cobros.append(item.json);
                charges.append(item.charge);
                break;
            case ReportItem::Kind::Batch:
                lotes.append(item.json);
                batchIds.append(item.id);
                break;
            case ReportItem::Kind::Authorization:
                autorizaciones.append(item.json);
                authorizationIds.append(item.id);
                break;
            case ReportItem::Kind::Emission:
                emisiones.append(item.json);
                emissions.append(item.emission);
                break;
            case ReportItem::Kind::Parked:
                body.insert(u"parqueadas"_s, item.json);
                parkedItem = &item;
                break;
            case ReportItem::Kind::Summary:
                body.insert(u"cola"_s, item.json);
                summaryItem = &item;
                break;
            }
        }
        // These three arrays are sent even when empty; "emisiones", "parqueadas" and "cola" appear
        // only when the batch holds such an item.
        body.insert(u"autorizaciones"_s, autorizaciones);
        body.insert(u"cobros"_s, cobros);
        body.insert(u"lotes"_s, lotes);
        if (!emisiones.isEmpty())
            body.insert(u"emisiones"_s, emisiones);

        co_await postTo(context, endpoints.terminals.controlDeCaja, body);

        auto& db = context->db;
        const auto& clock = context->clock;
        // Charges are marked with the rows as read, and emissions likewise further down; batches
        // and authorizations go by the ids whose content did not change during the request.
        data::marcarCobrosSubidos(db, charges);
        data::marcarLotesSubidos(db, clock, unchangedOf(data::TillJournal::TerminalBatches, batchIds));
        data::marcarAutorizacionesSubidas(
            db, clock, unchangedOf(data::TillJournal::LocalAuthorizations, authorizationIds));
        // The mark is the text that was sent, not a fresh one. A sale parked during the request
        // therefore makes the next snapshot differ, and it goes up.
        if (parkedItem)
            data::guardarMarca(db, clock, MARCA_PARQUEADAS, parkedItem->markText);
        if (summaryItem)
            data::guardarMarca(db, clock, MARCA_COLA, summaryItem->markText);
        data::marcarEmisionesSubidas(db, emissions);
        // The snapshot and the summary count too: three charges sent with both of them add 5.
        live.subidas += static_cast<int>(batch.size());
    }

    // Settles one refused item by kind. The summary, the emissions and the snapshot end inside the
    // switch; journal rows go on below it, where the refusal is kept on the row.
    QCoro::Task<> refuse(const ReportItem& item, const QString& text)
    {
        live.rechazadas += 1;
        auto& db = context->db;
        const auto& clock = context->clock;
        switch (item.kind) {
        case ReportItem::Kind::Summary:
            // Not sent again until it changes; nothing to report.
            data::guardarMarca(db, clock, MARCA_COLA, item.markText);
            co_return;
        // Reported first, then marked just as an accepted one would be, so that the same refusal
        // does not come back with each upload.
        case ReportItem::Kind::Emission: {
            ErrorLogEntry entry;
            entry.source = u"sync"_s;
            entry.message = u"El servidor no aceptó una factura sin confirmar: "_s + text;
            entry.context = QJsonObject { { u"clientUuid"_s, item.id } };
            co_await reportError(context->client, entry);
            data::marcarEmisionesSubidas(db, { item.emission });
            co_return;
        }
        // Storing the refused text as the mark holds back that exact snapshot; once the parked
        // sales change, the text differs and is sent again.
        case ReportItem::Kind::Parked: {
            ErrorLogEntry entry;
            entry.source = u"sync"_s;
            entry.message = u"El servidor no aceptó la foto de las parqueadas: "_s + text;
            co_await reportError(context->client, entry);
            data::guardarMarca(db, clock, MARCA_PARQUEADAS, item.markText);
            co_return;
        }
        default:
            break;
        }
        if (!unchanged(item))
            co_return; // changed meanwhile: its new content goes in the next pass
        // Reading the journal without a check holds because the kinds that have none returned
        // above. A new kind without a journal needs its own case in the switch.
        co_await anotarRechazoYAvisar(
            *context, *journalOf(item.kind), item.id, item.previousError, text, labelOf(item.kind));
    }
};

QCoro::Task<UploadCounts> uploadReport(SyncContext* context)
{
    ReportUpload upload { context, {}, {}, false, {}, {} };
    try {
        // The snapshot and the summary are worked out once, before the paging, each in its own
        // try: failing to build one does not hold back the other or the journals.
        if (const auto snapshot = parkedSalesSnapshot(*context)) {
            const auto text = data::jsonText(*snapshot);
            // An empty list also counts: when the last parked sale is gone the text becomes "[]",
            // differs from the mark, and the server learns of it.
            if (differsFromMark(context->db, MARCA_PARQUEADAS, text))
                upload.parked = { QJsonValue(*snapshot), text };
        }
    } catch (...) {
        // No snapshot this time.
    }
    try {
        const auto summary = queueSummaryItem(data::resumenDeLaCola(context->db), context->clock);
        const auto text = data::jsonText(summary);
        if (differsFromMark(context->db, MARCA_COLA, text))
            upload.summary = { QJsonValue(summary), text };
    } catch (...) {
        // No summary this time.
    }

    std::exception_ptr failure;
    try {
        UploadCounts totals;
        co_await uploadInPages<ReportItem>([&upload](bool retry) { return upload.fetch(retry); },
            [&upload](const QList<ReportItem>& page, bool retry) {
                BisectingOptions<ReportItem> options;
                options.enviar = [&upload](const QList<ReportItem>& batch) { return upload.send(batch); };
                options.alRechazar
                    = [&upload](const ReportItem& item, const QString& text) { return upload.refuse(item, text); };
                // The size is one when retrying, so a row refused before does not share a request
                // with others.
                options.tamano = retry ? 1 : kBatch;
                return uploadBisecting<ReportItem>(page, options);
            },
            totals);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        noteEndingError(*context, failure, "subida del control de caja");
    else if (upload.live.subidas > 0)
        context->connectivity.setConnectivityOnline();
    co_return UploadCounts(upload.live);
}

// One round of the journals per database at a time: every registration starts one, and two rounds
// reading the same unsent rows would post them twice. A call made while a round runs asks it for one more
// pass and returns at once.
struct JournalRound
{
    bool again = false;
};

// An entry exists only while a round runs for that database. There is no lock, so the calls must
// come from one thread.
QHash<const db::Database*, JournalRound>& journalRounds()
{
    static QHash<const db::Database*, JournalRound> rounds;
    return rounds;
}

QCoro::Task<UploadCounts> uploadBoth(SyncContext* context)
{
    const db::Database* key = &context->db;
    auto& rounds = journalRounds();
    // The second caller gets zero counts; whatever it registered is counted by the round already
    // running.
    if (const auto running = rounds.find(key); running != rounds.end()) {
        running->again = true;
        co_return UploadCounts {};
    }
    rounds.insert(key, {});
    UploadCounts counts;
    try {
        // Bounded: a till that keeps registering is caught by the next call.
        for (int pass = 0; pass < 3; ++pass) {
            // Cleared before the journals are read, so that a call arriving during this pass is
            // not lost. The entry is looked up by key each time because another database may
            // insert into the hash during an await, which would invalidate a kept reference.
            rounds[key].again = false;
            counts += co_await uploadBills(context);
            counts += co_await uploadReport(context);
            // A call during the first pass leads to a second one, and a call during that to a
            // third, which is the last.
            if (!rounds[key].again)
                break;
        }
    } catch (...) {
        // The entry must go on this path as well: if it stayed, each later call for this database
        // would take the round as still running and return at once.
        rounds.remove(key);
        throw;
    }
    rounds.remove(key);
    co_return UploadCounts(counts);
}

QCoro::Task<> setAside(
    SyncContext* context, data::TillJournal journal, QString id, QString previousError, QString text, QString label)
{
    // The refusal is noted on the row before anything is awaited, so it is kept even if the report
    // does not get through.
    data::anotarRechazo(context->db, context->clock, journal, id, text);
    // Only the first refusal is reported. A retried row that already had a text gets the new one,
    // without another report.
    if (!previousError.isEmpty())
        co_return;
    ErrorLogEntry entry;
    entry.source = u"sync"_s;
    entry.message = u"El servidor no aceptó "_s + label + u": "_s + text;
    entry.context = QJsonObject { { u"id"_s, id }, { u"tabla"_s, data::tillJournalTable(journal) } };
    co_await reportError(context->client, entry);
}

// Reduces the payments of a parked cart to the fields of the snapshot. A cart without a "payments"
// array gives an empty list.
QJsonArray paymentsOf(const QJsonObject& cart)
{
    QJsonArray pagos;
    for (const auto& value : cart.value(u"payments"_s).toArray()) {
        const auto payment = value.toObject();
        const auto method = data::jsonString(payment, u"method"_s);
        const auto label = payment.value(u"methodLabel"_s);
        // The entered amount wins and the terminal's is the fallback: enteredBs null with
        // terminalChargeBs 350 gives 350, and with neither the result is null.
        QJsonValue montoBs = payment.value(u"enteredBs"_s);
        if (montoBs.isNull() || montoBs.isUndefined())
            montoBs = payment.value(u"terminalChargeBs"_s);
        if (montoBs.isUndefined())
            montoBs = QJsonValue::Null;
        const auto reference = payment.value(u"referenceNumber"_s);
        const auto chargeId = payment.value(u"terminalChargeId"_s);
        // Missing values are turned into null because an undefined one would drop its key. An
        // amount that is not a number goes up as 0, and a missing method as "OTRO".
        pagos.append(QJsonObject {
            { u"metodo"_s, method.isNull() ? u"OTRO"_s : method },
            { u"etiqueta"_s, label.isUndefined() ? QJsonValue(QJsonValue::Null) : label },
            { u"montoUsd"_s, data::jsonNumber(payment.value(u"amountUSD"_s)).value_or(0) },
            { u"montoBs"_s, montoBs },
            { u"referencia"_s, reference.isUndefined() ? QJsonValue(QJsonValue::Null) : reference },
            { u"cobroId"_s, chargeId.isUndefined() ? QJsonValue(QJsonValue::Null) : chargeId },
        });
    }
    return pagos;
}

} // namespace

QCoro::Task<UploadCounts> subirBilletesPendientes(SyncContext& context)
{
    return uploadBills(&context);
}

QCoro::Task<UploadCounts> subirLoDeLaCaja(SyncContext& context)
{
    return uploadReport(&context);
}

// Goes through the guard of one round per database; the two functions above do not. The context is
// passed on as a pointer and must outlive the task.
QCoro::Task<UploadCounts> subirLoPendienteDeLaCaja(SyncContext& context)
{
    return uploadBoth(&context);
}

QCoro::Task<> anotarRechazoYAvisar(SyncContext& context, data::TillJournal journal, const QString& id,
    const QString& previousError, const QString& text, const QString& label)
{
    // The texts may be temporaries of the caller, such as a label put together in the call, so the
    // coroutine is given its own copies.
    QString ownId = id, ownPrevious = previousError, ownText = text, ownLabel = label;
    return setAside(&context, journal, ownId, ownPrevious, ownText, ownLabel);
}

// None when no terminal is paired, which is not the same as an empty list: none sends nothing, an
// empty list tells the server that no sale is parked.
std::optional<QJsonArray> parkedSalesSnapshot(SyncContext& context)
{
    // The callback itself may be unset, so it is tested before it is called.
    const auto terminal = context.pairedTerminalId ? context.pairedTerminalId() : std::nullopt;
    if (!terminal || terminal->isEmpty())
        return std::nullopt;
    QJsonArray list;
    for (const auto& ticket : data::listSuspendedTickets(context.db, *terminal)) {
        // QJsonObject keeps its keys sorted, so the same sales in the same order give the same
        // text to compare with the mark. JSON has no NaN or infinity; such a count or total goes
        // as 0.
        list.append(QJsonObject {
            { u"cashierName"_s, textOrNull(ticket.cashierName) },
            { u"createdAt"_s, sqliteUtcToIso(ticket.createdAt, context.clock) },
            { u"customerDoc"_s, textOrNull(ticket.customerDoc) },
            { u"customerName"_s, textOrNull(ticket.customerName) },
            { u"docRef"_s, textOrNull(ticket.docRef) },
            { u"id"_s, ticket.id },
            { u"itemCount"_s, std::isfinite(ticket.itemCount) ? ticket.itemCount : 0.0 },
            { u"pagos"_s, paymentsOf(ticket.payload) },
            { u"totalUsd"_s, std::isfinite(ticket.totalUsd) ? ticket.totalUsd : 0.0 },
            { u"updatedAt"_s, sqliteUtcToIso(ticket.updatedAt, context.clock) },
        });
    }
    return list;
}

// Empty texts are left out; denomination and occurredAt are always there. The session is the id
// resolved by the caller, not the one stored in the row.
QJsonObject billItem(const data::CashBillRow& bill, const QString& sessionServerId, const Clock& clock)
{
    QJsonObject item;
    putText(item, u"cashSessionId"_s, sessionServerId);
    putText(item, u"clientUuid"_s, bill.clientUuid);
    putText(item, u"currency"_s, bill.currency);
    putText(item, u"customerDoc"_s, bill.customerDoc);
    putText(item, u"customerName"_s, bill.customerName);
    item.insert(u"denomination"_s, bill.denomination);
    putText(item, u"direction"_s, bill.direction);
    putText(item, u"chosenBy"_s, bill.chosenBy);
    putText(item, u"destination"_s, bill.destination);
    putText(item, u"fromBillId"_s, bill.fromBillId);
    putText(item, u"id"_s, bill.id);
    putText(item, u"notes"_s, bill.notes);
    item.insert(u"occurredAt"_s, sqliteUtcToIso(bill.createdAt, clock));
    putText(item, u"provisionalNumber"_s, bill.provisionalNumber);
    putText(item, u"reason"_s, bill.reason);
    putText(item, u"serial"_s, bill.serial);
    return item;
}

// Here each key is always present and missing text goes as null, unlike billItem. An amount that
// is not finite is sent as 0.
QJsonObject chargeItem(const data::TerminalChargeRow& c, const Clock& clock)
{
    return QJsonObject {
        { u"acquirerBank"_s, textOrNull(c.acquirerBank) },
        { u"amountBs"_s, std::isfinite(c.amountBs) ? c.amountBs : 0.0 },
        { u"authCode"_s, textOrNull(c.authCode) },
        { u"awaitingReturn"_s, c.awaitingReturn },
        { u"batch"_s, textOrNull(c.batch) },
        { u"cardBank"_s, textOrNull(c.cardBank) },
        { u"cardBrand"_s, textOrNull(c.cardBrand) },
        { u"cardLast4"_s, textOrNull(c.cardLast4) },
        { u"cardType"_s, textOrNull(c.cardType) },
        { u"clientUuid"_s, textOrNull(c.clientUuid) },
        { u"createdAt"_s, sqliteUtcToIso(c.createdAt, clock) },
        { u"id"_s, c.id },
        { u"message"_s, messageOrNull(c.message) },
        { u"methodCode"_s, textOrNull(c.methodCode) },
        { u"outcome"_s, textOrNull(c.outcome) },
        { u"provider"_s, textOrNull(c.provider) },
        { u"provisionalNumber"_s, textOrNull(c.provisionalNumber) },
        { u"rawJson"_s, textOrNull(c.rawJson) },
        { u"receivableRef"_s, textOrNull(c.receivableRef) },
        { u"reference"_s, textOrNull(c.reference) },
        { u"status"_s, textOrNull(c.status) },
        { u"txType"_s, textOrNull(c.txType) },
        { u"updatedAt"_s, sqliteUtcToIso(c.updatedAt, clock) },
        { u"voucher"_s, textOrNull(c.voucher) },
    };
}

// An unknown count or total goes as null, which keeps it apart from a real 0.
QJsonObject batchItem(const data::TerminalBatchRow& b, const Clock& clock)
{
    QJsonObject item {
        { u"acquirer"_s, textOrNull(b.acquirer) },
        { u"batch"_s, textOrNull(b.batch) },
        { u"createdAt"_s, sqliteUtcToIso(b.createdAt, clock) },
        { u"creditBs"_s, numberOrNull(b.creditBs) },
        { u"creditCount"_s, integerOrNull(b.creditCount) },
        { u"debitBs"_s, numberOrNull(b.debitBs) },
        { u"debitCount"_s, integerOrNull(b.debitCount) },
        { u"id"_s, b.id },
        { u"kind"_s, textOrNull(b.kind) },
        { u"message"_s, messageOrNull(b.message) },
        { u"methodCode"_s, textOrNull(b.methodCode) },
        { u"ok"_s, b.ok },
        { u"outcome"_s, textOrNull(b.outcome) },
        { u"provider"_s, textOrNull(b.provider) },
        { u"rawJson"_s, textOrNull(b.rawJson) },
        { u"systemCount"_s, integerOrNull(b.systemCount) },
        { u"systemTotalBs"_s, numberOrNull(b.systemTotalBs) },
        { u"terminal"_s, textOrNull(b.terminal) },
        { u"totalBs"_s, numberOrNull(b.totalBs) },
        { u"verifierCode"_s, textOrNull(b.verifierCode) },
        { u"voucher"_s, textOrNull(b.voucher) },
    };
    // A manual closing carries two more values inside its raw JSON. Raw text that cannot be read
    // counts as an empty object, so the item goes up without them.
    if (b.provider == u"manual"_s) {
        const auto raw = data::parseJsonObject(b.rawJson).value_or(QJsonObject());
        const auto cantidad = raw.value(u"cantidad"_s);
        // Only a whole JSON number passes: 12 is sent, while 12.5 and the text "12" are left out.
        if (cantidad.isDouble() && cantidad.toDouble() == std::floor(cantidad.toDouble()))
            item.insert(u"cantidad"_s, cantidad);
        const auto cajero = raw.value(u"cajeroId"_s);
        if (cajero.isString() && !cajero.toString().isEmpty())
            item.insert(u"cajeroId"_s, cajero);
    }
    return item;
}

// Follows billItem in leaving out empty texts; only ocurrioAt is always present.
QJsonObject authorizationItem(const data::AuthorizationRow& a, const Clock& clock)
{
    QJsonObject item;
    putText(item, u"autorizadoPor"_s, a.authorizedBy);
    putText(item, u"cajeroId"_s, a.cashierId);
    putText(item, u"id"_s, a.id);
    putText(item, u"motivo"_s, a.reason);
    item.insert(u"ocurrioAt"_s, sqliteUtcToIso(a.occurredAt, clock));
    putText(item, u"permiso"_s, a.permission);
    return item;
}

QJsonObject emissionItem(const data::EmissionRow& e, const Clock& clock)
{
    // A sale payload that cannot be read becomes a null "venta", and the rest of the emission is
    // still sent.
    const auto sale = data::parseJsonObject(e.salePayloadJson);
    return QJsonObject {
        { u"actualizadaEn"_s, sqliteUtcToIso(e.updatedAt, clock) },
        { u"clientUuid"_s, e.clientUuid },
        { u"contadorAntes"_s, integerOrNull(e.counterBefore) },
        { u"creadaEn"_s, sqliteUtcToIso(e.createdAt, clock) },
        { u"estado"_s, textOrNull(e.status) },
        { u"metodo"_s, textOrNull(e.methodKey) },
        { u"numero"_s, textOrNull(e.documentNumber) },
        { u"serial"_s, textOrNull(e.machineSerial) },
        { u"tipoDeContador"_s, textOrNull(e.counterKind) },
        { u"venta"_s, sale ? QJsonValue(*sale) : QJsonValue(QJsonValue::Null) },
    };
}

// Holds no time of sending, because its text is compared with the mark: the same counts and the
// same start date give the same text and are not sent twice. Without a start date "desde" is null.
QJsonObject queueSummaryItem(const data::QueueSummary& summary, const Clock& clock)
{
    return QJsonObject {
        { u"desde"_s,
            summary.desde.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(sqliteUtcToIso(summary.desde, clock)) },
        { u"pendientes"_s, summary.pendientes },
        { u"rechazados"_s, summary.rechazados },
    };
}

} // namespace talmir::sync
