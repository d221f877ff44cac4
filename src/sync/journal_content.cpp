#include "sync/journal_content.h"

#include "data/till_values.h"

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

// Upload bookkeeping, which the upload itself and the rejection marks change.
const QStringList kMarkColumns { u"synced_at"_s, u"sync_error"_s, u"sync_error_at"_s, u"sync_rev"_s, u"synced_rev"_s };

// One statement per chunk, well under SQLite's limit of bound values.
constexpr qsizetype kIdsPerStatement = 400;

} // namespace

JournalContent readJournalContent(db::Database& db, data::TillJournal journal, const QStringList& ids)
{
    JournalContent content;
    // The table comes from a closed set, never from outside text.
    const QString table = data::tillJournalTable(journal);
    for (qsizetype start = 0; start < ids.size(); start += kIdsPerStatement) {
        const auto chunk = ids.mid(start, kIdsPerStatement);
        const QString statement = u"SELECT * FROM %1 WHERE id IN (%2)"_s.arg(table, data::placeholders(chunk.size()));
        QVariantList values;
        for (const auto& id : chunk)
            values.append(id);
        for (auto row : db.select(statement, values)) {
            for (const auto& column : kMarkColumns)
                row.remove(column);
            content.insert(row.value(u"id"_s).toString(), row);
        }
    }
    return content;
}

QStringList unchangedIds(const JournalContent& read, const JournalContent& now)
{
    QStringList ids;
    for (auto it = read.begin(); it != read.end(); ++it) {
        const auto current = now.find(it.key());
        if (current != now.end() && *current == it.value())
            ids.append(it.key());
    }
    return ids;
}

} // namespace talmir::sync
