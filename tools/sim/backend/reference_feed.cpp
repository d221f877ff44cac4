#include "sim/backend/reference_feed.h"

#include "sim/backend/backend_state.h"
#include "sim/http/http_message.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

QString uuid(QRandomGenerator& random)
{
    QString text;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            text += u'-';
        text += QString::number(random.bounded(16), 16);
    }
    return text;
}

QString dateOf(const QDate& date)
{
    return date.toString(Qt::ISODate);
}

QDate referenceDay(const DemoData& data)
{
    // The rates are laid out around the demo's reference day: the latest one is the next business day.
    QDate latest;
    for (const auto& value : data.exchangeRates) {
        const auto day = QDate::fromString(value.toObject().value(u"effectiveDate"_s).toString(), Qt::ISODate);
        if (day.isValid() && (!latest.isValid() || day > latest))
            latest = day;
    }
    return latest.isValid() ? latest.addDays(-1) : QDate::currentDate();
}

QDateTime at(const QDate& day, int hour)
{
    return QDateTime(day, QTime(hour, 0), Qt::UTC);
}

QJsonArray medicines(const DemoData& data)
{
    QJsonArray list;
    for (const auto& value : data.products) {
        const auto product = value.toObject();
        if (product.value(u"internalCode"_s).toString().startsWith(u"MED"_s))
            list.append(product);
    }
    return list;
}

} // namespace

const QList<QJsonObject>& CustomerOrder::of(const QJsonArray& customers)
{
    if (m_madeFrom == customers && m_sorted.size() == customers.size())
        return m_sorted;
    m_madeFrom = customers;
    std::vector<std::pair<QString, QJsonObject>> keyed;
    keyed.reserve(customers.size());
    for (const auto& value : customers) {
        const auto customer = value.toObject();
        keyed.emplace_back(customer.value(QStringLiteral("id")).toString(), customer);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_sorted.clear();
    m_sorted.reserve(static_cast<qsizetype>(keyed.size()));
    for (auto& entry : keyed)
        m_sorted.append(std::move(entry.second));
    return m_sorted;
}

const std::vector<LotOrder::Entry>& LotOrder::of(const QJsonArray& lots)
{
    // Same data as before: QJsonArray compares shared data at once.
    if (m_made && m_madeFrom == lots)
        return m_entries;
    m_entries.clear();
    m_entries.reserve(std::size_t(lots.size()));
    std::vector<QString> lotIds;
    lotIds.reserve(std::size_t(lots.size()));
    for (qsizetype i = 0; i < lots.size(); ++i) {
        const auto lot = lots[i].toObject();
        m_entries.push_back({ i, lot.value(u"productId"_s).toString(), lot.value(u"branchId"_s).toString(),
            lot.value(u"status"_s).toString() == u"available"_s });
        lotIds.push_back(lot.value(u"id"_s).toString());
    }
    const auto before = [&](std::size_t a, std::size_t b) {
        const int byProduct = QString::compare(m_entries[a].productId, m_entries[b].productId);
        return byProduct != 0 ? byProduct < 0 : lotIds[a] < lotIds[b];
    };
    std::vector<std::size_t> order(m_entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (!std::is_sorted(order.begin(), order.end(), before)) {
        std::sort(order.begin(), order.end(), before);
        std::vector<Entry> sorted;
        sorted.reserve(m_entries.size());
        for (const std::size_t i : order)
            sorted.push_back(std::move(m_entries[i]));
        m_entries = std::move(sorted);
    }
    m_madeFrom = lots;
    m_made = true;
    return m_entries;
}

namespace {

void buildPrescriptions(ReferenceFeed& feed, const DemoData& data, QRandomGenerator& random, const QDate& today)
{
    const auto meds = medicines(data);
    if (meds.isEmpty() || data.prescribers.isEmpty())
        return;
    const QStringList statuses { u"active"_s, u"active"_s, u"partially_dispensed"_s, u"fully_dispensed"_s };
    for (qsizetype c = 0; c < data.customers.size(); c += 4) {
        const auto customer = data.customers[c].toObject();
        const auto doctor = data.prescribers[random.bounded(static_cast<int>(data.prescribers.size()))].toObject();
        const auto status = statuses[random.bounded(static_cast<int>(statuses.size()))];
        const auto issued = today.addDays(-random.bounded(1, 25));
        QJsonArray items;
        const int count = random.bounded(1, 3);
        for (int i = 0; i < count; ++i) {
            const auto product = meds[random.bounded(static_cast<int>(meds.size()))].toObject();
            const double prescribed = random.bounded(1, 4);
            const double dispensed = status == u"fully_dispensed"_s ? prescribed
                : status == u"partially_dispensed"_s && i == 0      ? 1.0
                                                                    : 0.0;
            items.append(QJsonObject {
                { u"id"_s, uuid(random) },
                { u"productId"_s, product.value(u"id"_s) },
                { u"quantityPrescribed"_s, prescribed },
                { u"quantityDispensed"_s, std::min(dispensed, prescribed) },
                { u"posology"_s, u"1 cada 8 horas"_s },
                { u"product"_s,
                    QJsonObject { { u"description"_s, product.value(u"description"_s) },
                        { u"shortName"_s, product.value(u"shortName"_s) } } },
            });
        }
        feed.prescriptions.append(QJsonObject {
            { u"id"_s, uuid(random) },
            { u"customerId"_s, customer.value(u"id"_s) },
            { u"doctorName"_s, doctor.value(u"fullName"_s) },
            { u"doctorIdNumber"_s, doctor.value(u"nationalId"_s) },
            { u"prescriptionNumber"_s, QString::number(random.bounded(10000, 99999)) },
            { u"issuedAt"_s, dateOf(issued) },
            { u"expiresAt"_s, dateOf(issued.addDays(60)) },
            { u"status"_s, status },
            { u"notes"_s, QJsonValue::Null },
            { u"createdAt"_s, serverMoment(at(issued, 15)) },
            { u"updatedAt"_s, serverMoment(at(issued, 16)) },
            { u"items"_s, items },
        });
    }
}

void buildPromotions(ReferenceFeed& feed, const DemoData& data, QRandomGenerator& random, const QDate& today)
{
    if (data.products.isEmpty())
        return;
    const auto first = data.products.first().toObject();
    const auto some = data.products[data.products.size() / 2].toObject();
    const auto promotion = [&](const QString& name, const QString& type, double value, const QString& scopeType,
                               const QString& scopeId) {
        const auto id = uuid(random);
        return QJsonObject {
            { u"id"_s, id },
            { u"name"_s, name },
            { u"description"_s, QJsonValue::Null },
            { u"type"_s, type },
            { u"value"_s, value },
            { u"buyQuantity"_s, type == u"buy_x_get_y"_s ? QJsonValue(2) : QJsonValue(QJsonValue::Null) },
            { u"getQuantity"_s, type == u"buy_x_get_y"_s ? QJsonValue(1) : QJsonValue(QJsonValue::Null) },
            { u"minQuantity"_s, 1 },
            { u"maxUses"_s, QJsonValue::Null },
            { u"usesCount"_s, 0 },
            { u"priority"_s, 10 },
            { u"stackable"_s, false },
            { u"effectiveFrom"_s, serverMoment(at(today.addDays(-10), 4)) },
            { u"effectiveTo"_s, serverMoment(at(today.addDays(40), 4)) },
            { u"isActive"_s, true },
            { u"maxDiscountAmount"_s, QJsonValue::Null },
            { u"maxDiscountPercent"_s, QJsonValue::Null },
            { u"discountMode"_s, QJsonValue::Null },
            { u"daysOfWeek"_s, QJsonValue::Null },
            { u"hourFrom"_s, QJsonValue::Null },
            { u"hourTo"_s, QJsonValue::Null },
            { u"scopes"_s,
                QJsonArray {
                    QJsonObject { { u"id"_s, uuid(random) }, { u"promotionId"_s, id }, { u"scopeType"_s, scopeType },
                        { u"scopeId"_s, scopeId }, { u"categoryIds"_s, QJsonValue::Null } } } },
        };
    };
    feed.promotions.append(promotion(u"10 % en "_s + first.value(u"category"_s).toObject().value(u"name"_s).toString(),
        u"percentage"_s, 10, u"category"_s, first.value(u"categoryId"_s).toString()));
    feed.promotions.append(promotion(u"Lleve 2 y pague 1: "_s + some.value(u"shortName"_s).toString(), u"buy_x_get_y"_s,
        0, u"product"_s, some.value(u"id"_s).toString()));
}

void buildLocations(ReferenceFeed& feed, const DemoData& data, QRandomGenerator& random)
{
    for (const auto& value : data.branches) {
        const auto branchId = value.toObject().value(u"id"_s).toString();
        QJsonArray list;
        for (qsizetype p = 0; p < data.products.size(); p += 3) {
            const auto product = data.products[p].toObject();
            const auto shelf = u"%1%2-%3"_s.arg(QChar(u'A' + random.bounded(6)))
                                   .arg(random.bounded(1, 9))
                                   .arg(random.bounded(1, 20), 2, 10, QLatin1Char('0'));
            QJsonArray codes { shelf };
            if (random.bounded(5) == 0)
                codes.append(u"DEP-%1"_s.arg(random.bounded(1, 5)));
            list.append(QJsonObject { { u"productId"_s, product.value(u"id"_s) }, { u"codigos"_s, codes },
                { u"habitual"_s, random.bounded(4) == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(shelf) } });
        }
        feed.locations.insert(branchId, list);
    }
}

void buildQuotes(ReferenceFeed& feed, const DemoData& data, QRandomGenerator& random, const QDate& today)
{
    if (data.branches.isEmpty() || data.products.isEmpty() || data.customers.isEmpty())
        return;
    for (int q = 0; q < 6; ++q) {
        const auto branchId = data.branches[q % data.branches.size()].toObject().value(u"id"_s).toString();
        const auto customer = data.customers[random.bounded(static_cast<int>(data.customers.size()))].toObject();
        const auto product = data.products[random.bounded(static_cast<int>(data.products.size()))].toObject();
        const double price = product.value(u"currentPriceUsd"_s).toDouble();
        const auto issued = today.addDays(-random.bounded(0, 60));
        feed.quotes.append(QJsonObject {
            { u"id"_s, uuid(random) },
            { u"quoteNumber"_s, u"COT-%1"_s.arg(1000 + q) },
            { u"branchId"_s, branchId },
            { u"customerId"_s, customer.value(u"id"_s) },
            { u"recipientName"_s, customer.value(u"fullName"_s) },
            { u"recipientDoc"_s,
                customer.value(u"documentType"_s).toString() + u'-' + customer.value(u"documentNumber"_s).toString() },
            { u"issueDate"_s, dateOf(issued) },
            { u"validUntil"_s, dateOf(issued.addDays(15)) },
            { u"totalUsd"_s, price * 2 },
            { u"status"_s, u"open"_s },
            { u"items"_s,
                QJsonArray { QJsonObject { { u"productId"_s, product.value(u"id"_s) },
                    { u"description"_s, product.value(u"description"_s) }, { u"quantity"_s, 2 },
                    { u"unitPriceUsd"_s, price } } } },
        });
    }
}

void buildTickets(ReferenceFeed& feed, const DemoData& data, QRandomGenerator& random, const QDate& today)
{
    if (data.terminals.isEmpty() || data.products.isEmpty())
        return;
    for (int t = 0; t < 12; ++t) {
        const auto& terminal = data.terminals[t % data.terminals.size()];
        const auto product = data.products[random.bounded(static_cast<int>(data.products.size()))].toObject();
        const double price = product.value(u"currentPriceUsd"_s).toDouble();
        const auto day = today.addDays(-random.bounded(0, 20));
        feed.tickets.append(QJsonObject {
            { u"id"_s, uuid(random) },
            { u"ticketNumber"_s, 500 + t },
            { u"provisionalNumber"_s, QJsonValue::Null },
            { u"terminalId"_s, terminal.id },
            { u"branchId"_s, terminal.branchId },
            { u"cashSessionId"_s, uuid(random) },
            { u"customerId"_s, QJsonValue::Null },
            { u"status"_s, u"finalized"_s },
            { u"type"_s, u"sale"_s },
            { u"totalUsd"_s, price },
            { u"exchangeRateUsdBs"_s, 300.0 },
            { u"createdAt"_s, serverMoment(at(day, 14)) },
            { u"updatedAt"_s, serverMoment(at(day, 14)) },
            { u"fiscalDocumentNumber"_s, QJsonValue::Null },
            { u"fiscalDocumentDate"_s, QJsonValue::Null },
            { u"fiscalMachineSerial"_s, QJsonValue::Null },
            { u"items"_s,
                QJsonArray { QJsonObject { { u"id"_s, uuid(random) }, { u"productId"_s, product.value(u"id"_s) },
                    { u"description"_s, product.value(u"description"_s) }, { u"quantity"_s, 1 },
                    { u"unitPriceUsd"_s, price } } } },
        });
    }
}

qsizetype indexOfId(const QJsonArray& list, const QString& id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].toObject().value(u"id"_s).toString() == id)
            return i;
    }
    return -1;
}

void touch(QJsonArray& list, const QString& id, const QJsonObject& changes, const QDateTime& at)
{
    const auto index = indexOfId(list, id);
    if (index < 0)
        return;
    auto record = list[index].toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        record.insert(it.key(), it.value());
    record.insert(u"updatedAt"_s, serverMoment(at));
    list[index] = record;
}

} // namespace

ReferenceFeed& referenceFeed(TenantState& tenant)
{
    if (!tenant.referenceFeed) {
        auto feed = std::make_shared<ReferenceFeed>();
        const auto& data = tenant.data;
        QRandomGenerator random(static_cast<quint32>(qHash(data.tenantSubdomain)) ^ 0x5eedu);
        const auto today = referenceDay(data);
        buildPrescriptions(*feed, data, random, today);
        buildPromotions(*feed, data, random, today);
        buildLocations(*feed, data, random);
        buildQuotes(*feed, data, random, today);
        buildTickets(*feed, data, random, today);
        feed->paymentProviders = QJsonObject { { u"pagoMovil"_s,
            QJsonObject { { u"proveedor"_s, u"banco-andino"_s }, { u"activo"_s, true } } } };
        tenant.referenceFeed = feed;
    }
    return *tenant.referenceFeed;
}

void RecordTexts::follow(const QJsonArray& all)
{
    if (m_madeFrom == all && m_texts.size() == std::size_t(all.size()))
        return;
    m_madeFrom = all;
    m_texts.assign(std::size_t(all.size()), QByteArray());
}

QByteArray RecordTexts::list(const QList<qsizetype>& indices, qsizetype from, qsizetype to)
{
    QByteArray text = "[";
    for (qsizetype i = from; i < to; ++i) {
        auto& record = m_texts[std::size_t(indices[i])];
        if (record.isEmpty())
            record = toJson(m_madeFrom[indices[i]]);
        if (i > from)
            text += ',';
        text += record;
    }
    return text + ']';
}

void RecordTexts::writeAll(const QJsonArray& all)
{
    follow(all);
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (m_texts[std::size_t(i)].isEmpty())
            m_texts[std::size_t(i)] = toJson(all[i]);
    }
}

void writeRecordTexts(TenantState& tenant)
{
    auto& feed = referenceFeed(tenant);
    feed.productTexts.writeAll(tenant.data.products);
    feed.lotTexts.writeAll(tenant.data.lots);
    feed.lotOrder.of(tenant.data.lots);
}

QString serverMoment(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

QString locationsFingerprint(const QJsonArray& locations)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(locations).toJson(QJsonDocument::Compact), QCryptographicHash::Sha1)
            .toHex()
            .left(16));
}

void touchProduct(TenantState& tenant, const QString& productId, const QJsonObject& changes, const QDateTime& at)
{
    touch(tenant.data.products, productId, changes, at);
}

void touchCustomer(TenantState& tenant, const QString& customerId, const QJsonObject& changes, const QDateTime& at)
{
    touch(tenant.data.customers, customerId, changes, at);
}

void replaceProductLots(
    TenantState& tenant, const QString& productId, const QString& branchId, const QJsonArray& lots, const QDateTime& at)
{
    QJsonArray kept;
    for (const auto& value : tenant.data.lots) {
        const auto lot = value.toObject();
        if (lot.value(u"productId"_s).toString() == productId && lot.value(u"branchId"_s).toString() == branchId)
            continue;
        kept.append(lot);
    }
    for (const auto& lot : lots)
        kept.append(lot);
    tenant.data.lots = kept;
    referenceFeed(tenant).lotsChangedAt.insert(productId, at);
}

} // namespace talmir::sim
