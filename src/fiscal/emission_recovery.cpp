/*
 * Settles journal rows whose outcome is open and turns a printed one into the data needed to
 * register its sale. For each row the method is looked up, its check gives a verdict, the journal
 * is updated to match and a RecoveryItem carries the result. From such an item, or straight from a
 * row, the numbers and the saved JSON snapshot are joined into an OrphanSale, which can travel as
 * JSON and have its lines compared with a cart. The database, clock and emission are held by
 * reference and must outlive the object and its running tasks.
 */
#include "fiscal/emission_recovery.h"

#include "core/event_bus.h"
#include "fiscal/fiscal_emission.h"
#include "sync/sqlite_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcRecovery, "talmir.fiscal.recovery")

namespace {

// Numeric texts count as well as numbers, so "2.5" gives 2.5. A missing, malformed or non-finite
// value becomes 0, so one bad field does not lose the line.
double numberOr0(const QJsonValue& value)
{
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return 0;
}

QString textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    // Keeps as many digits as are needed to read the same double back; the default of six would
    // turn 1234567 into 1.23457e+06.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return {};
}

// Broken JSON, or JSON that is not an object, is treated like no snapshot, so the row can still be
// reviewed without its sale data.
std::optional<QJsonObject> snapshotOf(const QString& json)
{
    if (json.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> provisionalOf(const std::optional<QJsonObject>& snapshot)
{
    if (!snapshot)
        return std::nullopt;
    const QString number = textOf(snapshot->value(u"documentNumber"_s));
    if (number.isEmpty())
        return std::nullopt;
    return number;
}

// Keeps a missing list apart from an empty one: without an array the answer is none, which
// sameSaleLines takes as a match, while [] gives an empty list that matches only an empty cart. An
// element that is not an object becomes a line with no name and zeros.
std::optional<QList<SaleLineRef>> linesOf(const QJsonValue& lines)
{
    if (!lines.isArray())
        return std::nullopt;
    QList<SaleLineRef> out;
    for (const QJsonValue& value : lines.toArray()) {
        const QJsonObject line = value.toObject();
        out.append({ textOf(line.value(u"name"_s)), numberOr0(line.value(u"quantity"_s)),
            numberOr0(line.value(u"unitPrice"_s)) });
    }
    return out;
}

// The text by which two lines are compared. The price is cut to four decimals so that tiny
// arithmetic differences do not count, while the quantity keeps its full precision: " Café ", 2
// and 1.5 give "CAFÉ|2|1.5000".
QString lineKey(const SaleLineRef& line)
{
    const double price = std::isfinite(line.unitPrice) ? line.unitPrice : 0;
    return line.name.trimmed().toUpper() + u'|' + QString::number(line.quantity, 'g', QLocale::FloatingPointShortest)
        + u'|' + QString::number(price, 'f', 4);
}

// Sorting makes the order of lines irrelevant, but repeated lines stay repeated: two lines of
// quantity 1 do not match one line of quantity 2.
QString joinedKeys(const QList<SaleLineRef>& lines)
{
    QStringList keys;
    for (const SaleLineRef& line : lines)
        keys.append(lineKey(line));
    std::sort(keys.begin(), keys.end());
    return keys.join(u'\n');
}

// A counter without its kind is not passed on, so the method's check then runs with none.
// settleEarlierEmission differs here: it reads an empty kind as "invoice".
std::optional<CounterBefore> counterOfRow(const data::EmissionRow& row)
{
    if (!row.counterBefore || row.counterKind.isEmpty())
        return std::nullopt;
    CounterBefore before;
    before.kind = row.counterKind;
    before.machineSerial = row.machineSerial;
    before.port = row.port;
    before.value = row.counterBefore;
    return before;
}

} // namespace

QJsonObject OrphanSale::toJson() const
{
    // A missing date is written as null and missing lines leave their key out; fromJson reads both
    // back as none.
    QJsonObject json { { u"clientUuid"_s, clientUuid }, { u"documentType"_s, documentType },
        { u"emittedAt"_s, emittedAt ? QJsonValue(*emittedAt) : QJsonValue() }, { u"fiscalNumber"_s, fiscalNumber },
        { u"methodKey"_s, methodKey }, { u"provisionalNumber"_s, provisionalNumber } };
    if (lineas) {
        QJsonArray lines;
        for (const SaleLineRef& line : *lineas) {
            lines.append(QJsonObject {
                { u"name"_s, line.name }, { u"quantity"_s, line.quantity }, { u"unitPrice"_s, line.unitPrice } });
        }
        json.insert(u"lineas"_s, lines);
    }
    return json;
}

std::optional<OrphanSale> OrphanSale::fromJson(const QJsonObject& json)
{
    OrphanSale sale;
    sale.fiscalNumber = textOf(json.value(u"fiscalNumber"_s));
    // The fiscal number is the one field that must be present; the others fall back to empty text
    // or none.
    if (sale.fiscalNumber.isEmpty())
        return std::nullopt;
    sale.clientUuid = textOf(json.value(u"clientUuid"_s));
    sale.documentType = textOf(json.value(u"documentType"_s));
    const QString emittedAt = textOf(json.value(u"emittedAt"_s));
    if (!emittedAt.isEmpty())
        sale.emittedAt = emittedAt;
    sale.lineas = linesOf(json.value(u"lineas"_s));
    sale.methodKey = textOf(json.value(u"methodKey"_s));
    sale.provisionalNumber = textOf(json.value(u"provisionalNumber"_s));
    return sale;
}

void openEmissionRecovery(EventBus& bus)
{
    emit bus.openEmissionRecovery();
}

bool sameSaleLines(const std::optional<QList<SaleLineRef>>& orphanLines, const QList<SaleLineRef>& cartLines)
{
    if (!orphanLines)
        return true;
    return joinedKeys(*orphanLines) == joinedKeys(cartLines);
}

EmissionRecovery::EmissionRecovery(db::Database& db, const Clock& clock, FiscalEmission& emission)
    : m_db(db)
    , m_clock(clock)
    , m_emission(emission)
{ }

QCoro::Task<RecoveryItem> EmissionRecovery::reviewEmissionRow(data::EmissionRow row)
{
    const auto method = m_emission.method(row.methodKey);
    RecoveryItem item;
    item.clientUuid = row.clientUuid;
    item.createdAt = row.createdAt;
    item.methodKey = row.methodKey;
    item.methodLabel = method ? method->label() : row.methodKey;
    item.salePayload = snapshotOf(row.salePayloadJson);
    item.provisionalNumber = provisionalOf(item.salePayload);

    // An orphan row is already known to have printed, so it is answered from the journal before
    // the method is looked at, and works even when that method is gone.
    if (row.status == u"orphan"_s) {
        item.verdict = EmissionVerdict::State::Printed;
        item.documentNumber = row.documentNumber;
        co_return item;
    }
    // A method that is not journalled may still have the base verifyEmitted, which answers "not
    // printed" and would get the row discarded. Stopping here leaves the row in the journal as
    // unknown.
    if (!method || !method->journalled()) {
        item.verdict = EmissionVerdict::State::Unknown;
        item.reason = u"El método \"%1\" ya no está disponible en este equipo."_s.arg(row.methodKey);
        co_return item;
    }

    EmissionVerdict verdict;
    try {
        verdict = co_await method->verifyEmitted(counterOfRow(row), row.clientUuid);
    } catch (const std::exception& error) {
        // A check that throws proves nothing about the paper, so the row is kept and reported with
        // the error as its reason.
        verdict = EmissionVerdict::unknown(QString::fromUtf8(error.what()));
    }
    item.verdict = verdict.state;
    switch (verdict.state) {
    case EmissionVerdict::State::Printed:
        item.documentNumber = verdict.documentNumber;
        // The printer's answer stands even if the journal cannot be written: the item still goes
        // back as Printed with its number.
        try {
            data::markEmissionOrphan(m_db, m_clock, row.clientUuid, verdict.documentNumber);
        } catch (const std::exception& error) {
            qCWarning(lcRecovery) << "printed row not settled:" << error.what();
        }
        break;
    case EmissionVerdict::State::NotPrinted:
        try {
            data::discardEmissionAttempt(m_db, m_clock, row.clientUuid);
        } catch (const std::exception& error) {
            qCWarning(lcRecovery) << "row not discarded:" << error.what();
        }
        break;
    case EmissionVerdict::State::Unknown:
        item.reason = verdict.reason;
        break;
    }
    co_return item;
}

QCoro::Task<QList<RecoveryItem>> EmissionRecovery::reviewUncertainEmissions()
{
    // The rows are read out before the loop because each review may mark or discard its own row.
    // Each check is awaited before the next starts, so the methods are not asked in parallel.
    const QList<data::EmissionRow> rows = data::listInFlightEmissions(m_db);
    QList<RecoveryItem> items;
    for (const data::EmissionRow& row : rows) {
        RecoveryItem item = co_await reviewEmissionRow(row);
        if (item.verdict != EmissionVerdict::State::NotPrinted)
            items.append(std::move(item));
    }
    co_return items;
}

std::optional<OrphanSale> EmissionRecovery::orphanSale(const QString& clientUuid, const QString& methodKey,
    const QString& createdAt, const QString& number, const std::optional<QString>& provisional,
    const std::optional<QJsonObject>& snapshot) const
{
    if (number.isEmpty() || !provisional || provisional->isEmpty())
        return std::nullopt;
    OrphanSale sale;
    sale.clientUuid = clientUuid;
    const auto method = m_emission.method(methodKey);
    sale.documentType = method ? method->documentType() : methodKey;
    // A creation time that does not parse leaves the sale without its date but does not stop the
    // recovery.
    if (const auto created = sync::parseSqliteUtc(createdAt))
        sale.emittedAt = sync::isoText(*created);
    sale.fiscalNumber = number;
    // The snapshot's key is "lines", while OrphanSale's own JSON uses "lineas"; the two are not
    // interchangeable.
    if (snapshot)
        sale.lineas = linesOf(snapshot->value(u"lines"_s));
    sale.methodKey = methodKey;
    sale.provisionalNumber = *provisional;
    return sale;
}

std::optional<OrphanSale> EmissionRecovery::orphanSaleOf(const RecoveryItem& item) const
{
    return orphanSale(
        item.clientUuid, item.methodKey, item.createdAt, item.documentNumber, item.provisionalNumber, item.salePayload);
}

// The row's status is not looked at: a document number, and a snapshot that holds the provisional
// one, are enough.
std::optional<OrphanSale> EmissionRecovery::recoveredSaleFromEmission(const data::EmissionRow& row) const
{
    const auto snapshot = snapshotOf(row.salePayloadJson);
    return orphanSale(
        row.clientUuid, row.methodKey, row.createdAt, row.documentNumber, provisionalOf(snapshot), snapshot);
}

} // namespace talmir::fiscal
