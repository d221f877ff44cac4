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

// The open batch groups, a batch closed only by an accepted close of its own provider and network: one
// provider's close of its batch 12 leaves another provider's batch 12 open, and Platco's close of its
// batch 12 leaves Consorcio's. (A transcribed close, provider "manual", never closes a pinpad batch.)
QList<data::OpenBatchGroup> listOpenBatchGroupsByProvider(db::Database& db);

} // namespace talmir::payments
