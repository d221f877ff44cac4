/*
 * Gathers the card charges held in a terminal's suspended tickets by reading the payments in each
 * JSON payload, and returns their ids with their dollar total.
 */
#include "payments/parked_card_charges.h"

#include "core/money.h"
#include "data/parked_sales_repository.h"

#include <QJsonArray>

#include <cmath>

namespace talmir::payments {

ParkedCardCharges readParkedCardCharges(db::Database& db, const QString& terminalId)
{
    ParkedCardCharges parked;
    if (terminalId.isEmpty())
        return parked;
    qint64 cents = 0;
    for (const auto& ticket : data::listSuspendedTickets(db, terminalId)) {
        for (const QJsonValue& value : ticket.payload.value(QStringLiteral("payments")).toArray()) {
            const QJsonObject payment = value.toObject();
            const QString chargeId = payment.value(QStringLiteral("terminalChargeId")).toString();
            if (chargeId.isEmpty())
                continue;
            parked.chargeIds.insert(chargeId);
            const double usd = payment.value(QStringLiteral("amountUSD")).toDouble();
            // Whole cents add up without floating drift: 0.10 and 0.20 add as 10 + 20 = 30, giving
            // 0.30. An amount that isn't finite adds nothing, though its id is kept.
            if (std::isfinite(usd))
                cents += qRound64(roundCents(usd) * 100);
        }
    }
    parked.cardUsd = double(cents) / 100;
    return parked;
}

} // namespace talmir::payments
