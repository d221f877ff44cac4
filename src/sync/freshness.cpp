/*
 * Answers how long ago a table was pulled from pull times held in memory, which are read again
 * once they are over 5 s old. The age itself is worked out against the clock on each call, so it
 * keeps growing between reads. Missing or unreadable times give no age, and alDia then says false.
 */
#include "sync/freshness.h"

#include "sync/sqlite_time.h"

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

const QString kPullTimes = u"SELECT table_name, last_pulled_at FROM sync_metadata "
                           u"WHERE table_name IN ('products', 'inventory_lots', 'promotions')"_s;

} // namespace

Freshness::Freshness(db::Database& db, const Clock& clock)
    : m_db(db)
    , m_clock(clock)
{ }

std::optional<qint64> Freshness::bajoHace(const QString& table)
{
    const auto now = m_clock.now();
    if (!m_readAt || m_readAt->msecsTo(now) > kFreshnessReadEveryMs) {
        m_times.clear();
        try {
            for (const auto& row : m_db.select(kPullTimes)) {
                if (const auto at = parseSqliteUtc(row.value(u"last_pulled_at"_s).toString()))
                    m_times.insert(row.value(u"table_name"_s).toString(), *at);
            }
        } catch (const std::exception&) {
            m_times.clear();
        }
        // Set after a failed read too, so a failing database is not asked on each call.
        m_readAt = now;
    }
    const auto at = m_times.constFind(table);
    if (at == m_times.cend())
        return std::nullopt;
    // A pull time ahead of the clock counts as age 0.
    return std::max<qint64>(0, at->msecsTo(now));
}

bool Freshness::alDia(const QString& table, qint64 maxAgeMs)
{
    const auto age = bajoHace(table);
    return age && *age < maxAgeMs;
}

} // namespace talmir::sync
