/*
 * Gathers the float bills and turns the cashier's answers about them into counts, problems,
 * journal rows and texts. loadPendingFloat reads the local rows and the server's list, asks which
 * server bills were already received and hands all three to mergePendingFloat. The functions after
 * it keep no state: they work on a list of bills and, where needed, a map of answers by bill id.
 * Times are compared as text, so the order relies on ISO-8601 forms that sort by time.
 */
#include "cash/pending_float.h"

#include "cash/cash_bill_entries.h"
#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "sync/sqlite_time.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcFloat, "talmir.cash.float")

namespace talmir::cash {

namespace {

// Stands in for an unreadable time; as text it sorts before later ISO times, so such a bill does
// not displace a dated one as the latest.
const QString kEpoch = u"1970-01-01T00:00:00.000Z"_s;

// Only an exact EUR gives euros; an empty or unknown code falls to dollars.
QString currencyOf(const QString& text)
{
    return text == EUR ? EUR : USD;
}

// A face value of the currency's table; 0 for anything else.
int faceValue(const QString& currency, double value)
{
    // Rejects fractions before the cast, which would otherwise cut 20.5 to 20 and let it pass as a
    // real bill.
    if (!std::isfinite(value) || value != std::floor(value))
        return 0;
    const int face = int(value);
    return denomsFor(currency).contains(face) ? face : 0;
}

bool answered(const FloatAnswers& answers, const QString& id, const QString& answer)
{
    return answers.value(id) == answer;
}

} // namespace

QList<PendingFloatBill> floatFromLocalRows(const QList<data::CashBillRow>& rows)
{
    QList<PendingFloatBill> bills;
    for (const auto& row : rows) {
        PendingFloatBill bill;
        bill.id = row.id;
        bill.cashSessionId = row.cashSessionId;
        bill.currency = currencyOf(row.currency);
        bill.denomination = faceValue(bill.currency, row.denomination);
        bill.serial = row.serial;
        const auto moment = sync::parseSqliteUtc(row.createdAt);
        bill.desde = moment ? sync::isoText(*moment) : kEpoch;
        // Drops just the unusable row and keeps the rest, unlike floatFromServer, where one bad
        // entry discards the list.
        if (!bill.id.isEmpty() && bill.denomination > 0)
            bills.append(bill);
    }
    return bills;
}

std::optional<QList<PendingFloatBill>> floatFromServer(const QJsonValue& answer)
{
    if (!answer.isArray())
        return std::nullopt;
    QList<PendingFloatBill> bills;
    for (const auto& value : answer.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const auto object = value.toObject();
        PendingFloatBill bill;
        bill.id = stringField(object, u"id"_s).trimmed();
        bill.cashSessionId = stringField(object, u"cashSessionId"_s);
        bill.currency = currencyOf(stringField(object, u"currency"_s));
        const auto denomination = object.value(u"denomination"_s);
        bill.denomination = denomination.isDouble() ? faceValue(bill.currency, denomination.toDouble()) : 0;
        bill.serial = stringField(object, u"serial"_s);
        bill.desde = stringField(object, u"occurredAt"_s);
        // An entry that is not a bill makes the whole answer unusable: the till's own list stands.
        if (bill.id.isEmpty() || bill.denomination <= 0)
            return std::nullopt;
        bills.append(bill);
    }
    return bills;
}

// Example: local A (shift 1, 10:00) and server B and C (shift 2, 18:00 the same day), with C
// received, leave A and B; B has the later time, so only shift 2 is kept and B alone is returned.
QList<PendingFloatBill> mergePendingFloat(
    const QList<PendingFloatBill>& local, const QList<PendingFloatBill>& server, const QSet<QString>& received)
{
    QMap<QString, PendingFloatBill> byId;
    for (const auto& bill : server)
        byId.insert(bill.id, bill);
    for (const auto& bill : local)
        byId.insert(bill.id, bill);
    // Runs after both inserts, so a received id goes away whichever side offered it, and before
    // the latest shift is chosen, so a fully received shift cannot win.
    for (const auto& id : received)
        byId.remove(id);
    if (byId.isEmpty())
        return {};

    // Points into byId, which must stay unchanged until the shift is collected. On equal times the
    // first bill in id order wins, because the comparison is strict.
    const PendingFloatBill* latest = nullptr;
    for (const auto& bill : byId) {
        if (!latest || bill.desde > latest->desde)
            latest = &bill;
    }
    QList<PendingFloatBill> shift;
    for (const auto& bill : byId) {
        if (bill.cashSessionId == latest->cashSessionId)
            shift.append(bill);
    }
    // byId is walked in id order and the sort is stable, so bills equal in currency, face value
    // and time stay ordered by id.
    std::stable_sort(shift.begin(), shift.end(), [](const PendingFloatBill& a, const PendingFloatBill& b) {
        const bool aEuro = a.currency == EUR;
        const bool bEuro = b.currency == EUR;
        if (aEuro != bEuro)
            return !aEuro;
        if (a.denomination != b.denomination)
            return a.denomination > b.denomination;
        return a.desde < b.desde;
    });
    return shift;
}

// The context and terminal id are taken by value because the coroutine still uses them after it
// pauses for the server; the database and client behind the context's references must outlive the
// task.
QCoro::Task<QList<PendingFloatBill>> loadPendingFloat(PendingFloatContext context, QString terminalId)
{
    // Must come before the local read, or the bills it writes would be absent from this list.
    if (context.finishClosingBills)
        context.finishClosingBills();
    QList<PendingFloatBill> local;
    try {
        local = floatFromLocalRows(data::fondoPendienteLocal(context.db, terminalId));
    } catch (const std::exception& error) {
        qCInfo(lcFloat) << "local float not read:" << error.what();
    }

    QList<PendingFloatBill> server;
    try {
        const QString path = endpoints.terminals.cashBillsFondo;
        RequestOptions options;
        options.timeout = std::chrono::milliseconds(6'000);
        const auto answer = co_await context.client.get(path, options);
        // An unusable answer leaves server empty, so the local bills go on alone, as they do when
        // the request throws.
        if (const auto bills = floatFromServer(answer.data))
            server = *bills;
        else
            qCInfo(lcFloat) << "the server's float list is not a list of bills";
    } catch (const std::exception& error) {
        qCInfo(lcFloat) << "server float not read:" << error.what();
    }

    QSet<QString> received;
    if (!server.isEmpty()) {
        QStringList ids;
        for (const auto& bill : server)
            ids.append(bill.id);
        try {
            received = data::fondoYaRecibido(context.db, ids);
        } catch (const std::exception& error) {
            // Without knowing what was received, offering the server's bills could take them in twice.
            qCInfo(lcFloat) << "received float not read:" << error.what();
            server.clear();
        }
    }
    co_return mergePendingFloat(local, server, received);
}

// Present bills are tallied per currency and face value, then written as text: two $20 bills
// answered esta give usd the entry 20 with the text 2. Missing and unanswered bills add nothing.
FloatCounts floatCounts(const QList<PendingFloatBill>& fondo, const FloatAnswers& answers)
{
    QMap<int, qint64> usd;
    QMap<int, qint64> eur;
    for (const auto& bill : fondo) {
        if (answered(answers, bill.id, FloatAnswer::esta))
            ++(bill.currency == EUR ? eur : usd)[bill.denomination];
    }
    const auto asCounts = [](const QMap<int, qint64>& counts) {
        CountMap map;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            map.insert(it.key(), QString::number(it.value()));
        return map;
    };
    return { asCounts(usd), asCounts(eur) };
}

// An answer that is neither esta nor no_esta counts as unanswered. Both problems can come back
// together, and an empty float gives none.
QStringList floatProblems(const QList<PendingFloatBill>& fondo, const FloatAnswers& answers, const QString& note)
{
    QStringList problems;
    qsizetype unanswered = 0;
    bool missing = false;
    for (const auto& bill : fondo) {
        const QString answer = answers.value(bill.id);
        if (answer != FloatAnswer::esta && answer != FloatAnswer::noEsta)
            ++unanswered;
        missing = missing || answer == FloatAnswer::noEsta;
    }
    if (unanswered == 1)
        problems.append(u"Falta decir si está 1 billete del fondo que dejó el cierre anterior."_s);
    else if (unanswered > 1)
        problems.append(u"Falta decir si están %1 billetes del fondo que dejó el cierre anterior."_s.arg(unanswered));
    if (missing && note.trimmed().isEmpty())
        problems.append(u"Escriba en «Qué pasó con los billetes que faltan» por qué no están."_s);
    return problems;
}

QList<data::NewCashBill> floatBillRows(const FloatRowsInput& input)
{
    QList<data::NewCashBill> rows;
    const QString note = input.nota.trimmed();
    for (const auto& bill : input.fondo) {
        const QString answer = input.estados.value(bill.id);
        // An unanswered bill leaves no row, so floatProblems should come back empty first if every
        // bill is to be recorded.
        if (answer != FloatAnswer::esta && answer != FloatAnswer::noEsta)
            continue;
        data::NewCashBill row;
        row.currency = bill.currency;
        row.denomination = bill.denomination;
        row.fromBillId = bill.id;
        row.serial = bill.serial.trimmed();
        row.terminalId = input.terminalId;
        if (answer == FloatAnswer::esta) {
            row.cashSessionId = input.cashSessionId;
            row.direction = BillDirection::in;
            row.reason = BillReason::opening;
        } else {
            // cashSessionId is left as constructed, since a missing bill belongs to no shift.
            row.direction = BillDirection::out;
            row.reason = BillReason::missing;
            row.notes = note;
        }
        rows.append(row);
    }
    return rows;
}

QString missingFloatText(const QList<PendingFloatBill>& fondo, const FloatAnswers& answers, const QString& note)
{
    QStringList missing;
    for (const auto& bill : fondo) {
        if (!answered(answers, bill.id, FloatAnswer::noEsta))
            continue;
        QString text = billLabel(bill.currency, bill.denomination);
        if (!bill.serial.trimmed().isEmpty())
            text += u' ' + bill.serial.trimmed();
        missing.append(text);
    }
    if (missing.isEmpty())
        return {};
    return (u"Faltaron del fondo anterior: "_s + missing.join(u", "_s) + u". "_s + note.trimmed()).trimmed();
}

QString floatSummary(const QList<PendingFloatBill>& fondo)
{
    Cents usd = 0;
    Cents eur = 0;
    // Whole face values become cents: two $20 bills and one €20 add up to 4000 and 2000.
    for (const auto& bill : fondo)
        (bill.currency == EUR ? eur : usd) += Cents(bill.denomination) * 100;
    return formatForeignSummary(usd, eur);
}

QString floatClosedAt(const QList<PendingFloatBill>& fondo)
{
    QString latest;
    // Starts from empty text, which sorts before any other, so an empty float gives an empty
    // result.
    for (const auto& bill : fondo)
        latest = std::max(latest, bill.desde);
    return latest;
}

QString floatBillSerialLabel(const PendingFloatBill& bill, int position)
{
    const QString serial = bill.serial.trimmed();
    return serial.isEmpty() ? u"sin serial · %1"_s.arg(position) : serial;
}

} // namespace talmir::cash
