#include "sync/location_pull.h"

#include "core/endpoints.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"
#include "sync/pull_json.h"
#include "sync/upload_failure.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLocationPull, "talmir.sync.locations")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

const QString kDeleteBranch = u"DELETE FROM product_locations WHERE branch_id = ?"_s;
const QString kInsert = u"INSERT OR REPLACE INTO product_locations (product_id, branch_id, codes, habitual) VALUES"_s;
const QString kRow = u"(?,?,?,?)"_s;
const QString kOfProducts = u"SELECT product_id, codes, habitual FROM product_locations WHERE branch_id = ? "
                            u"AND product_id IN (SELECT value FROM json_each(?))"_s;
constexpr int kIdsPerRead = 500;

QCoro::Task<int> pull(SyncContext* context, QString branchId, bool force)
{
    const QString key = locationsMarkKey(branchId);
    std::exception_ptr failure;
    try {
        QueryParams query;
        if (!force) {
            std::optional<QString> stored;
            try {
                stored = data::leerMarca(context->db, key);
            } catch (const std::exception&) { }
            if (stored && !stored->isEmpty())
                query.append({ u"huella"_s, *stored });
        }
        const auto answer = co_await getWithQuery(context->client, endpoints.inventory.ubicacionesDeLaCaja, query);
        const auto body = answer.data.toObject();
        if (body.value(u"sinCambios"_s).toBool())
            co_return 0;
        const auto productos = body.value(u"productos"_s);
        const auto huella = body.value(u"huella"_s);
        if (!productos.isArray() || !huella.isString())
            throw ChainedError(UBICACIONES_ILEGIBLES);
        context->db.transaction([&] {
            replaceProductLocations(context->db, branchId, productos.toArray());
            data::guardarMarca(context->db, context->clock, key, huella.toString());
        });
        co_return static_cast<int>(productos.toArray().size());
    } catch (...) {
        failure = std::current_exception();
    }
    if (getHttpStatus(failure) != 404 && !isNetworkError(failure)) {
        qCWarning(lcLocationPull).noquote() << "[ubicaciones] no se pudieron poner al día; se quedan las que había:"
                                            << failureMessage(failure, u"sin detalle"_s);
    }
    co_return 0;
}

} // namespace

QString locationsMarkKey(const QString& branchId)
{
    return u"ubicaciones:"_s + branchId;
}

int replaceProductLocations(db::Database& db, const QString& branchId, const QJsonArray& productos)
{
    QList<QVariantList> rows;
    for (const auto& value : productos) {
        const auto entry = value.toObject();
        const auto productId = textField(entry, u"productId"_s);
        QStringList codes;
        for (const auto& code : entry.value(u"codigos"_s).toArray()) {
            const auto text = code.isString() ? code.toString() : textField(QJsonObject { { u"c"_s, code } }, u"c"_s);
            if (!text.isEmpty())
                codes.append(text);
        }
        if (productId.isEmpty() || codes.isEmpty())
            continue;
        rows.append({ productId, branchId, codes.join(u","_s), boundValue(entry.value(u"habitual"_s)) });
    }
    db.transaction([&] {
        db.execute(kDeleteBranch, { branchId });
        db.insertInBatches(kInsert, kRow, rows);
    });
    return static_cast<int>(rows.size());
}

QHash<QString, data::ProductLocation> findProductLocations(
    db::Database& db, const QStringList& productIds, const QString& branchId)
{
    QHash<QString, data::ProductLocation> found;
    const auto ids = data::distinctNonEmpty(productIds);
    for (qsizetype from = 0; from < ids.size(); from += kIdsPerRead) {
        const auto slice = data::jsonText(QJsonArray::fromStringList(ids.mid(from, kIdsPerRead)));
        for (const auto& row : db.select(kOfProducts, { branchId, slice })) {
            const auto text = data::textOf(row.value(u"habitual"_s)) + u';' + row.value(u"codes"_s).toString();
            if (const auto location = data::parseProductLocation(text))
                found.insert(row.value(u"product_id"_s).toString(), *location);
        }
    }
    return found;
}

QCoro::Task<int> pullProductLocations(SyncContext& context, const QString& branchId, bool force)
{
    const QString branch = branchId;
    return pull(&context, branch, force);
}

} // namespace talmir::sync
