#pragma once

// The stored content of journal rows without their upload marks: read when a page is taken and again
// once the server answered, to tell whether a row changed while its upload was in flight (then it is
// neither marked sent nor set aside, and goes again with its new content).

#include "data/sync_marks_repository.h"
#include "db/database.h"

#include <QHash>
#include <QStringList>
#include <QVariantMap>

namespace talmir::sync {

using JournalContent = QHash<QString, QVariantMap>; // by row id

JournalContent readJournalContent(db::Database& db, data::TillJournal journal, const QStringList& ids);

// The ids whose content is still the one that was read.
QStringList unchangedIds(const JournalContent& read, const JournalContent& now);

} // namespace talmir::sync
