#pragma once

// The review of emissions left half done (journal rows "in_flight" and "orphan"), settled from the
// printer's own counter, and the sale handed back for registration when its invoice printed. Nothing is
// ever printed again from here.

#include "data/fiscal_journals_repository.h"
#include "fiscal/fiscal_counters.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir {
class Clock;
class EventBus;
}
namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

class FiscalEmission;

// A line of a printed sale, as the recovery compares it with the cart.
struct SaleLineRef
{
    QString name;
    double quantity = 0;
    double unitPrice = 0;
};

// A sale whose document printed but was never registered: the detail of "talmir:register-recovered-sale".
struct OrphanSale
{
    QString clientUuid;
    QString documentType;
    std::optional<QString> emittedAt; // ISO-8601
    QString fiscalNumber;
    std::optional<QList<SaleLineRef>> lineas; // none when the snapshot had no line list
    QString methodKey;
    QString provisionalNumber;

    QJsonObject toJson() const;
    static std::optional<OrphanSale> fromJson(const QJsonObject& json);
};

// One reviewed row.
struct RecoveryItem
{
    QString clientUuid;
    QString createdAt; // SQLite UTC text
    QString methodKey;
    QString methodLabel;
    std::optional<QString> provisionalNumber;
    std::optional<QJsonObject> salePayload;
    QString documentNumber;
    QString reason;
    EmissionVerdict::State verdict = EmissionVerdict::State::Unknown;
};

// Opens the review from anywhere ("talmir:open-emission-recovery"); the main frame shows it.
void openEmissionRecovery(EventBus& bus);

// The same sale: every line's trimmed upper-case name, quantity and unit price to four decimals, order
// ignored. Without printed lines there is nothing to tell them apart.
bool sameSaleLines(const std::optional<QList<SaleLineRef>>& orphanLines, const QList<SaleLineRef>& cartLines);

class EmissionRecovery
{
public:
    EmissionRecovery(db::Database& db, const Clock& clock, FiscalEmission& emission);

    // Settles one row from its method's check: printed rows become "orphan" with their number, rows
    // found not printed are discarded, unknown ones stay as they are. Journal writes are best effort.
    QCoro::Task<RecoveryItem> reviewEmissionRow(data::EmissionRow row);
    // Every "in_flight" and "orphan" row, oldest first, one after another; answers those printed or still
    // unknown. Throws when the journal cannot be read.
    QCoro::Task<QList<RecoveryItem>> reviewUncertainEmissions();

    // None unless the item has both its document number and the sale's provisional number.
    std::optional<OrphanSale> orphanSaleOf(const RecoveryItem& item) const;
    // The same, straight from a journal row (the checkout's own lookup).
    std::optional<OrphanSale> recoveredSaleFromEmission(const data::EmissionRow& row) const;

private:
    std::optional<OrphanSale> orphanSale(const QString& clientUuid, const QString& methodKey, const QString& createdAt,
        const QString& number, const std::optional<QString>& provisional,
        const std::optional<QJsonObject>& snapshot) const;

    db::Database& m_db;
    const Clock& m_clock;
    FiscalEmission& m_emission;
};

} // namespace talmir::fiscal
