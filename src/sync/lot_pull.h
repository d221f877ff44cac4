#pragma once

// The sellable stock lots of the till's branch: the changes since the last pull (or the whole list), read
// page by page and written on the database's background connection product by product, so that no product
// is ever seen with half its lots, and the sales still in the upload queue deducted again from the fresh
// figures. Pulls of lots run one after another.

#include "sync/shared_run.h"
#include "sync/sync_context.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>

#include <memory>
#include <optional>

namespace talmir::sync {

inline constexpr qint64 kLotsFullEveryMs = 24LL * 3600 * 1000;
inline constexpr int kLotsPage = 5'000;
inline constexpr int kLotsPerTransaction = 10'000;
inline constexpr int kLotsQueued = 5'000; // with the batch being written, what a pull holds in memory
inline constexpr int kLotPagesAhead = 3; // asked for and read while the pull waits for the writer
inline constexpr int kProductIdsPerDelete = 500;

inline const QString LOTES_ILEGIBLES = QStringLiteral("La lista de lotes llegó ilegible: se conserva la que había.");

class LotPulls
{
public:
    // `lotsPerPage`: lots asked for in each page of the answer.
    explicit LotPulls(const SyncContext& context, int lotsPerPage = kLotsPage);

    // Lots received. A pull asked while another runs joins it, unless forced: then it waits for the
    // running one to end and runs after it.
    QCoro::Task<int> pullLots(
        const QString& branchId, bool force = false, const QString& caller = QStringLiteral("stock"));

    bool isRunning() const { return m_running && !m_running->done(); }

    // The search index made ready after the lots changed (sync/search_index_ready.h).
    QCoro::Task<> readyIndex();

private:
    using Run = SharedRun<int>;
    QCoro::Task<> launch(
        std::shared_ptr<Run> run, std::shared_ptr<Run> previous, QString branchId, bool force, QString caller);

    SyncContext m_context;
    int m_lotsPerPage;
    std::shared_ptr<Run> m_running;
};

// The upload round's stock refresh (SyncContext::refreshStock): a lots pull with the caller "stock".
std::function<QCoro::Task<>(const QString& branchId)> stockRefreshWith(LotPulls& lots);

// Deducts the items of the branch's queued sales (only of `productIds` when given) from its lots,
// first expiry first. Never throws.
void descontarLoVendidoSinSubir(db::Database& db, const Clock& clock, const QString& branchId, const QString& caller,
    const std::optional<QSet<QString>>& productIds = std::nullopt);

} // namespace talmir::sync
