#pragma once

// What the simulated back end serves to the till's pulls beyond the demo data itself: open
// prescriptions, promotions, quotes, recent tickets, shelf locations and the moments at which each
// product's lots last changed, plus switches that make it answer as older servers do.

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace talmir::sim {

struct TenantState;

struct ReferenceFeed
{
    QJsonArray prescriptions; // each with status, items and updatedAt
    QJsonArray promotions; // each with its scopes
    QJsonArray quotes; // with branchId, items and issueDate
    QJsonArray tickets; // the branches' recent tickets, with createdAt and updatedAt
    QHash<QString, QJsonArray> locations; // by branch: {productId, codigos, habitual}
    QHash<QString, QDateTime> lotsChangedAt; // by product: its lots changed then
    QJsonObject paymentProviders; // the till's payment services

    // Switches for tests.
    bool customersByCursor = true; // false: the customer list pages only by number
    bool lotChangesEndpoint = true; // false: /inventory/stock-fefo/changes answers 404
};

// The tenant's feed, built from its demo data on first use.
ReferenceFeed& referenceFeed(TenantState& tenant);

// ISO text of a moment as the server writes it ("2026-01-15T14:00:00.000Z").
QString serverMoment(const QDateTime& moment);

// The fingerprint of a branch's location list as the server gives it.
QString locationsFingerprint(const QJsonArray& locations);

// Test helpers: change a record and stamp it as changed at `at`.
void touchProduct(TenantState& tenant, const QString& productId, const QJsonObject& changes, const QDateTime& at);
void touchCustomer(TenantState& tenant, const QString& customerId, const QJsonObject& changes, const QDateTime& at);
// Replaces the lots of the product in the branch and notes the change.
void replaceProductLots(TenantState& tenant, const QString& productId, const QString& branchId, const QJsonArray& lots,
    const QDateTime& at);

} // namespace talmir::sim
