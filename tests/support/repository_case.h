#pragma once

// Fixtures for the tests of the till's own records (cash, cards, users, settings, quotes, marks).

#include "platform/clock.h"
#include "temp_database.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace talmir::test {

// What every test of a repository starts from: a database of its own, made on first use, and a clock back
// at its start. A test class derives from it after QObject and calls startAfresh() from init().
class RepositoryCase
{
protected:
    ManualClock clock;

    TempDatabase& temp()
    {
        if (!m_temp)
            m_temp = std::make_unique<TempDatabase>();
        return *m_temp;
    }
    db::Database& db() { return temp().db(); }

    void startAfresh()
    {
        m_temp.reset();
        clock.set(ManualClock().now());
    }

private:
    std::unique_ptr<TempDatabase> m_temp;
};

// The ids of rows, in their order.
template <typename Row> QStringList idsOf(const QList<Row>& rows)
{
    QStringList ids;
    for (const auto& row : rows)
        ids.append(row.id);
    return ids;
}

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
