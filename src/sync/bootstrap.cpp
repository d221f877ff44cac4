/*
 * Downloads the till's data as one planned list of actions and reports progress on the way.
 * runBootstrap creates, joins or queues a run and hands back its shared outcome; execute asks plan
 * for the list, then walks it, sending events to the listeners and awaiting the steps. Counts
 * travel through pointers: a step's count lands in the result, and the closing event reads it from
 * there. A failing step ends the walk, is wrapped with its name and settles the outcome as failed.
 * After the last step the search index is made ready, the pull times are written and the outcome
 * succeeds; either way finished then starts a queued forced run.
 */
#include "sync/bootstrap.h"

#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/crash_point.h"
#include "data/settings_repository.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"
#include "sync/background_writes.h"
#include "sync/bootstrap_steps.h"
#include "sync/customer_pull.h"
#include "sync/delta_cursor.h"
#include "sync/location_pull.h"
#include "sync/prescription_pull.h"
#include "sync/product_pull.h"
#include "sync/search_index_ready.h"
#include "sync/sqlite_time.h"
#include "sync/tenant_guard.h"
#include "sync/ticket_pull.h"
#include "sync/upload_failure.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBootstrap, "talmir.sync.bootstrap")

using namespace Qt::StringLiterals;

namespace talmir::sync {

// An entry's position is its phase number, and the dialog's progress divides by 14, the position
// of "done", so adding a phase means changing that divisor too. Steps that send no event of their
// own, such as "quotes" or "config", are not listed.
const QStringList BOOTSTRAP_STEP_ORDER { u"org"_s, u"products"_s, u"customers"_s, u"prescriptions"_s, u"prescribers"_s,
    u"clinical_conditions"_s, u"promotions"_s, u"exchange_rates"_s, u"payment_methods"_s, u"lots"_s, u"tickets"_s,
    u"supervisors"_s, u"cashiers"_s, u"cash_session"_s, u"done"_s };

namespace {

// Keyed by step name, not by phase: "branches" and "terminals" appear here while their phase "org"
// does not. A gated step without an entry would run each time.
const QHash<QString, int> kMinAgeMinutes {
    { u"customers"_s, 2 },
    { u"prescriptions"_s, 2 },
    { u"locations"_s, 2 },
    { u"cashiers"_s, 5 },
    { u"config"_s, 5 },
    { u"exchange_rates"_s, 5 },
    { u"promotions"_s, 5 },
    { u"supervisors"_s, 5 },
    { u"tickets"_s, 5 },
    { u"quotes"_s, 10 },
    { u"bank_accounts"_s, 15 },
    { u"branches"_s, 15 },
    { u"payment_methods"_s, 15 },
    { u"payment_services"_s, 15 },
    { u"terminals"_s, 15 },
    { u"clinical_conditions"_s, 30 },
    { u"prescribers"_s, 30 },
};

// Keeps one row per table_name: a second write replaces the time and the count. The conflict
// clause needs a unique key on that column.
const QString kWriteMeta = u"INSERT INTO sync_metadata (table_name, last_pulled_at, row_count) VALUES (?, ?, ?) "
                           u"ON CONFLICT(table_name) DO UPDATE SET last_pulled_at = excluded.last_pulled_at, "
                           u"row_count = excluded.row_count"_s;
// MIN skips missing rows and nulls, and with nothing to compare it still returns one row, holding
// NULL. It compares the stored times as text, which gives the oldest only while they share one ISO
// format.
const QString kLastBootstrap = u"SELECT MIN(last_pulled_at) AS at FROM sync_metadata "
                               u"WHERE table_name IN ('products', 'customers', 'exchange_rates', 'inventory_lots')"_s;

constexpr int kBodyInMessage = 200;

// The first answered failure in the error's chain.
const BackendError* answeredFailure(const std::exception_ptr& error)
{
    // The pointer must hold an exception, since rethrowing is how its object is reached. A
    // BackendError without a response is passed over and the walk goes on to its causes.
    const BackendError* found = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        walkErrorChain(e, 8, [&found](const std::exception& level) {
            const auto* backend = dynamic_cast<const BackendError*>(&level);
            if (backend && backend->response()) {
                found = backend;
                return false;
            }
            return true;
        });
        // The pointer stays valid: it points into the exception object the exception_ptr keeps alive.
        return found;
    } catch (...) {
        // Something thrown that is not a std::exception has no chain to walk, so it counts as
        // unanswered.
        return nullptr;
    }
}

QString answerBody(const BackendError* failure)
{
    // Accepts null, which is what answeredFailure returns when nothing was answered, so callers
    // can pass its result straight on.
    if (!failure || !failure->response())
        return {};
    const auto& data = failure->response()->data;
    if (data.isNull() || data.isUndefined())
        return {};
    return data::cutText(data::jsonText(data), kBodyInMessage);
}

using Work = std::function<QCoro::Task<qint64>()>;

} // namespace

int bootstrapPhaseOrder(const QString& phase)
{
    // Only phase names are found: "customers" gives 2, while the step "quotes" gives -1.
    return static_cast<int>(BOOTSTRAP_STEP_ORDER.indexOf(phase));
}

std::optional<int> bootstrapMinAgeMinutes(const QString& step)
{
    const auto it = kMinAgeMinutes.constFind(step);
    if (it == kMinAgeMinutes.cend())
        return std::nullopt;
    return *it;
}

QString bootstrapMarkKey(const QString& step)
{
    // dueTask reads and writes its marks under this key, for example "bootstrap:customers".
    // Changing the prefix would make the stored marks unfindable and each gated step due again.
    return u"bootstrap:"_s + step;
}

QString bootstrapStepMessage(const QString& step, const std::exception_ptr& error)
{
    // Status and body are looked up separately in the chain. A status with no body drops the
    // separator as well, so step "lots" with status 500 reads "lots: 500".
    const auto status = getHttpStatus(error);
    if (!status)
        return step + u": "_s + errorMessage(error, QString());
    const auto body = answerBody(answeredFailure(error));
    return step + u": "_s + QString::number(*status) + (body.isEmpty() ? QString() : u" · "_s + body);
}

// One bootstrap and the callers who share it. The coroutine and the Bootstrap hold it together,
// and a call that joins adds its listener to the same list.
struct Bootstrap::Run
{
    BootstrapOptions options;
    QList<BootstrapProgressListener> listeners;
    std::shared_ptr<SharedRun<BootstrapResult>> outcome = std::make_shared<SharedRun<BootstrapResult>>();

    bool forced() const { return options.force; }
    void emitProgress(const QString& step, std::optional<qint64> rows = std::nullopt) const
    {
        const BootstrapProgress event { step, rows };
        // Iterates over a copy because a listener may call runBootstrap, which appends to this
        // list and could invalidate the loop. Listeners run inside execute's try block, so one
        // that throws fails the run.
        const auto copy = listeners;
        for (const auto& listener : copy) {
            if (listener)
                listener(event);
        }
    }
};

// The steps of one run, with the run-all flag and the helpers that wrap every step.
struct Bootstrap::Steps
{
    // A bare pointer, so the Bootstrap has to outlive its runs.
    Bootstrap* owner;
    std::shared_ptr<Run> run;
    bool runAll = true;

    SyncContext& sync() { return owner->m_context.sync; }

    // The coroutines below take their arguments by value; these copy them from the callers' temporaries.
    QCoro::Task<qint64> runStep(const QString& step, const Work& work)
    {
        QString name = step;
        Work own = work;
        return stepTask(name, own);
    }
    QCoro::Task<std::optional<qint64>> runStepIfDue(const QString& step, const Work& work)
    {
        QString name = step;
        Work own = work;
        return dueTask(name, own);
    }

    // Taking work by value matters: a lambda coroutine reads its captures from the closure object,
    // and this frame keeps that object alive while the download is suspended.
    QCoro::Task<qint64> stepTask(QString step, Work work)
    {
        std::exception_ptr failure;
        try {
            co_return co_await work();
        } catch (...) {
            failure = std::current_exception();
        }
        // A lost connection is expected on a till and is logged as information, other failures as
        // warnings. Both are thrown on in the same way. The URL is logged without its query.
        const auto* answered = answeredFailure(failure);
        if (isNetworkError(failure)) {
            qCInfo(lcBootstrap).noquote()
                << "[bootstrap]" << u"\"%1\""_s.arg(step) << "queda para cuando vuelva la conexión.";
        } else {
            qCWarning(lcBootstrap).noquote()
                << "[bootstrap] FAIL en" << u"\"%1\":"_s.arg(step) << "status" << getHttpStatus(failure).value_or(0)
                << "body" << answerBody(answered) << "url"
                << (answered ? answered->request().url.toString(QUrl::RemoveQuery) : QString()) << "message"
                << errorMessage(failure, QString());
        }
        // The original error travels as the cause, so a caller can still tell a network failure
        // from an answered one. Throwing here also keeps the later steps from running.
        throw BootstrapStepError(step, bootstrapStepMessage(step, failure), failure);
    }

    // Returns no count when the step is skipped, which is different from a count of 0 for a step
    // that ran and received nothing.
    QCoro::Task<std::optional<qint64>> dueTask(QString step, Work work)
    {
        auto& db = sync().db;
        const auto& clock = sync().clock;
        if (!runAll) {
            if (const auto minutes = bootstrapMinAgeMinutes(step)) {
                std::optional<QString> mark;
                try {
                    // A mark that is missing, unreadable or not a valid time leaves the step due,
                    // so a doubt costs an extra download and not stale data.
                    mark = data::leerMarca(db, bootstrapMarkKey(step));
                } catch (const std::exception&) { }
                const auto at = mark ? parseSqliteUtc(*mark) : std::nullopt;
                // With a minimum of 2 minutes, a mark 90 seconds old gives 90,000 < 120,000 and
                // the step is skipped; at exactly 120,000 it runs.
                if (at && at->msecsTo(clock.now()) < qint64(*minutes) * 60'000)
                    co_return std::nullopt;
            }
        }
        // A failure throws past the mark below, so the step stays due. Runs of every step write
        // the mark too, and so postpone the next background pull.
        const qint64 count = co_await stepTask(step, work);
        try {
            // Losing the mark only makes the step run again sooner, so it does not fail a download
            // that succeeded.
            data::guardarMarca(db, clock, bootstrapMarkKey(step), isoText(clock.now()));
        } catch (const std::exception&) { }
        co_return count;
    }
};

Bootstrap::Bootstrap(BootstrapContext context)
    : m_context(std::move(context))
{ }

Bootstrap::~Bootstrap() = default;

// Not a coroutine itself: the call is registered before it returns, and the options are copied
// into the run. A call that joins contributes only its listener; branch, terminal and scope stay
// those of the run it joined.
QCoro::Task<BootstrapResult> Bootstrap::runBootstrap(const BootstrapOptions& options)
{
    std::shared_ptr<Run> run;
    if (!m_running) {
        run = std::make_shared<Run>();
        run->options = options;
        // The listener and m_running are set before start, because a QCoro task runs at once up to
        // its first suspension. Otherwise early events would be lost, and a run that ended at once
        // would not be recognised by finished.
        run->listeners.append(options.onProgress);
        m_running = run;
        start(run);
    } else if (options.force && !m_running->forced()) {
        // Forced from the screen while the background runs: it runs next, with every step.
        if (!m_queuedForced) {
            m_queuedForced = std::make_shared<Run>();
            m_queuedForced->options = options;
        }
        // Later forced calls share the same queued run and the options of the first one, so at
        // most one run waits.
        run = m_queuedForced;
        run->listeners.append(options.onProgress);
    } else {
        run = m_running;
        run->listeners.append(options.onProgress);
    }
    // Holds the outcome apart from the run, which the Bootstrap lets go of when it ends.
    auto outcome = run->outcome;
    return SharedRun<BootstrapResult>::result(outcome);
}

void Bootstrap::start(std::shared_ptr<Run> run)
{
    // The task is dropped on purpose: a QCoro coroutine goes on without it. Nothing awaits it, so
    // execute has to report its failures through the outcome.
    execute(run);
}

void Bootstrap::finished(const std::shared_ptr<Run>& run)
{
    // Only the current run may clear the slot and release the queue.
    if (m_running != run)
        return;
    m_running = nullptr;
    if (m_queuedForced) {
        auto next = std::move(m_queuedForced);
        m_queuedForced = nullptr;
        // Made current before it starts, so that calls arriving meanwhile join it and its own
        // finished call passes the check above.
        m_running = next;
        start(next);
    }
}

// One thing the run does, in order: send an event, or run a step and keep its count.
struct BootstrapAction
{
    // The helpers below fill this struct by position, so the order of the fields is part of their
    // contract.
    QString event {}; // set: an event of that phase
    std::function<std::optional<qint64>()> rows {}; // the event's rows; none: an opening event
    QString step {}; // set: a step
    bool gated = false; // honours its minimum age in the background
    Work work {};
    std::optional<qint64>* count = nullptr; // where the step's count goes
};

namespace {

using Action = BootstrapAction;

Action event(const QString& phase)
{
    // Leaves rows unset, which makes execute send the event without a count.
    return Action { phase };
}

Action closing(const QString& phase, std::function<std::optional<qint64>()> rows)
{
    return Action { phase, std::move(rows) };
}

// Without a count pointer the step's number is discarded, as for "quotes" and "config".
Action step(const QString& name, bool gated, Work work, std::optional<qint64>* count = nullptr)
{
    return Action { {}, {}, name, gated, std::move(work), count };
}

// A step that is a phase of its own: the phase's event, the step, and the closing event with its count.
QList<Action> phase(const QString& name, bool gated, Work work, std::optional<qint64>* count)
{
    // The closing event captures the pointer and reads it when it is sent. Reading the count here
    // would capture the empty value from before the step ran.
    return { event(name), step(name, gated, std::move(work), count), closing(name, [count] { return *count; }) };
}

// The sync_metadata rows of a finished run, and the products cursor, in one transaction.
void recordPullTimes(db::Database& db, const BootstrapResult& result, const QDateTime& productsCursor)
{
    // Pairs each count with its sync_metadata name. A skipped step has no count and writes no row,
    // so its table keeps the time of its last real pull.
    const QList<std::pair<QString, std::optional<qint64>>> counts {
        { u"local_branches"_s, result.branches },
        { u"local_terminals"_s, result.terminals },
        { u"products"_s, result.products },
        { u"customers"_s, result.customers },
        { u"prescriptions"_s, result.prescriptions },
        { u"prescribers"_s, result.prescribers },
        { u"promotions"_s, result.promotions },
        { u"exchange_rates"_s, result.exchangeRates },
        { u"inventory_lots"_s, result.lots },
        { u"local_sale_tickets"_s, result.tickets },
        { u"local_supervisors"_s, result.supervisors },
        { u"local_cashiers"_s, result.cashiers },
        { u"local_cash_sessions"_s, result.cashSessions },
    };
    db.transaction([&] {
        for (const auto& [table, count] : counts) {
            if (count)
                db.execute(kWriteMeta, { table, result.finishedAt, *count });
        }
        // In this row last_pulled_at holds the cursor for the products delta, not the time the run
        // finished.
        db.execute(kWriteMeta, { u"products_delta"_s, isoText(productsCursor), result.products.value_or(0) });
    });
}

} // namespace

// The steps in their order, with the events around them. Built outside the coroutine, so that no
// temporary lives across a suspension.
QList<BootstrapAction> Bootstrap::plan(const BootstrapOptions& options, BootstrapResult* r, ProductPull* productPull)
{
    // The lambdas run after this function has returned, so they capture these pointers and copies
    // of the options, never references to locals. The result and the product pull live in
    // execute's frame, which outlasts the list.
    SyncContext* context = &m_context.sync;
    TaxSettings* taxes = &m_context.taxes;
    LotPulls* lots = &m_context.lots;
    CashierList* cashiers = &m_context.cashiers;
    const QString branch = options.branchId;
    const QString terminal = options.terminalId;
    const bool force = options.force;
    // Skipped steps count as 0 in the sum: 3 branches with the terminals skipped closes "org" with
    // 3, and both skipped closes it with 0.
    const auto sum = [](std::optional<qint64>* a, std::optional<qint64>* b) {
        return [a, b]() -> std::optional<qint64> { return a->value_or(0) + b->value_or(0); };
    };
    // Unlike sum, passes an absent count on, so a skipped phase closes without rows.
    const auto of = [](std::optional<qint64>* slot) { return [slot] { return *slot; }; };
    // This count has no field in BootstrapResult. The closing event's lambda shares ownership,
    // which keeps the step's raw pointer valid for as long as the list exists.
    auto methods = std::make_shared<std::optional<qint64>>();

    QList<Action> actions {
        event(u"org"_s),
        step(
            u"branches"_s, true, [context, branch] { return pullBranches(*context, branch); }, &r->branches),
        step(
            u"terminals"_s, true, [context, terminal] { return pullTerminals(*context, terminal); }, &r->terminals),
        closing(u"org"_s, sum(&r->branches, &r->terminals)),
    };
    // Not gated, so products are pulled in each run. The whole pull is kept, not just its count,
    // because execute takes the next delta cursor from its asOf.
    actions << phase(
        u"products"_s, false,
        [context, branch, force, productPull]() -> QCoro::Task<qint64> {
            *productPull = co_await pullProducts(*context, branch, force);
            co_return productPull->received;
        },
        &r->products);
    actions << phase(
        u"customers"_s, true,
        [context, branch, force]() -> QCoro::Task<qint64> {
            co_return co_await pullCustomers(*context, branch, force);
        },
        &r->customers);
    actions << phase(
        u"prescriptions"_s, true,
        [context, branch, force]() -> QCoro::Task<qint64> {
            co_return co_await pullPrescriptions(*context, branch, force);
        },
        &r->prescriptions);
    // Quotes load silently between phases. Clinical conditions send an opening event but no count;
    // the prescribers event that follows closes both.
    actions << QList<Action> {
        step(u"quotes"_s, true, [context, branch] { return pullQuotes(*context, branch); }),

        event(u"prescribers"_s),
        step(
            u"prescribers"_s, true, [context] { return pullPrescribers(*context); }, &r->prescribers),
        event(u"clinical_conditions"_s),
        step(u"clinical_conditions"_s, true, [context] { return pullClinicalConditions(*context); }),
        closing(u"prescribers"_s, of(&r->prescribers)),

        event(u"promotions"_s),
        step(
            u"promotions"_s, true, [context] { return pullPromotions(*context); }, &r->promotions),
        step(u"config"_s, true, [context, taxes] { return pullConfig(*context, *taxes); }),
        closing(u"promotions"_s, of(&r->promotions)),
    };
    actions << phase(
        u"exchange_rates"_s, true, [context] { return pullExchangeRates(*context); }, &r->exchangeRates);
    // Both groups close with the count of their first step alone. Lots are pulled in each run,
    // while their locations can be skipped.
    actions << QList<Action> {
        event(u"payment_methods"_s),
        step(
            u"payment_methods"_s, true, [context] { return pullPaymentMethods(*context); }, methods.get()),
        step(u"bank_accounts"_s, true, [context] { return pullBankAccounts(*context); }),
        step(u"payment_services"_s, true, [context] { return pullPaymentServices(*context); }),
        closing(u"payment_methods"_s, [methods] { return *methods; }),

        event(u"lots"_s),
        step(
            u"lots"_s, false,
            [lots, branch, force]() -> QCoro::Task<qint64> {
                const QString caller = u"bootstrap"_s;
                co_return co_await lots->pullLots(branch, force, caller);
            },
            &r->lots),
        step(u"locations"_s, true,
            [context, branch, force]() -> QCoro::Task<qint64> {
                co_return co_await pullProductLocations(*context, branch, force);
            }),
        closing(u"lots"_s, of(&r->lots)),
    };
    actions << phase(
        u"tickets"_s, true,
        [context, branch, force]() -> QCoro::Task<qint64> {
            co_return co_await pullSaleTickets(*context, branch, force);
        },
        &r->tickets);
    actions << phase(
        u"supervisors"_s, true, [context] { return pullSupervisors(*context); }, &r->supervisors);
    actions << phase(
        u"cashiers"_s, true, [cashiers]() -> QCoro::Task<qint64> { co_return co_await cashiers->downloadCashiers(); },
        &r->cashiers);
    // Without a terminal the phase is left out entirely: no event is sent and no cash session row
    // is written to sync_metadata.
    if (!terminal.isEmpty()) {
        actions << phase(
            u"cash_session"_s, false, [context, terminal] { return pullCashSession(*context, terminal); },
            &r->cashSessions);
    }
    return actions;
}

// Owns the run through its by-value argument. Everything that can throw after the setup sits in
// one try block, so waiting callers get an outcome on failure too.
QCoro::Task<> Bootstrap::execute(std::shared_ptr<Run> run)
{
    Steps steps { this, run };
    // Steps may be skipped only when the call is not forced and asks for ALCANCE_LO_QUE_TOCA; an
    // empty scope runs them all.
    steps.runAll = run->options.force || run->options.alcance != ALCANCE_LO_QUE_TOCA;
    auto& db = m_context.sync.db;
    const auto& clock = m_context.sync.clock;
    BootstrapResult result;
    ProductPull productPull;

    try {
        // Taken before the first download because it may become the products cursor: a later time
        // could miss changes made during the run.
        const auto started = clock.now();
        result.startedAt = isoText(started);
        if (!run->options.terminalId.isEmpty()) {
            try {
                // The setting is a side note to the download, so failing to store it does not stop
                // the run.
                data::setLocalSetting(db, clock, data::kSettingPairedTerminal, run->options.terminalId);
            } catch (const std::exception&) { }
        }
        // Databases paired before the tenant guard existed learn their tenant here.
        if (m_context.pairedTenant) {
            try {
                anotarTenantSiFalta(db, clock, m_context.pairedTenant());
            } catch (const std::exception&) { }
        }
        const auto actions = plan(run->options, &result, &productPull);
        for (const auto& action : actions) {
            if (!action.event.isEmpty()) {
                run->emitProgress(action.event, action.rows ? action.rows() : std::nullopt);
                continue;
            }
            std::optional<qint64> count;
            // Only this branch reads and writes marks; ungated steps leave none.
            if (action.gated)
                count = co_await steps.dueTask(action.step, action.work);
            else
                count = co_await steps.stepTask(action.step, action.work);
            if (action.count)
                *action.count = count;
            // Reached after a skipped step too, under a name such as "bootstrap.after_customers".
            core::crashPoint(QByteArray("bootstrap.after_" + action.step.toLatin1()).constData());
        }

        // The catalogue just written is searched next: its index is made ready off the screen's thread.
        try {
            co_await readySearchIndex(db, m_context.sync.timings);
        } catch (const std::exception& error) {
            qCWarning(lcBootstrap).noquote() << "[bootstrap] el índice de búsqueda queda para la primera búsqueda:"
                                             << QString::fromUtf8(error.what());
        }
        // Set before the record is built, since recordPullTimes stores this text as the pull time.
        result.finishedAt = isoText(clock.now());
        const auto productsFrom
            = productPull.asOf.isString() ? parseSqliteUtc(productPull.asOf.toString()) : std::nullopt;
        // Starts from the pull's asOf, or from the run's start when that is not a readable time,
        // and moves back by kDeltaOverlapMs so that changes near the boundary are covered again.
        const QDateTime productsCursor = productsFrom.value_or(started).addMSecs(-kDeltaOverlapMs);
        // Captures copies because the unit is run away from this thread, on the connection it is
        // given.
        const BackgroundWrites::Unit record = [result, productsCursor](db::Database& connection) {
            recordPullTimes(connection, result, productsCursor);
        };
        co_await writeOffThread(db, record);
        // Sent once the pull times are stored, so a listener that reacts to "done" can already
        // read them.
        run->emitProgress(u"done"_s);
    } catch (...) {
        // Data and marks of the completed steps remain, so the background can skip those still
        // fresh. The sync_metadata times are not advanced, and a queued forced run still starts.
        run->outcome->fail(std::current_exception());
        finished(run);
        co_return;
    }
    run->outcome->finish(result);
    finished(run);
}

std::optional<QString> Bootstrap::getLastBootstrapAt(db::Database& db)
{
    // The null check covers the time before the first bootstrap, when the aggregate still yields a
    // row.
    const auto rows = db.select(kLastBootstrap);
    if (rows.isEmpty() || rows.first().value(u"at"_s).isNull())
        return std::nullopt;
    return rows.first().value(u"at"_s).toString();
}

} // namespace talmir::sync
