/*
 * Fetches reference data from the server and writes it into the till's local database, one
 * coroutine per kind of record. Each pull awaits its answer, checks that it is a usable list or
 * object, maps the JSON to local rows, writes them and returns a count. An empty or unreadable
 * list usually leaves the stored rows alone, while settings, payment services and bank holidays
 * treat failure as optional and keep the last copy. The public functions at the end are thin
 * wrappers that hand the coroutines a context pointer and strings by value, so the context must
 * outlive the returned task.
 */
#include "sync/bootstrap_steps.h"

#include "core/endpoints.h"
#include "data/branches_repository.h"
#include "data/cash_repository.h"
#include "data/customers_repository.h"
#include "data/numbering_repository.h"
#include "data/payment_methods_repository.h"
#include "data/prescriptions_repository.h"
#include "data/promotions_repository.h"
#include "data/quotes_repository.h"
#include "data/rates_repository.h"
#include "data/settings_repository.h"
#include "data/till_values.h"
#include "data/users_repository.h"
#include "sync/pull_json.h"
#include "sync/upload_failure.h"

#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcBootstrapSteps, "talmir.sync.bootstrap")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

constexpr int kQuotesPage = 100;
constexpr int kPrescribersPage = 1000;
constexpr int kPromotionsPage = 500;

// Each currency here is requested against VES, and its stored pair is replaced independently of
// the others.
const QStringList kRateCurrencies { u"USD"_s, u"EUR"_s };
const QString kDeleteRatesOfPair = u"DELETE FROM exchange_rates WHERE currency_from = ? AND currency_to = ?"_s;
// The column order here, the seven placeholders in kRateRow and the value list built in
// exchangeRates have to change together, because the values are bound by position.
const QString kInsertRates = u"INSERT OR REPLACE INTO exchange_rates (id, currency_from, currency_to, source, rate, "
                             u"effective_date, is_overridden) VALUES"_s;
const QString kRateRow = u"(?,?,?,?,?,?,?)"_s;
// An upload that is running or has failed counts as queued too: until it is synced, the server
// does not yet hold this till's latest opening or closing.
const QString kQueuedShiftOps
    = u"SELECT COUNT(*) AS n FROM pending_cash_ops WHERE terminal_id = ? "
      u"AND op_type IN ('open', 'close') AND sync_status IN ('pending', 'syncing', 'failed')"_s;

// An empty answer for a mirror the till sells from is taken as a server hiccup, not as "none left".
bool keepsMirror(const QJsonArray& list, const QString& what)
{
    // True means the caller must return without writing, since a replace with an empty list would
    // wipe the table.
    if (!list.isEmpty())
        return false;
    qCWarning(lcBootstrapSteps).noquote()
        << "[bootstrap]" << u"La lista de "_s + what << "llegó vacía: se conserva la que había en la caja.";
    return true;
}

// The rows of a mirror's answer, or none when the till keeps the list it had.
template <typename Row>
std::optional<QList<Row>> mirrorRows(
    const QJsonValue& answer, const QString& what, Row (*fromServer)(const QJsonObject&))
{
    const auto list = mirrorEntries(answer, what);
    // The result is either absent or holds at least one row. An empty list never reaches the
    // callers, so they can replace their table without checking the size again.
    if (keepsMirror(list, what))
        return std::nullopt;
    QList<Row> rows;
    for (const auto& value : list)
        rows.append(fromServer(value.toObject()));
    return rows;
}

// This is a plain function that forwards references, not a coroutine. Its callers await the task
// in the same expression, which keeps temporaries such as an endpoint path alive until the answer
// arrives.
QCoro::Task<BackendResponse> get(SyncContext& context, const QString& path, const QueryParams& query)
{
    return getWithQuery(context.client, path, query);
}

QCoro::Task<BackendResponse> get(SyncContext& context, const QString& path)
{
    return getPath(context.client, path);
}

// Every record of a list the server hands out in pages: asked page by page ("page" and "limit" after
// the filters) until a page comes back empty or the answer's total is reached. A bare list is the whole
// list at once. Entries without an id are left out.
QCoro::Task<QJsonArray> allPages(SyncContext* context, QString path, QueryParams filters, int pageSize, QString what)
{
    QJsonArray all;
    qint64 received = 0;
    PagingGuard guard(what);
    for (int page = 1;; ++page) {
        // Copied afresh for each page, so that "page" and "limit" are added once per request
        // instead of piling up on the filters.
        QueryParams query = filters;
        query.append({ u"page"_s, QString::number(page) });
        query.append({ u"limit"_s, QString::number(pageSize) });
        const auto answer = co_await get(*context, path, query);
        const bool whole = answer.data.isArray();
        // A bare array is wrapped as a page without a total, so both answer shapes go through the
        // same checks below; the `whole` flag then ends the loop after one pass.
        const auto read = whole ? PageAnswer { answer.data.toArray(), std::nullopt, {} } : readPage(answer.data, what);
        if (read.rows.isEmpty())
            break;
        // The guard sees the rows before those without an id are dropped, so it judges what the
        // server really sent.
        guard.page(read.rows);
        for (const auto& row : entriesWithId(read.rows, what))
            all.append(row);
        // Counts the rows as received, not those kept, because the total is compared with what the
        // server sent. With a total of 250 and pages of 100 the count runs 100, 200, 250 and the
        // read ends at page 3; if one dropped entry were left out, it would stand at 249 and ask
        // for another page.
        received += read.rows.size();
        if (whole || endsList(received, read.total))
            break;
    }
    co_return all;
}

// Stores the branch list, enriching only the till's own branch with a second request for its
// detail. The other branches are written with blank images.
QCoro::Task<qint64> branches(SyncContext* context, QString ownBranchId)
{
    const auto answer = co_await get(*context, endpoints.branches.root);
    const auto list = mirrorEntries(answer.data, u"sucursales"_s);
    if (keepsMirror(list, u"sucursales"_s))
        co_return 0;

    std::optional<QJsonObject> own;
    if (!ownBranchId.isEmpty()) {
        // The detail is optional: a failure here is logged and the list is still stored, with the
        // own branch taking its images from the local copy where the list has none.
        try {
            const QString path = endpoints.branches.byId(ownBranchId);
            const auto detail = co_await get(*context, path);
            if (detail.data.isObject())
                own = detail.data.toObject();
        } catch (const std::exception& error) {
            qCInfo(lcBootstrapSteps).noquote()
                << "[bootstrap] la sucursal de la caja va sin su detalle:" << QString::fromUtf8(error.what());
        }
    }
    // Read before the upsert below, which would otherwise have overwritten the images that may
    // need to be carried over.
    const auto stored = ownBranchId.isEmpty() ? std::nullopt : data::findLocalBranch(context->db, ownBranchId);

    QList<data::LocalBranch> rows;
    for (const auto& value : list) {
        auto record = value.toObject();
        const bool isOwn = textField(record, u"id"_s) == ownBranchId && !ownBranchId.isEmpty();
        if (isOwn && own) {
            // Detail fields win over list fields of the same name, and list fields the detail
            // lacks survive. A list record {id, name} merged with a detail {id, name, logo} ends
            // up with all three, the name coming from the detail.
            for (auto it = own->begin(); it != own->end(); ++it)
                record.insert(it.key(), it.value());
        }
        auto branch = data::branchFromServer(record);
        if (!isOwn) {
            branch.logoBase64 = QString();
            branch.stampBase64 = QString();
        } else if (!own && stored) {
            // Without the branch's own answer its logo and stamp are not known: the printed ones stay.
            if (branch.logoBase64.isEmpty())
                branch.logoBase64 = stored->logoBase64;
            // Logo and stamp are checked separately, so a list that brings only one of them still
            // gets the other from the stored branch.
            if (branch.stampBase64.isEmpty())
                branch.stampBase64 = stored->stampBase64;
        }
        rows.append(branch);
    }
    data::upsertLocalBranches(context->db, context->clock, rows);
    co_return rows.size();
}

QCoro::Task<qint64> terminals(SyncContext* context, QString ownTerminalId)
{
    const auto answer = co_await get(*context, endpoints.terminals.root);
    const auto list = mirrorEntries(answer.data, u"estaciones"_s);
    if (keepsMirror(list, u"estaciones"_s))
        co_return 0;
    QList<data::LocalTerminal> rows;
    QJsonValue ownSeries;
    for (const auto& value : list) {
        const auto record = value.toObject();
        rows.append(data::terminalFromServer(record));
        if (!ownTerminalId.isEmpty() && rows.last().id == ownTerminalId)
            ownSeries = record.value(u"series"_s);
    }
    // The terminal rows and the till's own series are written in one transaction, so a failure in
    // either write leaves both as they were.
    context->db.transaction([&] {
        data::upsertLocalTerminals(context->db, context->clock, rows);
        if (!ownSeries.isUndefined())
            data::guardarSerieDeLaCaja(context->db, ownTerminalId, ownSeries);
    });
    co_return rows.size();
}

// Stores the branch's quotes of the last 90 days with their items. All pages are read before the
// transaction starts, so no network wait happens while it is open and a failed page leaves the
// stored quotes untouched.
QCoro::Task<qint64> quotes(SyncContext* context, QString branchId)
{
    const QueryParams filters { { u"branchId"_s, branchId }, { u"sinceDays"_s, u"90"_s },
        { u"withItems"_s, u"true"_s } };
    const auto all = co_await allPages(context, endpoints.quotes.root, filters, kQuotesPage, u"cotizaciones"_s);
    // Ids of quotes made here that still wait to be uploaded. The server's copy of such a quote is
    // skipped below so that it does not overwrite the local one or mark it as synced.
    QSet<QString> pending;
    try {
        for (const auto& quote : data::listPendingQuotes(context->db))
            pending.insert(quote.id);
    } catch (const std::exception&) { }
    qint64 written = 0;
    context->db.transaction([&] {
        for (const auto& value : all) {
            const auto q = value.toObject();
            data::LocalQuote quote;
            quote.id = textField(q, u"id"_s);
            if (quote.id.isEmpty() || pending.contains(quote.id))
                continue;
            quote.branchId = textField(q, u"branchId"_s);
            quote.customerId = textField(q, u"customerId"_s);
            quote.issueDate = textField(q, u"issueDate"_s);
            // The whole server object is kept beside the extracted columns, so fields without a
            // column of their own, such as the items, are not lost.
            quote.payload = q;
            quote.quoteNumber = textField(q, u"quoteNumber"_s);
            quote.recipientDoc = textField(q, u"recipientDoc"_s);
            quote.recipientName = textField(q, u"recipientName"_s);
            quote.syncStatus = u"synced"_s;
            quote.totalUsd = numberOr(q.value(u"totalUsd"_s), 0);
            quote.validUntil = textField(q, u"validUntil"_s);
            data::upsertLocalQuote(context->db, context->clock, quote);
            // Only quotes actually stored are counted: 10 received with 2 of them pending gives 8.
            ++written;
        }
    });
    co_return written;
}

// Reads the active prescribers page by page and replaces the local list in one go at the end. A
// prescriber deactivated at the server thus disappears here, and a failure halfway through the
// pages changes nothing.
QCoro::Task<qint64> prescribers(SyncContext* context)
{
    QJsonArray all;
    PagingGuard guard(u"médicos"_s);
    for (int page = 1;; ++page) {
        const QueryParams query { { u"isActive"_s, u"true"_s }, { u"page"_s, QString::number(page) },
            { u"limit"_s, QString::number(kPrescribersPage) } };
        const auto answer = co_await get(*context, endpoints.prescribers.root, query);
        const auto rows = mirrorList(answer.data, u"médicos"_s);
        if (rows.isEmpty())
            break;
        guard.page(rows);
        for (const auto& row : entriesWithId(rows, u"médicos"_s))
            all.append(row);
        // This list announces its length as a number of pages, not of rows, which is why allPages
        // is not used. Without a readable totalPages the value is taken as 1 and the loop ends
        // after the first page; with 3 it goes on through page 3 unless an empty page comes
        // sooner.
        const auto pages = numberOf(answer.data.toObject().value(u"pagination"_s).toObject().value(u"totalPages"_s));
        if (page >= (pages ? *pages : 1))
            break;
    }
    if (keepsMirror(all, u"médicos"_s))
        co_return 0;
    QList<data::Prescriber> list;
    for (const auto& value : all) {
        const auto p = value.toObject();
        list.append({ textField(p, u"id"_s), textField(p, u"fullName"_s), textField(p, u"mppsNumber"_s),
            textField(p, u"nationalId"_s), textField(p, u"specialty"_s) });
    }
    data::replaceLocalPrescribers(context->db, list);
    co_return list.size();
}

QCoro::Task<qint64> clinicalConditions(SyncContext* context)
{
    const auto answer = co_await get(*context, endpoints.clinicalConditions.root);
    // A null answer is turned into an empty list, so the stored conditions are kept and the step
    // goes on. Passed to mirrorEntries, an answer holding no list would throw and fail the step.
    const auto all = answer.data.isNull() ? QJsonArray() : mirrorEntries(answer.data, u"alergias y condiciones"_s);
    if (keepsMirror(all, u"alergias y condiciones"_s))
        co_return 0;
    QList<data::ClinicalCondition> list;
    for (const auto& value : all) {
        const auto c = value.toObject();
        data::ClinicalCondition condition;
        condition.id = textField(c, u"id"_s);
        condition.type = textField(c, u"type"_s);
        condition.name = textField(c, u"name"_s);
        condition.isSeed = truthy(c.value(u"isSeed"_s));
        // When the server omits the flag or sends null, the struct's own default stands; reading
        // it through truthy would turn silence into "inactive".
        if (c.contains(u"isActive"_s) && !c.value(u"isActive"_s).isNull())
            condition.isActive = truthy(c.value(u"isActive"_s));
        list.append(condition);
    }
    data::replaceLocalClinicalConditions(context->db, list);
    co_return list.size();
}

QCoro::Task<qint64> promotions(SyncContext* context)
{
    const QueryParams filters { { u"isActive"_s, u"true"_s } };
    // A page of entries without ids stops the read (PagingGuard): it never empties the promotions.
    const auto all = co_await allPages(context, endpoints.promotions.root, filters, kPromotionsPage, u"promociones"_s);
    // Reached only once every page has been read, so an error on a later page leaves the stored
    // promotions as they were. The server's objects are passed on as they came, without mapping to
    // a row type.
    data::upsertLocalPromotions(context->db, all);
    co_return all.size();
}

QCoro::Task<qint64> config(SyncContext* context, TaxSettings* taxes)
{
    try {
        const auto answer = co_await get(*context, endpoints.config.root);
        // This throw is caught by the handler below, so an answer of the wrong shape ends like a
        // failed request: a warning, count 0 and the previous settings still in place.
        if (!answer.data.isObject())
            throw ChainedError(u"la configuración no es un objeto"_s);
        const auto object = answer.data.toObject();
        QMap<QString, QString> settings;
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Null settings yield no text and are left out of the map, so they are not stored as
            // empty strings.
            if (const auto text = settingText(it.value()))
                settings.insert(it.key(), *text);
        }
        data::replaceLocalSettings(context->db, context->clock, settings);
        // Both loads read from the database, so they have to follow the replacement; run earlier,
        // they would pick up the previous tax rates and weight setting.
        taxes->loadTaxRates(context->db);
        taxes->loadSellByWeight(context->db);
        co_return settings.size();
    } catch (const std::exception& error) {
        qCWarning(lcBootstrapSteps).noquote()
            << "[bootstrap] config no disponible; se usa el último snapshot" << QString::fromUtf8(error.what());
    }
    co_return 0;
}

// Replaces the stored rates of each currency pair, then refreshes the bank holidays. Each currency
// commits on its own: if the request for EUR fails, the step fails but the new USD rates stay.
QCoro::Task<qint64> exchangeRates(SyncContext* context)
{
    qint64 inAnswers = 0;
    for (const auto& currency : kRateCurrencies) {
        const QueryParams query { { u"currencyFrom"_s, currency }, { u"currencyTo"_s, u"VES"_s },
            { u"limit"_s, u"20"_s } };
        const auto answer = co_await get(*context, endpoints.exchangeRates.root, query);
        const auto list = mirrorEntries(answer.data, u"tasas"_s);
        // The count covers the entries received for both currencies, including those filtered out
        // or skipped as repeats below, so it can be higher than the number of rows written.
        inAnswers += list.size();
        QList<data::ExchangeRate> received;
        for (const auto& value : list) {
            const auto r = value.toObject();
            data::ExchangeRate rate;
            rate.id = textField(r, u"id"_s);
            // The pair is taken from the request, not from the record, so the inserted rows always
            // match the pair that the delete below clears.
            rate.currencyFrom = currency;
            rate.currencyTo = u"VES"_s;
            rate.source = textField(r, u"source"_s);
            rate.rate = numberOr(r.value(u"rate"_s), 0);
            rate.effectiveDate = textField(r, u"effectiveDate"_s);
            rate.isOverridden = truthy(r.value(u"isOverridden"_s));
            received.append(rate);
        }
        QList<QVariantList> rows;
        QSet<QString> seen;
        for (const auto& rate : data::soloTasasDeCobro(received)) {
            // Keeps one rate per source and calendar day: the first ten characters of an ISO date
            // are the day, so 2024-05-03T08:00 and 2024-05-03T15:00 from one source share a key.
            // The first in list order wins, which makes the order of the received rates matter.
            const auto day = rate.source + u'|' + rate.effectiveDate.left(10);
            if (seen.contains(day))
                continue;
            seen.insert(day);
            rows.append({ rate.id, rate.currencyFrom, rate.currencyTo, rate.source, rate.rate, rate.effectiveDate,
                rate.isOverridden ? 1 : 0 });
        }
        if (rows.isEmpty()) {
            qCWarning(lcBootstrapSteps).noquote()
                << "[bootstrap] sin tasas de cobro de" << currency << "en la respuesta: se conservan las que había.";
            // Moves on to the next currency with this pair untouched, because deleting without
            // rows to insert would leave the till with no rate for it.
            continue;
        }
        // Delete and insert share a transaction, so a failed insert brings the old rates back.
        context->db.transaction([&] {
            context->db.execute(kDeleteRatesOfPair, { currency, u"VES"_s });
            context->db.insertInBatches(kInsertRates, kRateRow, rows);
        });
    }

    // The holidays are a side request: a failure is only logged, so that rates already stored do
    // not count as a failed step.
    try {
        const auto answer = co_await get(*context, endpoints.exchangeRates.feriadosBancarios);
        const auto sent = answer.data.toArray();
        // Holidays are identified by their date, so "date" takes the place of the usual id key
        // when incomplete entries are dropped.
        const auto list = entriesWithId(sent, u"feriados"_s, u"date"_s);
        // A list whose every entry lacks its date is not "no holidays".
        if (answer.data.isArray() && (sent.isEmpty() || !list.isEmpty())) {
            QList<data::BankHoliday> holidays;
            for (const auto& value : list) {
                const auto h = value.toObject();
                holidays.append({ textField(h, u"date"_s), textField(h, u"name"_s) });
            }
            data::replaceLocalBankHolidays(context->db, holidays);
        }
    } catch (const std::exception&) {
        qCInfo(lcBootstrapSteps).noquote() << "[bootstrap] feriados bancarios: se queda el calendario que había.";
    }
    co_return inAnswers;
}

// Only active methods are requested and the table is replaced whole, so a method deactivated at
// the server drops out of the till.
QCoro::Task<qint64> paymentMethods(SyncContext* context)
{
    const QueryParams query { { u"activeOnly"_s, u"true"_s } };
    const auto answer = co_await get(*context, endpoints.paymentMethods.root, query);
    const auto rows = mirrorRows(answer.data, u"métodos de pago"_s, data::paymentMethodFromServer);
    if (!rows)
        co_return 0;
    data::replaceLocalPaymentMethods(context->db, *rows);
    co_return rows->size();
}

QCoro::Task<qint64> bankAccounts(SyncContext* context)
{
    const QueryParams query { { u"activeOnly"_s, u"true"_s } };
    const auto answer = co_await get(*context, endpoints.bankAccounts.root, query);
    const auto rows = mirrorRows(answer.data, u"cuentas bancarias"_s, data::bankAccountFromServer);
    if (!rows)
        co_return 0;
    data::replaceLocalBankAccounts(context->db, *rows);
    co_return rows->size();
}

// Stores the answer as one JSON text under a single setting, so the count of 1 means "snapshot
// saved", not a number of services.
QCoro::Task<qint64> paymentServices(SyncContext* context)
{
    try {
        const auto answer = co_await get(*context, endpoints.paymentProviders.miCaja);
        QString text = data::jsonText(answer.data);
        // Unlike the lists, an empty answer does replace the snapshot here: it is stored as an
        // empty JSON object, which leaves parseable text in the setting.
        if (answer.data.isNull() || answer.data.isUndefined() || text.isEmpty())
            text = u"{}"_s;
        data::setLocalSetting(context->db, context->clock, kSettingPaymentServices, text);
        co_return 1;
    } catch (const std::exception& error) {
        qCWarning(lcBootstrapSteps).noquote()
            << "[bootstrap] servicios de pago no disponibles; se usa el último snapshot"
            << QString::fromUtf8(error.what());
    }
    co_return 0;
}

QCoro::Task<qint64> supervisors(SyncContext* context)
{
    const auto answer = co_await get(*context, endpoints.authPin.supervisors);
    const auto rows = mirrorRows(answer.data, u"supervisores"_s, data::supervisorFromServer);
    if (!rows)
        co_return 0;
    data::upsertLocalSupervisors(context->db, context->clock, *rows);
    co_return rows->size();
}

// Brings the shift the server has open for this till. A 404 means there is none, which is a normal
// result with count 0; other request errors fail the step.
QCoro::Task<qint64> cashSession(SyncContext* context, QString terminalId)
{
    std::optional<BackendResponse> answer;
    try {
        const QueryParams query { { u"terminalId"_s, terminalId } };
        answer = co_await get(*context, endpoints.cashSessions.current, query);
    } catch (const BackendError& error) {
        if (getHttpStatus(error) == 404)
            co_return 0;
        throw;
    }
    const auto s = answer->data.toObject();
    if (s.isEmpty())
        co_return 0;
    // A shift closed or opened here and not yet uploaded is the truth about this till until it goes up:
    // the server's record (an older shift, or the one before the closing) must not replace it.
    const auto queued = context->db.select(kQueuedShiftOps, { terminalId });
    // Counted after the answer has arrived, so an opening or closing queued during the request is
    // noticed. Nothing is awaited between this check and the upsert, so keep it that way.
    if (!queued.isEmpty() && queued.first().value(u"n"_s).toLongLong() > 0)
        co_return 0;
    data::LocalCashSession session;
    session.id = textField(s, u"id"_s);
    session.terminalId = textField(s, u"terminalId"_s);
    // The shift was requested for this till, so a record that does not name its terminal is filed
    // under it.
    if (session.terminalId.isEmpty())
        session.terminalId = terminalId;
    session.branchId = textField(s, u"branchId"_s);
    session.status = textField(s, u"status"_s);
    session.openedAt = textField(s, u"openedAt"_s);
    session.closedAt = textField(s, u"closedAt"_s);
    session.openingAmountUsd = numberOr(s.value(u"openingAmountUsd"_s), 0);
    session.openingAmountBs = numberOr(s.value(u"openingAmountBs"_s), 0);
    // Kept optional, unlike the opening amounts, so that "not declared" stays distinct from a
    // declared zero.
    session.closingDeclaredUsd = numberOf(s.value(u"closingDeclaredUsd"_s));
    session.payload = s;
    session.syncStatus = u"synced"_s;
    data::upsertLocalCashSession(context->db, context->clock, session);
    co_return 1;
}

} // namespace

QJsonArray mirrorList(const QJsonValue& answer, const QString& what)
{
    const auto list = listOrData(answer);
    if (!list)
        throw ChainedError(u"La lista de %1 llegó ilegible: se conserva la que había."_s.arg(what));
    return *list;
}

QJsonArray mirrorEntries(const QJsonValue& answer, const QString& what)
{
    return entriesWithId(mirrorList(answer, what), what);
}

std::optional<QString> settingText(const QJsonValue& value)
{
    // An empty string is still a value and is returned as such; only null and undefined give none,
    // which makes pullConfig leave the key out.
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::String:
        return value.toString();
    default:
        return data::jsonText(value);
    }
}

// The wrapper is not a coroutine, so the caller's reference is read before it returns; the string
// is then copied into the coroutine's frame and remains valid across the waits. The other wrappers
// taking an id work the same way.
QCoro::Task<qint64> pullBranches(SyncContext& context, const QString& ownBranchId)
{
    const QString own = ownBranchId;
    return branches(&context, own);
}

QCoro::Task<qint64> pullTerminals(SyncContext& context, const QString& ownTerminalId)
{
    const QString own = ownTerminalId;
    return terminals(&context, own);
}

QCoro::Task<qint64> pullQuotes(SyncContext& context, const QString& branchId)
{
    const QString branch = branchId;
    return quotes(&context, branch);
}

QCoro::Task<qint64> pullPrescribers(SyncContext& context)
{
    return prescribers(&context);
}

QCoro::Task<qint64> pullClinicalConditions(SyncContext& context)
{
    return clinicalConditions(&context);
}

QCoro::Task<qint64> pullPromotions(SyncContext& context)
{
    return promotions(&context);
}

QCoro::Task<qint64> pullConfig(SyncContext& context, TaxSettings& taxes)
{
    return config(&context, &taxes);
}

QCoro::Task<qint64> pullExchangeRates(SyncContext& context)
{
    return exchangeRates(&context);
}

QCoro::Task<qint64> pullPaymentMethods(SyncContext& context)
{
    return paymentMethods(&context);
}

QCoro::Task<qint64> pullBankAccounts(SyncContext& context)
{
    return bankAccounts(&context);
}

QCoro::Task<qint64> pullPaymentServices(SyncContext& context)
{
    return paymentServices(&context);
}

QCoro::Task<qint64> pullSupervisors(SyncContext& context)
{
    return supervisors(&context);
}

QCoro::Task<qint64> pullCashSession(SyncContext& context, const QString& terminalId)
{
    const QString terminal = terminalId;
    return cashSession(&context, terminal);
}

} // namespace talmir::sync
