#include "payments/card_journal_reads.h"

#include "core/money.h"
#include "data/till_values.h"

namespace talmir::payments {

namespace {

const QString kChargeCard = QStringLiteral("SELECT card_type, tx_type FROM terminal_charges WHERE id = ?");

const QString kOpenBatchGroups = QStringLiteral(
    "SELECT c.provider, c.batch, COALESCE(GROUP_CONCAT(DISTINCT c.method_code), '') AS method_codes, COUNT(*) AS n,"
    " COALESCE(SUM(c.amount_bs), 0) AS total_bs,"
    " COALESCE(SUM(CASE WHEN c.credito THEN c.amount_bs ELSE 0 END), 0) AS credit_bs,"
    " COALESCE(SUM(CASE WHEN c.credito THEN 1 ELSE 0 END), 0) AS credit_count,"
    " COALESCE(SUM(CASE WHEN c.credito THEN 0 ELSE c.amount_bs END), 0) AS debit_bs,"
    " COALESCE(SUM(CASE WHEN c.credito THEN 0 ELSE 1 END), 0) AS debit_count"
    " FROM (SELECT provider, batch, method_code, amount_bs,"
    "   instr(upper(COALESCE(NULLIF(tx_type, ''), card_type, '')), 'CRED') > 0 AS credito"
    "   FROM terminal_charges"
    "   WHERE status IN ('approved','settled') AND batch IS NOT NULL AND batch <> '') c"
    " WHERE NOT EXISTS (SELECT 1 FROM terminal_batches b WHERE b.kind = 'close' AND b.ok = 1"
    "   AND b.provider <> 'manual' AND lower(b.provider) = lower(c.provider) AND b.batch = c.batch)"
    " GROUP BY c.provider, c.batch ORDER BY c.provider, c.batch");

} // namespace

std::optional<ChargeCard> readChargeCard(db::Database& db, const QString& chargeId)
{
    const auto rows = db.select(kChargeCard, { chargeId });
    if (rows.isEmpty())
        return std::nullopt;
    return ChargeCard { data::textOf(rows.first().value(QStringLiteral("card_type"))),
        data::textOf(rows.first().value(QStringLiteral("tx_type"))) };
}

QList<data::TerminalChargeRow> unansweredChargesOf(db::Database& db, const QString& provider, const QString& invoice)
{
    QList<data::TerminalChargeRow> unanswered;
    if (invoice.isEmpty())
        return unanswered;
    for (const auto& charge : data::listSaleTerminalCharges(db, {}, invoice)) {
        if (charge.status == QLatin1String("in_flight") && charge.provider.compare(provider, Qt::CaseInsensitive) == 0)
            unanswered.append(charge);
    }
    return unanswered;
}

QList<data::OpenBatchGroup> listOpenBatchGroupsByProvider(db::Database& db)
{
    QList<data::OpenBatchGroup> groups;
    for (const auto& row : db.select(kOpenBatchGroups)) {
        data::OpenBatchGroup g;
        g.provider = row.value(QStringLiteral("provider")).toString();
        g.batch = row.value(QStringLiteral("batch")).toString();
        g.methodCodes = row.value(QStringLiteral("method_codes")).toString();
        g.count = row.value(QStringLiteral("n")).toLongLong();
        g.totalBs = roundCents(row.value(QStringLiteral("total_bs")).toDouble());
        g.creditBs = roundCents(row.value(QStringLiteral("credit_bs")).toDouble());
        g.creditCount = row.value(QStringLiteral("credit_count")).toLongLong();
        g.debitBs = roundCents(row.value(QStringLiteral("debit_bs")).toDouble());
        g.debitCount = row.value(QStringLiteral("debit_count")).toLongLong();
        groups.append(g);
    }
    return groups;
}

} // namespace talmir::payments
