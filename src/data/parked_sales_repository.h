#pragma once

// Sales parked at this till (F8): goods set aside at the counter, kept with the till that parked them.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QString>

namespace talmir::data {

struct SuspendedTicket
{
    QString id {};
    QString terminalId {};
    QString branchId {};
    QString docRef {}; // what the customer will ask with
    QString refCompact {}; // the same without dots or hyphens
    QString customerDoc {};
    QString customerName {};
    QString cashierName {};
    double itemCount = 0;
    double totalUsd = 0;
    QJsonObject payload {}; // the parked cart
    QString createdAt {}; // kept when the sale is saved again; now when empty
    QString updatedAt {}; // filled when read
};

// The terminal's parked sales, newest first.
QList<SuspendedTicket> listSuspendedTickets(db::Database& db, const QString& terminalId);

// Inserts, or updates the parked sale keeping its terminal, branch and creation time.
void saveSuspendedTicket(db::Database& db, const Clock& clock, const SuspendedTicket& ticket);
void deleteSuspendedTicket(db::Database& db, const QString& id);

// The terminal's parked sales become exactly the list: saved first, then the others deleted, in one
// transaction.
void replaceSuspendedTickets(
    db::Database& db, const Clock& clock, const QString& terminalId, const QList<SuspendedTicket>& tickets);

} // namespace talmir::data
