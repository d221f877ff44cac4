/*
 * Matches sold lines with their lots, first as data and then as dialog rows. lotesDeLaVenta() asks
 * the server for a registered sale's lots, saleLotsFromAnswer() checks the answer and works out
 * what each line still lacks, and lotsToDeliverRows() lays the result out as text. Allocations are
 * keyed by product id throughout, and an answer that can't be used gives way to the plan the
 * caller passed in.
 */
#include "pos/lots_to_deliver.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/formatters.h"
#include "sync/pull_json.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcLots, "talmir.pos.lots")

QString units(double quantity)
{
    return formatDecimal(quantity, 0, 3);
}

// Presence decides, not content: if key exists but holds null or a number, the result is empty and
// the other name is not tried.
QString firstText(const QJsonObject& object, const QString& key, const QString& other)
{
    const QJsonValue value = object.contains(key) ? object.value(key) : object.value(other);
    return value.isString() ? value.toString().trimmed() : QString();
}

} // namespace

QString lotExpiryMonth(const QString& vence)
{
    // Only the date part is parsed, so "2026-03-31T00:00:00" still gives "03/2026".
    const QDate date = QDate::fromString(vence.left(10), Qt::ISODate);
    if (!date.isValid())
        return u"Sin vencimiento"_s;
    return date.toString(u"MM/yyyy"_s);
}

QList<LotsToDeliverRow> lotsToDeliverRows(const QList<SoldLine>& lines, const QMap<QString, LotAllocation>& allocations)
{
    QList<LotsToDeliverRow> rows;
    for (const SoldLine& line : lines) {
        LotsToDeliverRow first { line.name, units(line.quantity), {}, {}, {} };
        const auto found = allocations.constFind(line.productId);
        // A product absent from the map is still being looked up, which differs from one present
        // with no lots.
        if (found == allocations.cend()) {
            first.lote = u"Consultando…"_s;
            rows << first;
            continue;
        }
        const LotAllocation& allocation = *found;
        // Nothing allotted and nothing missing: a positive quantity means the product carries no
        // lot, a zero one that no units have been scanned yet.
        if (allocation.lotes.isEmpty() && !(allocation.falta > 0)) {
            first.lote = line.quantity > 0 ? u"No lleva lote"_s : u"Falta escanear"_s;
            rows << first;
            continue;
        }
        // Tells whether the line's name and quantity were already shown. For 5 units with lots of
        // 3 and 1 and 1 missing, three rows result, and only the first has them. If no lot was
        // found, the missing row carries them instead.
        bool named = false;
        for (const LotTaken& lot : allocation.lotes) {
            LotsToDeliverRow row = named ? LotsToDeliverRow {} : first;
            row.lote = lot.lote;
            row.entregar = units(lot.cantidad);
            row.vence = lotExpiryMonth(lot.vence);
            rows << row;
            named = true;
        }
        if (allocation.falta > 0) {
            LotsToDeliverRow row = named ? LotsToDeliverRow {} : first;
            row.lote = u"%1 sin lote disponible"_s.arg(units(allocation.falta));
            rows << row;
        }
    }
    return rows;
}

// One malformed entry rejects the whole answer, so the cashier never sees a partial list of lots
// as if it were complete.
std::optional<QMap<QString, LotAllocation>> saleLotsFromAnswer(const QJsonValue& answer, const QList<SoldLine>& lines)
{
    // No answer is no lots: every unit of the sale is missing its lot.
    const std::optional<QJsonArray> list
        = answer.isNull() || answer.isUndefined() ? std::optional(QJsonArray {}) : sync::listOrData(answer);
    if (!list)
        return std::nullopt;
    QMap<QString, QList<LotTaken>> byProduct;
    for (const QJsonValue& value : *list) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject entry = value.toObject();
        const QString productId = firstText(entry, u"productId"_s, u"product_id"_s);
        const QJsonValue amount
            = entry.contains(u"cantidad"_s) ? entry.value(u"cantidad"_s) : entry.value(u"quantity"_s);
        // The amount must be a JSON number: the text "3" is refused, while 0 is accepted.
        if (productId.isEmpty() || !amount.isDouble() || !std::isfinite(amount.toDouble()) || amount.toDouble() < 0)
            return std::nullopt;
        const QString number = firstText(entry, u"lote"_s, u"lotNumber"_s);
        const QString expiry = lotExpiryShown(firstText(entry, u"vence"_s, u"expirationDate"_s));
        byProduct[productId] << LotTaken { number.isEmpty() ? u"Sin número"_s : number, expiry,
            roundQuantity(amount.toDouble()) };
    }
    QMap<QString, LotAllocation> allocations;
    for (const SoldLine& line : lines) {
        LotAllocation allocation;
        allocation.lotes = byProduct.value(line.productId);
        double taken = 0;
        for (const LotTaken& lot : std::as_const(allocation.lotes))
            taken += lot.cantidad;
        // A line of 10 with lots of 4 and 3.5 lacks 2.5. Rounding removes floating point residue
        // that would otherwise show as a tiny shortage, and a surplus counts as none missing.
        const double missing = roundQuantity(line.quantity - taken);
        allocation.falta = missing > 0 ? missing : 0;
        allocations.insert(line.productId, allocation);
    }
    return allocations;
}

// The ticket id, lines and fallback are taken by value so they live in the coroutine across the
// wait. The client is only referenced and must outlive the task.
QCoro::Task<QMap<QString, LotAllocation>> lotesDeLaVenta(
    BackendClient& client, QString ticketId, QList<SoldLine> lines, QMap<QString, LotAllocation> fallback, bool enabled)
{
    if (!enabled || ticketId.isEmpty())
        co_return fallback;
    try {
        const BackendResponse answer = co_await client.get(endpoints.sales.lotesDeLaVenta(ticketId));
        if (auto allocations = saleLotsFromAnswer(answer.data, lines))
            co_return *allocations;
        qCWarning(lcLots) << "unreadable lots of sale" << ticketId << "; the checkout's plan is shown";
    } catch (const std::exception& error) {
        // A failed request ends here as a log entry, so the caller gets the fallback and not an
        // exception.
        qCInfo(lcLots) << "lots of sale not read:" << error.what();
    }
    co_return fallback;
}

} // namespace talmir::pos
