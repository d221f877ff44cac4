#pragma once

// The open prescriptions mirror: deltas since the last pull (closed prescriptions leave the mirror),
// a full download every 30 days, one customer's prescriptions on demand, and the quantities that
// queued sales dispensed put back on top of the server's figures.

#include "data/prescriptions_repository.h"
#include "sync/pull_json.h"
#include "sync/sync_context.h"

#include <QJsonArray>
#include <QSet>

#include <optional>

namespace talmir::sync {

inline constexpr qint64 kPrescriptionsFullEveryMs = 30LL * 24 * 3600 * 1000;
inline constexpr int kPrescriptionsPage = 200;

data::Prescription prescriptionFromServer(const QJsonObject& prescription);

struct PrescriptionPages
{
    QList<data::Prescription> lista; // the rows with an id
    QJsonValue asOf;
};

// Every page of 200 for the query, from page 1 until an empty page or `total` rows, each read on a worker.
QCoro::Task<PrescriptionPages> fetchPrescriptionPages(SyncContext& context, const QueryParams& query);

// Open prescriptions written (a delta) or rows written (a full download).
QCoro::Task<int> pullPrescriptions(SyncContext& context, const QString& branchId, bool force);

// The customer's open prescriptions, written without emptying the mirror.
QCoro::Task<> pullCustomerPrescriptions(SyncContext& context, const QString& customerId);

// Adds what queued sales dispensed to the mirrored items (only `itemIds` when given). Never throws.
void reapplyQueuedPrescriptionDispenses(
    db::Database& db, const Clock& clock, const std::optional<QSet<QString>>& itemIds = std::nullopt);

} // namespace talmir::sync
