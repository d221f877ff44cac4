#pragma once

#include <QSet>
#include <QString>

namespace talmir::db {
class Database;
}

// Card money waiting in this terminal's parked sales: charged, and finished or given back from the sale
// itself, never from the charge lists.
namespace talmir::payments {

struct ParkedCardCharges
{
    QSet<QString> chargeIds;
    double cardUsd = 0; // the payments that carry a charge, summed in whole cents
};

// None without a terminal. Throws when the parked sales cannot be read.
ParkedCardCharges readParkedCardCharges(db::Database& db, const QString& terminalId);

} // namespace talmir::payments
