#include "sync/prescription_pull.h"

#include "core/endpoints.h"
#include "data/pending_tickets_repository.h"
#include "data/till_values.h"
#include "sync/background_writes.h"
#include "sync/delta_cursor.h"
#include "sync/pull_json.h"

#include "core/chained_error.h"

#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcPrescriptionPull, "talmir.sync.recipes")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

const QString kActive = u"active"_s;
const QString kPartial = u"partially_dispensed"_s;

// A full download empties the mirror, except the prescriptions captured here that wait to go up: a
// queued sale may dispense them, and the server does not have them yet.
const QString kDeleteItemsNotQueued = u"DELETE FROM prescription_items WHERE prescription_id NOT IN "
                                      u"(SELECT id FROM pending_prescriptions)"_s;
const QString kDeleteNotQueued = u"DELETE FROM prescriptions WHERE id NOT IN (SELECT id FROM pending_prescriptions)"_s;
const QString kKnownCustomers = u"SELECT id FROM customers WHERE id IN (SELECT value FROM json_each(?))"_s;

bool isOpen(const QString& status)
{
    return status == kActive || status == kPartial;
}

// A prescription of a customer the mirror does not hold would break its reference: it waits until
// that customer is pulled (traerClienteALaCaja brings both).
QList<data::Prescription> withKnownCustomer(db::Database& db, const QList<data::Prescription>& prescriptions)
{
    QStringList customerIds;
    for (const auto& p : prescriptions) {
        if (!p.customerId.isEmpty())
            customerIds.append(p.customerId);
    }
    customerIds = data::distinctNonEmpty(customerIds);
    QSet<QString> known;
    if (!customerIds.isEmpty()) {
        const auto rows = db.select(kKnownCustomers, { data::jsonText(QJsonArray::fromStringList(customerIds)) });
        for (const auto& row : rows)
            known.insert(row.value(u"id"_s).toString());
    }
    QList<data::Prescription> kept;
    int skipped = 0;
    for (const auto& p : prescriptions) {
        if (p.customerId.isEmpty() || known.contains(p.customerId))
            kept.append(p);
        else
            ++skipped;
    }
    if (skipped > 0) {
        qCInfo(lcPrescriptionPull).noquote()
            << "[recipes]" << skipped << "récipe(s) de clientes que esta caja aún no tiene: quedan para después.";
    }
    return kept;
}

QSet<QString> itemIdsOf(const QList<data::Prescription>& prescriptions)
{
    QSet<QString> ids;
    for (const auto& p : prescriptions) {
        for (const auto& item : p.items)
            ids.insert(item.id);
    }
    return ids;
}

// The records of a read, kept on the workers that read its pages and handed whole to the writer, which
// frees them: tens of thousands of prescriptions joined, filtered, copied and freed on the window's thread
// held it for half a second. Pages are read one after another, so one worker at a time touches it.
struct PrescriptionsRead
{
    QList<data::Prescription> lista; // the rows with an id
    QJsonValue asOf; // of the read's first page
};

// What the window's thread learns of a page read on a worker.
struct PrescriptionPage
{
    bool readable = false;
    std::optional<qint64> total;
    int rows = 0;
};

PrescriptionPage readPrescriptions(
    const QByteArray& body, bool first, PrescriptionsRead* into, const std::shared_ptr<PagesSeen>& seen)
{
    PrescriptionPage page;
    const auto answer = parsedBody(body);
    const auto object = answer ? answer->toObject() : QJsonObject();
    if (!answer || !answer->isObject() || !object.value(u"data"_s).isArray())
        return page;
    page.readable = true;
    if (first)
        into->asOf = ownValue(object.value(u"asOf"_s));
    page.total = totalOf(*answer);
    const auto rows = object.value(u"data"_s).toArray();
    page.rows = static_cast<int>(rows.size());
    if (rows.isEmpty())
        return page;
    seen->page(idsOf(rows));
    const auto entries = entriesWithId(rows, u"récipes"_s);
    into->lista.reserve(into->lista.size() + entries.size());
    for (const auto& row : entries)
        into->lista.append(prescriptionFromServer(row.toObject()));
    return page;
}

// Every page of the query, read on workers into `into`; with `takeAsOf`, the asOf of its first page.
QCoro::Task<> pages(SyncContext* context, QueryParams query, std::shared_ptr<PrescriptionsRead> into, bool takeAsOf)
{
    qint64 received = 0;
    auto seen = std::make_shared<PagesSeen>(u"récipes"_s);
    for (int page = 1;; ++page) {
        QueryParams own = query;
        own.append({ u"page"_s, QString::number(page) });
        own.append({ u"limit"_s, QString::number(kPrescriptionsPage) });
        auto answer = co_await getBodyWithQuery(context->client, endpoints.prescriptions.root, own);
        QByteArray body = std::move(answer.body);
        answer = BackendResponse();
        auto reading = QtConcurrent::run(readPrescriptions, std::move(body), takeAsOf && page == 1, into.get(), seen);
        const PrescriptionPage read = co_await reading;
        reading = {};
        if (!read.readable)
            throw ChainedError(u"La lista de récipes llegó ilegible: se conserva la que había."_s);
        if (read.rows == 0)
            break;
        if (seen->stopped)
            std::rethrow_exception(seen->stopped);
        received += read.rows;
        if (endsList(received, read.total))
            break;
    }
}

// The records of a read, taken out of it on the writer's thread: they are freed there when the write ends.
QList<data::Prescription> takeRecords(const std::shared_ptr<PrescriptionsRead>& read)
{
    return std::exchange(read->lista, {});
}

QCoro::Task<int> pull(SyncContext* context, QString branchId, bool force)
{
    auto& db = context->db;
    const auto& clock = context->clock;
    const QString dataset = prescriptionsDataset(branchId);
    const auto cursor = leerCursorDelta(db, clock, dataset, force, kPrescriptionsFullEveryMs);
    // Counted by the write, which alone knows which customers the mirror holds.
    auto written = std::make_shared<int>(0);
    auto read = std::make_shared<PrescriptionsRead>();

    if (cursor) {
        const QueryParams query { { u"updatedSince"_s, *cursor } };
        co_await pages(context, query, read, true);
        // Named, not a temporary of the co_await: such temporaries are destroyed twice by this compiler.
        const BackgroundWrites::Unit write = [&clock, read, dataset, written](db::Database& connection) {
            const QList<data::Prescription> changed = takeRecords(read);
            QList<data::Prescription> open;
            QStringList closed;
            for (const auto& p : changed) {
                if (isOpen(p.status))
                    open.append(p);
                else
                    closed.append(p.id);
            }
            const auto kept = withKnownCustomer(connection, open);
            data::upsertLocalPrescriptions(connection, clock, kept);
            data::deleteLocalPrescriptions(connection, closed);
            reapplyQueuedPrescriptionDispenses(connection, clock, itemIdsOf(kept));
            guardarCursorDelta(connection, clock, dataset, read->asOf, false);
            *written = static_cast<int>(kept.size());
        };
        read.reset();
        co_await writeOffThread(db, write);
        co_return *written;
    }

    const QueryParams activeQuery { { u"status"_s, kActive } };
    const QueryParams partialQuery { { u"status"_s, kPartial } };
    co_await pages(context, activeQuery, read, true);
    co_await pages(context, partialQuery, read, false);
    // Written off the window's thread, with the cursor: a cursor never runs ahead of what was written.
    const BackgroundWrites::Unit write = [&clock, read, dataset, written](db::Database& connection) {
        const QList<data::Prescription> all = takeRecords(read);
        const auto kept = withKnownCustomer(connection, all);
        connection.execute(kDeleteItemsNotQueued);
        connection.execute(kDeleteNotQueued);
        data::upsertLocalPrescriptions(connection, clock, kept);
        // Only the rows that came from the server: a prescription kept from the queue already carries
        // what its sales dispensed.
        reapplyQueuedPrescriptionDispenses(connection, clock, itemIdsOf(kept));
        guardarCursorDelta(connection, clock, dataset, read->asOf, true);
        *written = static_cast<int>(kept.size());
    };
    read.reset();
    co_await writeOffThread(db, write);
    co_return *written;
}

QCoro::Task<> ofCustomer(SyncContext* context, QString customerId)
{
    const QueryParams activeQuery { { u"customerId"_s, customerId }, { u"status"_s, kActive } };
    const QueryParams partialQuery { { u"customerId"_s, customerId }, { u"status"_s, kPartial } };
    auto read = std::make_shared<PrescriptionsRead>();
    co_await pages(context, activeQuery, read, true);
    co_await pages(context, partialQuery, read, false);
    auto all = withKnownCustomer(context->db, read->lista);
    if (all.isEmpty())
        co_return;
    data::upsertLocalPrescriptions(context->db, context->clock, all);
    reapplyQueuedPrescriptionDispenses(context->db, context->clock, itemIdsOf(all));
}

} // namespace

data::Prescription prescriptionFromServer(const QJsonObject& p)
{
    data::Prescription prescription;
    prescription.id = textField(p, u"id"_s);
    prescription.customerId = textField(p, u"customerId"_s);
    prescription.doctorName = textField(p, u"doctorName"_s);
    prescription.doctorIdNumber = textField(p, u"doctorIdNumber"_s);
    prescription.prescriptionNumber = textField(p, u"prescriptionNumber"_s);
    prescription.issuedAt = textField(p, u"issuedAt"_s);
    prescription.expiresAt = textField(p, u"expiresAt"_s);
    prescription.status = textField(p, u"status"_s);
    prescription.notes = textField(p, u"notes"_s);
    prescription.createdAt = textField(p, u"createdAt"_s);
    for (const auto& value : p.value(u"items"_s).toArray()) {
        const auto i = value.toObject();
        data::PrescriptionItem item;
        item.id = textField(i, u"id"_s);
        // An item without its id could neither be dispensed nor matched again.
        if (item.id.isEmpty())
            continue;
        item.prescriptionId = prescription.id;
        item.productId = textField(i, u"productId"_s);
        item.quantityPrescribed = numberOr(i.value(u"quantityPrescribed"_s), 0);
        item.quantityDispensed = numberOr(i.value(u"quantityDispensed"_s), 0);
        item.posology = textField(i, u"posology"_s);
        const auto product = i.value(u"product"_s).toObject();
        item.productDescription = textField(product, u"description"_s);
        item.productShortName = textField(product, u"shortName"_s);
        prescription.items.append(item);
    }
    return prescription;
}

QCoro::Task<PrescriptionPages> fetchPrescriptionPages(SyncContext& context, const QueryParams& query)
{
    const QueryParams own = query;
    auto read = std::make_shared<PrescriptionsRead>();
    co_await pages(&context, own, read, true);
    co_return PrescriptionPages { std::move(read->lista), read->asOf };
}

QCoro::Task<int> pullPrescriptions(SyncContext& context, const QString& branchId, bool force)
{
    const QString branch = branchId;
    return pull(&context, branch, force);
}

QCoro::Task<> pullCustomerPrescriptions(SyncContext& context, const QString& customerId)
{
    const QString id = customerId;
    return ofCustomer(&context, id);
}

void reapplyQueuedPrescriptionDispenses(
    db::Database& db, const Clock& clock, const std::optional<QSet<QString>>& itemIds)
{
    try {
        const auto dispensed = data::unsyncedPrescriptionDispenses(db);
        int count = 0;
        db.transaction([&] {
            for (auto it = dispensed.cbegin(); it != dispensed.cend(); ++it) {
                if (itemIds && !itemIds->contains(it.key()))
                    continue;
                data::incrementLocalPrescriptionItemDispensed(db, clock, it.key(), it.value());
                ++count;
            }
        });
        if (count > 0) {
            qCInfo(lcPrescriptionPull).noquote()
                << "[recipes]" << count << "ítem(s) de récipe re-imputados desde la cola.";
        }
    } catch (const std::exception& error) {
        qCWarning(lcPrescriptionPull).noquote()
            << "[recipes] no se pudo re-imputar lo dispensado sin subir:" << QString::fromUtf8(error.what());
    }
}

} // namespace talmir::sync
