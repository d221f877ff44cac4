#pragma once

// The cursors of the delta pulls: the server's own clock of the last good pull minus an overlap, and
// the moment of the last full download, which decides when a delta is no longer trusted.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace talmir::sync {

// Rows written on the server while a page was read are caught by asking again from a bit before.
inline constexpr qint64 kDeltaOverlapMs = 10 * 60 * 1000;

// Dataset names; each names its marks "delta:<dataset>" and "delta:<dataset>:completa".
QString customersDataset(const QString& branchId);
QString prescriptionsDataset(const QString& branchId);
QString ticketsDataset(const QString& branchId);
QString lotsDataset(const QString& branchId);

QString deltaCursorKey(const QString& dataset);
QString deltaFullKey(const QString& dataset);

// The cursor to ask from, or none for a full download: forced, never pulled, or a full download older
// than `maxAgeMs` (none: no age limit). Marks that cannot be read count as missing.
std::optional<QString> leerCursorDelta(
    db::Database& db, const Clock& clock, const QString& dataset, bool force, std::optional<qint64> maxAgeMs);

// Stores the cursor as the answer's asOf minus the overlap and, after a full download, the asOf as the
// moment of that download. An absent or unreadable asOf writes nothing.
void guardarCursorDelta(
    db::Database& db, const Clock& clock, const QString& dataset, const QJsonValue& asOf, bool full);

} // namespace talmir::sync
