#pragma once

// How old the till's copy of the products, lots and promotions is, for the sales screen. The pull
// times are read from the database at most once every 5 s however often the screen asks.

#include "db/database.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

namespace talmir::sync {

inline constexpr qint64 kFreshnessReadEveryMs = 5'000;

class Freshness
{
public:
    Freshness(db::Database& db, const Clock& clock);

    // Ms since the table's last pull ("products", "inventory_lots", "promotions"), none when never.
    std::optional<qint64> bajoHace(const QString& table);
    // True only when the age is known and below `maxAgeMs`.
    bool alDia(const QString& table, qint64 maxAgeMs);

private:
    db::Database& m_db;
    const Clock& m_clock;
    QHash<QString, QDateTime> m_times;
    std::optional<QDateTime> m_readAt;
};

} // namespace talmir::sync
