/*
 * Reads, closes and reprints on a card terminal, and journals reads and closes beside the system's
 * own totals for the same batch. Each operation first looks for a provider that offers it and
 * answers with a bad request if there is none. Reads and closes then narrow the open groups to one
 * provider and network, await the device and journal its answer, approved or not. A report can
 * also write close records for groups the device has already moved past. Journal failures are
 * logged and swallowed, so the caller still receives what the device said.
 */
#include "payments/card_batches.h"

#include "core/money.h"
#include "data/settings_repository.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcBatches, "talmir.payments.batches")

namespace {

// Cents of slack: the device and the journal round each charge on their own.
constexpr double kBatchTolerance = 0.01 + 1e-9;

std::optional<double> batchNumber(const QString& batch)
{
    bool ok = false;
    const double value = batch.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Built without contacting the device, and not journalled by the callers, since nothing happened
// on the terminal.
AgentResult notOffered(const QString& provider, const QString& what)
{
    AgentResult result;
    result.outcome = agent_outcome::badRequest;
    result.message = QStringLiteral("El punto de venta \"%1\" no permite %2 desde el sistema.").arg(provider, what);
    result.raw = QJsonObject { { QStringLiteral("provider"), provider } };
    return result;
}

// Null stands for both an unknown key and a provider that lacks the operation, so callers need a
// single check before using the pointer.
CardTerminalProvider* providerWith(const CardTerminalDeps& deps, const QString& key, ProviderOperation operation)
{
    CardTerminalProvider* provider = deps.providers.find(key);
    return provider && provider->offers(operation) ? provider : nullptr;
}

// A journal write whose failure must not hide the terminal's answer from the cashier.
void journal(const CardTerminalDeps& deps, const data::TerminalBatchRecord& record)
{
    try {
        data::recordTerminalBatch(deps.db, deps.clock, record);
    } catch (const std::exception& error) {
        qCWarning(lcBatches) << "batch" << record.kind << "not journalled:" << error.what();
    }
}

// The groups passed in must already be narrowed to the provider and network of the operation,
// because the match below looks at the batch number alone and two networks can use the same
// number.
data::TerminalBatchRecord recordOf(const CardTerminalDeps& deps, const QString& kind, const BatchOperationInput& input,
    const AgentResult& result, const QList<data::OpenBatchGroup>& system)
{
    data::TerminalBatchRecord r;
    r.id = deps.makeId();
    r.kind = kind;
    r.provider = input.provider;
    r.acquirer = acquirerKey(input.acquirer);
    r.methodCode = input.methodCode;
    r.ok = result.approved;
    r.outcome = result.outcome;
    r.message = result.message;
    if (const auto& totals = result.batchTotals) {
        r.terminal = totals->terminal.value_or(QString());
        r.creditBs = totals->creditBs;
        r.debitBs = totals->debitBs;
        r.totalBs = totals->totalBs;
        r.creditCount = totals->creditCount;
        r.debitCount = totals->debitCount;
        r.verifierCode = totals->verifierCode.value_or(QString());
    }
    // The batch stated with the totals wins over the one on the answer itself, as it is the batch
    // those totals belong to. If neither is present the system totals keep their defaults, since
    // no group can be matched.
    const auto batch = result.batchTotals && result.batchTotals->batch ? result.batchTotals->batch : result.batch;
    r.batch = batch.value_or(QString());
    if (batch) {
        for (const auto& group : system) {
            if (sameBatch(group.batch, *batch)) {
                r.systemTotalBs = group.totalBs;
                r.systemCount = group.count;
                break;
            }
        }
    }
    r.voucher = result.voucher.value_or(QString());
    r.raw = result.raw;
    return r;
}

} // namespace

CardTerminalSettings getCardTerminalSettings(db::Database& db)
{
    try {
        CardTerminalSettings settings;
        const auto asks = data::getLocalSetting(db, SETTING_ASKS_ACCOUNT);
        // A missing setting counts as true, and only the word "false" turns it off, with spaces
        // and letter case ignored: " False " does, "0" does not.
        settings.asksAccountOnScreen = !asks || asks->trimmed().toLower() != QLatin1String("false");
        const auto acquirer = data::getLocalSetting(db, SETTING_BATCH_ACQUIRER);
        // This comparison is case-sensitive, and any value other than "consorcio" selects Platco.
        settings.batchAcquirer
            = acquirer && acquirer->trimmed() == QLatin1String("consorcio") ? Acquirer::Consorcio : Acquirer::Platco;
        return settings;
    } catch (const std::exception& error) {
        qCWarning(lcBatches) << "card-terminal settings not read:" << error.what();
        // A failed read gives false here, although a setting that is merely absent gives true.
        return { false, Acquirer::Platco };
    }
}

bool sameBatch(const QString& a, const QString& b)
{
    return data::batchKey(a) == data::batchKey(b);
}

QList<data::OpenBatchGroup> groupsOfProvider(const QList<data::OpenBatchGroup>& groups, const QString& provider)
{
    QList<data::OpenBatchGroup> own;
    for (const auto& group : groups) {
        // Surrounding spaces are ignored on both sides, as well as letter case.
        if (group.provider.trimmed().compare(provider.trimmed(), Qt::CaseInsensitive) == 0)
            own.append(group);
    }
    return own;
}

QList<data::OpenBatchGroup> groupsOfNetwork(const QList<data::OpenBatchGroup>& groups, Acquirer acquirer)
{
    QList<data::OpenBatchGroup> own;
    const QString key = acquirerKey(acquirer);
    for (const auto& group : groups) {
        // A group without a network is kept whichever network is asked for, so it can appear in
        // the results for both.
        if (group.acquirer.isEmpty() || group.acquirer.compare(key, Qt::CaseInsensitive) == 0)
            own.append(group);
    }
    return own;
}

// Returns the first matching group and does not add up several. The empty result still carries the
// requested batch number, so it can be compared with the device or shown like a real group.
data::OpenBatchGroup systemTotalsForBatch(const QList<data::OpenBatchGroup>& groups, const QString& batch)
{
    for (const auto& group : groups) {
        if (sameBatch(group.batch, batch))
            return group;
    }
    data::OpenBatchGroup none;
    none.batch = batch;
    return none;
}

QList<data::OpenBatchGroup> batchesBehind(const QList<data::OpenBatchGroup>& groups, const QString& deviceBatch)
{
    QList<data::OpenBatchGroup> behind;
    const auto device = batchNumber(deviceBatch);
    if (!device)
        return behind;
    for (const auto& group : groups) {
        const auto own = batchNumber(group.batch);
        // Strictly below, because an equal number is the batch still open. With the device at 15,
        // "000014" and "9" are behind, while "15", "16" and "A7" are not.
        if (own && *own < *device)
            behind.append(group);
    }
    return behind;
}

// A total the device did not send counts as 0, so the difference is then the whole system amount
// with its sign reversed.
BatchComparison compareBatchTotals(const data::OpenBatchGroup& system, const BatchTotals& device)
{
    BatchComparison c;
    c.totalDiffBs = roundCents(device.totalBs.value_or(0) - system.totalBs);
    c.creditDiffBs = roundCents(device.creditBs.value_or(0) - system.creditBs);
    c.debitDiffBs = roundCents(device.debitBs.value_or(0) - system.debitBs);
    // The tiny excess over 0.01 in the tolerance lets a difference of exactly one cent pass
    // despite binary fractions: 100.01 against 100.00 matches, 100.02 does not.
    c.matches = std::abs(c.totalDiffBs) <= kBatchTolerance;
    // Raised only when the totals agree, for example credit 20 over and debit 20 under. When the
    // totals differ, that difference is reported on its own.
    c.splitMismatch
        = c.matches && (std::abs(c.creditDiffBs) > kBatchTolerance || std::abs(c.debitDiffBs) > kBatchTolerance);
    return c;
}

// Searches the detail and the message together, since either may carry the phrase. The phrase
// stops before its last vowel so that both "registrado" and "registrada" match.
bool isNotRegisteredOnNetwork(const AgentResult& result)
{
    const QString said = result.detail.value_or(QString()) + QLatin1Char(' ') + result.message;
    return said.contains(QLatin1String("terminal no registrad"), Qt::CaseInsensitive);
}

// deps is held by reference across the await and must outlive the task, while input is copied into
// the coroutine.
QCoro::Task<AgentResult> readTerminalBatch(const CardTerminalDeps& deps, BatchOperationInput input)
{
    CardTerminalProvider* provider = providerWith(deps, input.provider, ProviderOperation::BatchReport);
    if (!provider)
        co_return notOffered(input.provider, QStringLiteral("leer el lote"));

    // Narrowing matters for the groups left behind as well: each network numbers its own batches,
    // so another network's lower number would wrongly look closed.
    const auto system = groupsOfNetwork(groupsOfProvider(input.system, input.provider), input.acquirer);
    const AgentResult result = co_await provider->batchReport(input.acquirer);
    journal(deps, recordOf(deps, QStringLiteral("report"), input, result, system));

    // The device is already in a later batch: the ones behind were closed on the pinpad or by the acquirer.
    const auto deviceBatch = result.batchTotals ? result.batchTotals->batch : std::nullopt;
    // Only an approved read that names its batch proves where the device stands. A failed one must
    // not mark anything as closed.
    if (result.approved && deviceBatch) {
        // With the device at 15 and open groups 13, 14 and 15, the first two each get a close
        // record holding the system's total and count. No device totals are filled in, because the
        // device did not report on those batches.
        for (const auto& group : batchesBehind(system, *deviceBatch)) {
            data::TerminalBatchRecord r;
            r.id = deps.makeId();
            r.kind = QStringLiteral("close");
            r.provider = input.provider;
            r.acquirer = acquirerKey(input.acquirer);
            r.methodCode = input.methodCode;
            r.ok = true;
            // The record is otherwise a successful close, and this outcome tells it apart from one
            // made here.
            r.outcome = QStringLiteral("closed_elsewhere");
            r.message = QStringLiteral("Cerrado fuera del POS: el equipo ya está en el lote %1.").arg(*deviceBatch);
            r.batch = group.batch;
            r.systemTotalBs = group.totalBs;
            r.systemCount = group.count;
            journal(deps, r);
        }
    }
    co_return result;
}

QCoro::Task<AgentResult> closeTerminalBatch(const CardTerminalDeps& deps, BatchOperationInput input)
{
    CardTerminalProvider* provider = providerWith(deps, input.provider, ProviderOperation::CloseBatch);
    if (!provider)
        co_return notOffered(input.provider, QStringLiteral("cerrar el lote"));

    const auto system = groupsOfNetwork(groupsOfProvider(input.system, input.provider), input.acquirer);
    const AgentResult result = co_await provider->closeBatch(input.acquirer, input.forced);
    // Journalled before printing, so a slow or failing printer cannot cost the record of the
    // close.
    journal(deps, recordOf(deps, QStringLiteral("close"), input, result, system));
    if (result.approved) {
        const QString title = QStringLiteral("CIERRE DE LOTE");
        // The print outcome is dropped on purpose of the result: the batch is closed whether or
        // not paper came out.
        co_await printTerminalVoucher(deps, result, title);
    }
    co_return result;
}

// Nothing is journalled, because a reprint changes neither a batch nor a charge.
QCoro::Task<AgentResult> reprintTerminalVoucher(const CardTerminalDeps& deps, QString provider)
{
    CardTerminalProvider* found = providerWith(deps, provider, ProviderOperation::Reprint);
    if (!found)
        co_return notOffered(provider, QStringLiteral("reimprimir el comprobante"));
    const AgentResult result = co_await found->reprint();
    if (result.approved) {
        const QString title = QStringLiteral("REIMPRESION");
        co_await printTerminalVoucher(deps, result, title);
    }
    co_return result;
}

} // namespace talmir::payments
