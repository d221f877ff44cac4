#pragma once

#include "data/terminal_charges_repository.h"

#include <QList>
#include <QString>

#include <optional>

// Reads of the card journals that the card-terminal flows need beyond the repository's own.
namespace talmir::payments {

// What the journal knows of a charge's card: the type the cashier chose and the one the terminal charged.
struct ChargeCard
{
    QString cardType;
    QString txType;
};
std::optional<ChargeCard> readChargeCard(db::Database& db, const QString& chargeId);

// Charges of this provider and invoice that were sent and never got a usable answer.
QList<data::TerminalChargeRow> unansweredChargesOf(db::Database& db, const QString& provider, const QString& invoice);

} // namespace talmir::payments
