#pragma once

// The shelf-location codes of the branch's products, replaced whole when the server's fingerprint
// changes. Never fails its caller: the previous list stays.

#include "data/catalog_repository.h"
#include "sync/sync_context.h"

#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace talmir::sync {

inline const QString UBICACIONES_ILEGIBLES
    = QStringLiteral("La lista de ubicaciones llegó ilegible: se conserva la que había.");

QString locationsMarkKey(const QString& branchId);

// Deletes the branch's rows and inserts one per entry with a product and a non-empty list of codes,
// in one transaction. Returns the rows written.
int replaceProductLocations(db::Database& db, const QString& branchId, const QJsonArray& productos);

// The branch's locations of these products (empty and repeated ids dropped); rows that read as no
// location are left out.
QHash<QString, data::ProductLocation> findProductLocations(
    db::Database& db, const QStringList& productIds, const QString& branchId);

// Entries received; 0 when unchanged or on any failure.
QCoro::Task<int> pullProductLocations(SyncContext& context, const QString& branchId, bool force = false);

} // namespace talmir::sync
