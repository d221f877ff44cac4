/*
 * Answers two questions from the journal of terminal charges: which card types one charge carries,
 * and which charges of an invoice are still in flight with a provider.
 */
#include "payments/card_journal_reads.h"

#include "data/till_values.h"

namespace talmir::payments {

namespace {

const QString kChargeCard = QStringLiteral("SELECT card_type, tx_type FROM terminal_charges WHERE id = ?");

} // namespace

std::optional<ChargeCard> readChargeCard(db::Database& db, const QString& chargeId)
{
    const auto rows = db.select(kChargeCard, { chargeId });
    // An unknown id gives nullopt, so callers can tell it from a charge with empty texts.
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
        // The provider matches in either case, the status only as written.
        if (charge.status == QLatin1String("in_flight") && charge.provider.compare(provider, Qt::CaseInsensitive) == 0)
            unanswered.append(charge);
    }
    return unanswered;
}

} // namespace talmir::payments
