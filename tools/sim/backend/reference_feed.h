#pragma once

// What the simulated back end serves to the till's pulls beyond the demo data itself: open
// prescriptions, promotions, quotes, recent tickets, shelf locations and the moments at which each
// product's lots last changed, plus switches that make it answer as older servers do.

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace talmir::sim {

struct TenantState;

// Each record's JSON, written once for a version of a large list: a page is then its records' texts
// joined, not hundreds of objects written out again.
class RecordTexts
{
public:
    // The list the next pages come from; another version (QJsonArray compares shared data at once)
    // starts again.
    void follow(const QJsonArray& all);
    // `[...]` of the records at indices[from, to) of the list followed.
    QByteArray list(const QList<qsizetype>& indices, qsizetype from, qsizetype to);
    // Every record's text, written now.
    void writeAll(const QJsonArray& all);

private:
    QJsonArray m_madeFrom;
    std::vector<QByteArray> m_texts;
};

// The customers in id order, sorted once per version of the list: a list of a chain's customers is asked
// for a thousand at a time.
class CustomerOrder
{
public:
    const QList<QJsonObject>& of(const QJsonArray& customers);

private:
    QJsonArray m_madeFrom;
    QList<QJsonObject> m_sorted;
};

// Every lot in product order (then lot id), made once per version of the list: a first page of the lots'
// changes is then one pass over it. A list already in that order, as the generators make it, is not sorted.
class LotOrder
{
public:
    struct Entry
    {
        qsizetype index; // in the tenant's list
        QString productId;
        QString branchId;
        bool available;
    };
    const std::vector<Entry>& of(const QJsonArray& lots);

private:
    QJsonArray m_madeFrom;
    bool m_made = false;
    std::vector<Entry> m_entries;
};

struct ReferenceFeed
{
    QJsonArray prescriptions; // each with status, items and updatedAt
    QJsonArray promotions; // each with its scopes
    QJsonArray quotes; // with branchId, items and issueDate
    QJsonArray tickets; // the branches' recent tickets, with createdAt and updatedAt
    QHash<QString, QJsonArray> locations; // by branch: {productId, codigos, habitual}
    QHash<QString, QDateTime> lotsChangedAt; // by product: its lots changed then
    QJsonObject paymentProviders; // the till's payment services
    RecordTexts productTexts; // of the tenant's products
    RecordTexts lotTexts; // of the tenant's lots
    CustomerOrder customerOrder; // of the tenant's customers
    LotOrder lotOrder; // of the tenant's lots

    // Switches for tests.
    bool customersByCursor = true; // false: the customer list pages only by number
    bool lotChangesEndpoint = true; // false: /inventory/stock-fefo/changes answers 404
};

// The tenant's feed, built from its demo data on first use.
ReferenceFeed& referenceFeed(TenantState& tenant);

// Writes every product's and lot's JSON, and puts the lots in order, now, so that their pages answer at
// once: a benchmark of the till's bootstrap then times the till, not the simulator serving it on the same
// machine.
void writeRecordTexts(TenantState& tenant);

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
