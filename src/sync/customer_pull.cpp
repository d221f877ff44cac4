/*
 * Brings customers from the server into the local database, either as a whole download or as a
 * delta since the stored cursor. byCursor() walks the pages by id and hands over to byPage() when
 * the server's answer has no "siguiente". In both, each page is parsed on a worker and queued in
 * BackgroundWrites, and a closing unit runs only after every page succeeded. A full walk by cursor
 * also stores a resume mark with its pages, so an interrupted download continues where it stopped.
 * bringOne() fetches a single customer and then that customer's prescriptions.
 */
#include "sync/customer_pull.h"

#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"
#include "sync/background_writes.h"
#include "sync/delta_cursor.h"
#include "sync/prescription_pull.h"
#include "sync/pull_json.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcCustomerPull, "talmir.sync.customers")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

// Where an interrupted full download goes on: the id to ask after, and the asOf of the download's
// first page.
struct ResumeMark
{
    QString cursor;
    QJsonValue asOf;
};

// A missing, emptied or unreadable mark gives nullopt, and so does a failed read: the pull then
// falls back to the delta cursor instead of failing. The closing unit relies on this when it
// stores an empty text to retire a mark.
std::optional<ResumeMark> readResume(db::Database& db, const QString& key)
{
    try {
        const auto text = data::leerMarca(db, key);
        if (!text || text->isEmpty())
            return std::nullopt;
        const auto object = data::parseJsonObject(*text);
        if (!object)
            return std::nullopt;
        const auto cursor = object->value(u"cursor"_s);
        if (!cursor.isString() || cursor.toString().isEmpty())
            return std::nullopt;
        return ResumeMark { cursor.toString(), object->value(u"asOf"_s) };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes at once on the till's own connection, for the single record of bringOne(); the paged
// downloads use customersUnit() instead.
int writeCustomers(SyncContext& context, const QJsonArray& page)
{
    const auto rows = entriesWithId(page, u"clientes"_s);
    if (rows.isEmpty())
        return 0;
    QList<data::LocalCustomer> customers;
    customers.reserve(rows.size());
    for (const auto& row : rows)
        customers.append(customerFromServer(row.toObject()));
    data::upsertLocalCustomers(context.db, context.clock, customers);
    return static_cast<int>(customers.size());
}

constexpr int kCustomersPerTransaction = 5'000;
constexpr int kCustomersQueued = 20'000;

// A page of customers read into records on a worker: a page of a thousand is a megabyte of JSON.
struct CustomerPage
{
    bool readable = false; // an object with its "data" list
    bool byCursor = false; // it has "siguiente"
    bool more = false; // its "siguiente" names a next page
    QString next;
    QJsonValue asOf;
    std::optional<qint64> total;
    int rows = 0;
    QStringList ids; // of every row, for the paging guard
    QList<data::LocalCustomer> customers; // the rows with an id
};

// Works on the bytes alone, with no context or database, because it runs on a worker thread. An
// unreadable body returns the default page with readable false, and fetchCustomers() turns that
// into the exception.
CustomerPage readCustomers(const QByteArray& body)
{
    CustomerPage page;
    const auto answer = parsedBody(body);
    const auto object = answer ? answer->toObject() : QJsonObject();
    if (!answer || !answer->isObject() || !object.value(u"data"_s).isArray())
        return page;
    page.readable = true;
    page.byCursor = object.contains(u"siguiente"_s);
    const auto next = object.value(u"siguiente"_s);
    page.more = truthy(next);
    page.next = next.isString() ? next.toString() : textField(object, u"siguiente"_s);
    page.asOf = ownValue(object.value(u"asOf"_s));
    page.total = totalOf(*answer);
    const auto rows = object.value(u"data"_s).toArray();
    // Counts every entry, while customers holds only those with an id: 500 entries of which 2 lack
    // one give rows 500 and 498 customers. Paging goes by the first number, the returned count by
    // the second.
    page.rows = static_cast<int>(rows.size());
    page.ids = idsOf(rows);
    const auto entries = entriesWithId(rows, u"clientes"_s);
    page.customers.reserve(entries.size());
    for (const auto& row : entries)
        page.customers.append(customerFromServer(row.toObject()));
    return page;
}

// Asked, and read on a worker. Whatever the paging, an answer without its list says nothing: it is not an
// empty page.
QCoro::Task<CustomerPage> fetchCustomers(SyncContext* context, QueryParams query)
{
    auto answer = co_await getBodyWithQuery(context->client, endpoints.customers.root, query);
    QByteArray body = std::move(answer.body);
    // The body was moved out, and the rest of the answer is released before the wait, so a large
    // page is not held longer than needed.
    answer = BackendResponse();
    auto reading = QtConcurrent::run(readCustomers, std::move(body));
    CustomerPage page = co_await reading;
    reading = {};
    if (!page.readable)
        throw ChainedError(u"La lista de clientes llegó ilegible: se conserva la que había."_s);
    co_return page;
}

// A page's customers written off the window's thread, with the resume mark that follows them when given:
// a mark never runs ahead of the rows it stands for.
BackgroundWrites::Unit customersUnit(
    const Clock& clock, QList<data::LocalCustomer> customers, QString markKey = {}, QString mark = {})
{
    // The clock is captured by reference and must outlive the queued unit. The rest is owned by
    // the unit, since the download goes on to other pages before it runs.
    return [&clock, customers = std::move(customers), markKey, mark](db::Database& connection) {
        if (!customers.isEmpty())
            data::upsertLocalCustomers(connection, clock, customers);
        if (markKey.isEmpty())
            return;
        // A mark that cannot be written does not undo the customers: a later resume just starts
        // from an earlier page and upserts some rows again.
        try {
            data::guardarMarca(connection, clock, markKey, mark);
        } catch (const db::DbError& error) {
            qCDebug(lcCustomerPull) << "resume mark not written:" << error.what();
        }
    };
}

// What a pull writes once its pages are in: the local edits put back on top, the cursor, and with a resume
// key, its mark emptied. Written on the background connection: a commit of the till's own connection waits
// for the disk to take it, and after a pull, the whole log the pull wrote.
BackgroundWrites::Unit closingUnit(
    const Clock& clock, QString dataset, QJsonValue asOf, bool full, QString resumeKey = {})
{
    // The order matters. Server rows have overwritten the queued local edits, so these are
    // reapplied first. The resume mark is emptied last: if storing the cursor throws, the mark
    // survives and the next pull can still resume.
    return [&clock, dataset, asOf, full, resumeKey](db::Database& connection) {
        data::reapplyPendingCustomerUpdates(connection, clock);
        guardarCursorDelta(connection, clock, dataset, asOf, full);
        if (resumeKey.isEmpty())
            return;
        try {
            data::guardarMarca(connection, clock, resumeKey, QString(u""_s));
        } catch (const db::DbError& error) {
            qCDebug(lcCustomerPull) << "resume mark not written:" << error.what();
        }
    };
}

// Downloads by page number, as a delta when a cursor is given and in full otherwise. It writes no
// resume mark, so after a failure the next call starts again at page 1.
QCoro::Task<int> byPage(SyncContext* context, QString dataset, std::optional<QString> cursor)
{
    int written = 0;
    qint64 received = 0;
    QJsonValue asOf;
    PagingGuard guard(u"clientes"_s);
    BackgroundWrites writes(context->db, context->timings, kCustomersPerTransaction, kCustomersQueued);
    std::exception_ptr failed;
    try {
        for (int page = 1;; ++page) {
            QueryParams query { { u"isActive"_s, u"todos"_s }, { u"page"_s, QString::number(page) },
                { u"limit"_s, QString::number(kCustomersFallbackPage) } };
            if (cursor)
                query.append({ u"updatedSince"_s, *cursor });
            CustomerPage read = co_await fetchCustomers(context, query);
            // The first page's asOf becomes the next cursor. A customer changed on the server
            // while later pages were coming in is newer than it, so the next delta can bring that
            // change.
            if (page == 1)
                asOf = read.asOf;
            if (read.rows == 0)
                break;
            guard.page(read.ids);
            written += static_cast<int>(read.customers.size());
            received += read.rows;
            const int rows = static_cast<int>(read.customers.size());
            // Named, not a temporary of the co_await: such temporaries are destroyed twice by this compiler.
            BackgroundWrites::Unit unit = customersUnit(context->clock, std::move(read.customers));
            co_await writes.add(std::move(unit), std::max(rows, 1));
            // received includes entries without an id. With a total of 1,000 and 2 such entries it
            // reaches 1,000, while written stops at 998 and would never match the total.
            if (endsList(received, read.total))
                break;
        }
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and the
        // queued writes must be awaited first.
        failed = std::current_exception();
    }
    // The pages read before a failure are written all the same.
    co_await writes.finish();
    // Leaving before the closing unit keeps the old cursor, so the next pull asks for the same
    // changes again.
    if (failed)
        std::rethrow_exception(failed);
    const BackgroundWrites::Unit closing = closingUnit(context->clock, dataset, asOf, !cursor);
    co_await writeOffThread(context->db, closing);
    co_return written;
}

QCoro::Task<int> byCursor(SyncContext* context, QString branchId, bool force)
{
    const QString dataset = customersDataset(branchId);
    const QString resumeKey = customersResumeKey(branchId);
    // A resume mark wins over both the delta cursor and force: an unfinished full download is
    // completed before anything else is considered.
    const auto resume = readResume(context->db, resumeKey);

    std::optional<QString> updatedSince;
    QString afterId = kNilUuid;
    QJsonValue asOf;
    if (resume) {
        afterId = resume->cursor;
        asOf = resume->asOf;
    } else {
        updatedSince = leerCursorDelta(context->db, context->clock, dataset, force, std::nullopt);
    }
    // True for a resumed download as well, since updatedSince is then left empty.
    const bool full = !updatedSince;

    int written = 0;
    bool first = true;
    PagingGuard guard(u"clientes"_s);
    guard.cursor(afterId);
    // Pages are read and written off the window's thread; the next one is asked for while one is written.
    // Those read before a failure are written all the same, each with its resume mark.
    BackgroundWrites writes(context->db, context->timings, kCustomersPerTransaction, kCustomersQueued);
    std::exception_ptr failed;
    bool byNumber = false;
    try {
        for (;;) {
            QueryParams query { { u"isActive"_s, u"todos"_s }, { u"afterId"_s, afterId },
                { u"limit"_s, QString::number(kCustomersPage) } };
            if (updatedSince)
                query.append({ u"updatedSince"_s, *updatedSince });
            CustomerPage read = co_await fetchCustomers(context, query);
            if (!read.byCursor) {
                byNumber = true;
                break;
            }
            // A resumed download keeps the asOf of its first run. If page 1 came at 10:00, the
            // rest at 11:00 and a customer of page 1 changed at 10:30, an asOf of 11:00 would make
            // the next delta miss that change.
            if (first && !resume)
                asOf = read.asOf;
            first = false;
            // Rows of which none has an id are no progress either, whatever the cursor says.
            if (read.rows > 0)
                guard.page(read.ids);
            written += static_cast<int>(read.customers.size());
            QString mark;
            if (read.more) {
                afterId = read.next;
                guard.cursor(afterId);
                // Only a full download leaves a mark. The mark does not record updatedSince, so a
                // delta resumed from it would turn into a full download. It names the page after
                // this one and travels in the same unit as this page's rows.
                if (full && asOf.isString())
                    mark = data::jsonText(QJsonObject { { u"cursor"_s, afterId }, { u"asOf"_s, asOf } });
            }
            const int rows = static_cast<int>(read.customers.size());
            BackgroundWrites::Unit unit = customersUnit(
                context->clock, std::move(read.customers), mark.isEmpty() ? QString() : resumeKey, mark);
            // The weight is at least 1, so a page without usable customers still counts in the
            // queue.
            co_await writes.add(std::move(unit), std::max(rows, 1));
            if (!read.more)
                break;
        }
    } catch (...) {
        failed = std::current_exception();
    }
    // Reached on success, on failure and on the change to page numbers, so no queued page is still
    // pending when the error is thrown or the next stage writes.
    co_await writes.finish();
    // The delta cursor stays as it was, and a full download finds its last written mark on the
    // next pull.
    if (failed)
        std::rethrow_exception(failed);
    if (byNumber) {
        // This server pages by number: the same download, 500 at a time.
        const std::optional<QString> cursor = updatedSince;
        co_return co_await byPage(context, dataset, cursor);
    }

    // A delta passes no resume key, as it wrote no mark to empty.
    const BackgroundWrites::Unit closing
        = closingUnit(context->clock, dataset, asOf, full, full ? resumeKey : QString());
    co_await writeOffThread(context->db, closing);
    co_return written;
}

QCoro::Task<> bringOne(SyncContext* context, QString customerId)
{
    const QueryParams query { { u"id"_s, customerId }, { u"isActive"_s, u"todos"_s }, { u"limit"_s, u"1"_s } };
    const auto answer = co_await getWithQuery(context->client, endpoints.customers.root, query);
    const auto list = listOrData(answer.data);
    if (!list)
        throw ChainedError(u"La ficha del cliente llegó ilegible: se conserva la que había."_s);
    const auto rows = entriesWithId(*list, u"clientes"_s);
    // A customer the server does not return leaves the local record alone, and no prescriptions
    // are requested.
    if (rows.isEmpty())
        co_return;
    const auto customer = rows.first().toObject();
    writeCustomers(*context, QJsonArray { customer });
    // Must follow the write above, which replaced edits of this customer still waiting to be
    // uploaded.
    data::reapplyPendingCustomerUpdates(context->db, context->clock);
    const QString serverId = textField(customer, u"id"_s);
    co_await pullCustomerPrescriptions(*context, serverId);
}

} // namespace

// One key per branch, so each resumes its own download: branch "b1" gives
// "delta:customers:b1:a-medias".
QString customersResumeKey(const QString& branchId)
{
    return u"delta:customers:"_s + branchId + u":a-medias"_s;
}

// Also called from the worker in readCustomers(), so it must touch nothing but its argument.
data::LocalCustomer customerFromServer(const QJsonObject& c)
{
    data::LocalCustomer customer;
    customer.id = textField(c, u"id"_s);
    customer.fullName = textField(c, u"fullName"_s);
    customer.document = textField(c, u"documentNumber"_s);
    customer.docType = textField(c, u"documentType"_s);
    customer.phone = textField(c, u"phone"_s);
    customer.email = textField(c, u"email"_s);
    customer.address = textField(c, u"address"_s);
    // A missing type keeps the default of LocalCustomer rather than becoming empty.
    if (const auto type = textField(c, u"customerType"_s); !type.isEmpty())
        customer.customerType = type;
    customer.allergies = textField(c, u"allergies"_s);
    customer.chronicConditions = textField(c, u"chronicConditions"_s);
    customer.birthDate = textField(c, u"birthDate"_s);
    // A missing or null isActive also keeps the default; only a value that is present decides.
    if (c.contains(u"isActive"_s) && !c.value(u"isActive"_s).isNull())
        customer.isActive = truthy(c.value(u"isActive"_s));
    // A missing credit limit reads as 0, as store credit does below; the fields read with
    // numberOf() are given no such fallback.
    customer.creditLimitUsd = numberOr(c.value(u"creditLimitUsd"_s), 0);
    customer.creditDays = numberOf(c.value(u"creditDays"_s));
    customer.defaultDiscountPercent = numberOf(c.value(u"defaultDiscountPercent"_s));
    customer.outstandingBalanceUsd = numberOf(c.value(u"outstandingBalanceUsd"_s));
    customer.storeCreditUsd = numberOr(c.value(u"storeCreditUsd"_s), 0);
    QJsonArray conditions;
    // Only id, type and name are kept from each condition. A value that is not an array yields an
    // empty list.
    for (const auto& value : c.value(u"clinicalConditions"_s).toArray()) {
        const auto condition = value.toObject();
        conditions.append(QJsonObject { { u"id"_s, condition.value(u"id"_s) },
            { u"type"_s, condition.value(u"type"_s) }, { u"name"_s, condition.value(u"name"_s) } });
    }
    customer.conditions = conditions;
    customer.refillRemindersOptOut = truthy(c.value(u"refillRemindersOptOut"_s));
    return customer;
}

// Not a coroutine itself: it copies the arguments into byCursor(), whose frame owns them, so the
// caller's strings may go away while the task is suspended. The context is passed as a pointer and
// must live until the task ends.
QCoro::Task<int> pullCustomers(SyncContext& context, const QString& branchId, bool force)
{
    const QString branch = branchId;
    return byCursor(&context, branch, force);
}

QCoro::Task<int> pullCustomersByPage(SyncContext& context, const QString& dataset, const std::optional<QString>& cursor)
{
    const QString name = dataset;
    const std::optional<QString> since = cursor;
    return byPage(&context, name, since);
}

QCoro::Task<> traerClienteALaCaja(SyncContext& context, const QString& customerId)
{
    // Copied for the same reason as in pullCustomers(): the id must survive the suspensions of
    // bringOne().
    const QString id = customerId;
    return bringOne(&context, id);
}

} // namespace talmir::sync
