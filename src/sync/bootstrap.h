#pragma once

// The bootstrap fills the till's database with everything it needs to sell without the server, in
// fixed steps with progress events. The boot of a paired till runs every step in the background, the
// catalogue dialog runs every step in front of the user (forced from the main frame), and the pull
// loop runs only the steps whose data is older than their minimum age. One bootstrap at a time.

#include "core/chained_error.h"
#include "sync/cashier_list.h"
#include "sync/lot_pull.h"
#include "sync/product_pull.h"
#include "sync/shared_run.h"
#include "sync/sync_context.h"
#include "sync/tax_settings.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace talmir::sync {

// The background's scope: only the steps that are due.
inline const QString ALCANCE_LO_QUE_TOCA = QStringLiteral("lo-que-toca");

// The phases in the order their events come, "org" 0 to "done" 14.
extern const QStringList BOOTSTRAP_STEP_ORDER;
int bootstrapPhaseOrder(const QString& phase); // -1 for an unknown phase

// Minutes a step's data stays fresh enough for the background to skip it; none: it always runs.
std::optional<int> bootstrapMinAgeMinutes(const QString& step);
QString bootstrapMarkKey(const QString& step);

struct BootstrapProgress
{
    QString step;
    std::optional<qint64> rows; // only on the event that closes a phase (absent when it was skipped)
};
using BootstrapProgressListener = std::function<void(const BootstrapProgress&)>;

struct BootstrapOptions
{
    QString branchId;
    QString terminalId; // empty: none
    bool force = false; // full downloads in the delta pulls, and every step
    BootstrapProgressListener onProgress {};
    QString alcance {}; // ALCANCE_LO_QUE_TOCA honours the minimum ages
};

// Counts of the steps that ran (absent when skipped) and the run's moments (ISO).
struct BootstrapResult
{
    std::optional<qint64> branches, terminals, products, customers, prescriptions, prescribers, promotions,
        exchangeRates, lots, tickets, supervisors, cashiers, cashSessions;
    QString startedAt;
    QString finishedAt;
};

// A failed step: "<step>: <status> · <answer body>", "<step>: <status>", or "<step>: <message>" when the
// server did not answer. The step's own error is the cause.
class BootstrapStepError : public ChainedError
{
public:
    BootstrapStepError(QString step, QString message, std::exception_ptr cause)
        : ChainedError(std::move(message), std::move(cause))
        , m_step(std::move(step))
    { }
    const QString& step() const { return m_step; }

private:
    QString m_step;
};

// The message of a failed step, as BootstrapStepError carries it.
QString bootstrapStepMessage(const QString& step, const std::exception_ptr& error);

struct BootstrapAction;

struct BootstrapContext
{
    SyncContext sync;
    CashierList& cashiers;
    TaxSettings& taxes;
    LotPulls& lots;
    // The tenant of the till's pairing, stored as the database's when none is stored yet; none: skipped.
    std::function<std::optional<QString>()> pairedTenant {};
};

class Bootstrap
{
public:
    explicit Bootstrap(BootstrapContext context);
    ~Bootstrap();

    // A call made while a bootstrap runs gets that bootstrap (its progress from then on), except a
    // forced call while an unforced one runs: that one runs right after it, and its caller gets it.
    // Fails with the failing step's BootstrapStepError.
    QCoro::Task<BootstrapResult> runBootstrap(const BootstrapOptions& options);

    bool isRunning() const { return m_running != nullptr; }

    // The oldest pull time of products, customers, rates and lots; none before the first bootstrap.
    static std::optional<QString> getLastBootstrapAt(db::Database& db);
    std::optional<QString> getLastBootstrapAt() { return getLastBootstrapAt(m_context.sync.db); }

    BootstrapContext& context() { return m_context; }

private:
    struct Run;
    struct Steps;
    friend struct Steps;
    QList<BootstrapAction> plan(const BootstrapOptions& options, BootstrapResult* result, ProductPull* productPull);
    void start(std::shared_ptr<Run> run);
    QCoro::Task<> execute(std::shared_ptr<Run> run);
    void finished(const std::shared_ptr<Run>& run);

    BootstrapContext m_context;
    std::shared_ptr<Run> m_running;
    std::shared_ptr<Run> m_queuedForced;
};

} // namespace talmir::sync
