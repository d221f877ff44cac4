#pragma once

// Fixtures for the tests of the till's own records (cash, cards, users, settings, quotes, marks).

#include "temp_database.h"

#include <QString>

namespace talmir::test {

// Makes every later INSERT into `table` of a row whose `column` equals `value` fail with `message`,
// as a full disk or a broken file would. Installed through a connection of its own.
void failInsertsInto(const TempDatabase& temp, const QString& table, const QString& column, const QString& value,
    const QString& message = QStringLiteral("disco lleno"));

// A sale (or return) in the upload queue.
void queueTicket(db::Database& db, const QString& clientUuid, const QString& terminalId,
    const QString& syncStatus = QStringLiteral("pending"),
    const QString& createdAt = QStringLiteral("2026-01-15 10:00:00"),
    const QString& cashSessionId = QStringLiteral("ses-1"));

} // namespace talmir::test
