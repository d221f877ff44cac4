#pragma once

// The customers mirror kept fresh by deltas: a full download paged by cursor (resumed where it stopped
// when interrupted), deltas since the server's clock of the last pull, the page/limit fallback for
// servers that do not page by cursor, and a single customer brought to the till on demand.

#include "data/customers_repository.h"
#include "sync/sync_context.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir::sync {

inline const QString kNilUuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
inline constexpr int kCustomersPage = 1000;
inline constexpr int kCustomersFallbackPage = 500;

// The mark of a full customer download in progress: {"cursor", "asOf"}; "" when none.
QString customersResumeKey(const QString& branchId);

data::LocalCustomer customerFromServer(const QJsonObject& customer);

// Rows written. A failed request throws: the pages written stay, the marks stay where they were.
QCoro::Task<int> pullCustomers(SyncContext& context, const QString& branchId, bool force);

// The page/limit download (500 a page); `cursor` is the updatedSince of a delta, none for a full one.
QCoro::Task<int> pullCustomersByPage(
    SyncContext& context, const QString& dataset, const std::optional<QString>& cursor);

// The customer (active or not) and that customer's open prescriptions in the mirror.
QCoro::Task<> traerClienteALaCaja(SyncContext& context, const QString& customerId);

} // namespace talmir::sync
