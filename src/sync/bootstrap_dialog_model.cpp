/*
 * Holds the state behind the download dialog: current phase, row counts, problem and last complete
 * pull. Opening it, or changing an input while it is open, starts a run whose listener moves the
 * progress. Success refreshes the cached queries and asks to close after a delay; failure leads to
 * skipping, signing out or an automatic retry, depending on whether earlier data exists and
 * whether the problem is passing. Each run carries a number, and callbacks with an old number are
 * ignored.
 */
#include "sync/bootstrap_dialog_model.h"

#include "platform/clock.h"
#include "sync/sqlite_time.h"
#include "sync/synced_queries.h"

#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcBootstrapDialog, "talmir.sync.dialog")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

// Keyed by phase, the names that progress events carry. A phase without an entry is shown by its
// raw name.
const QHash<QString, QString> kStepLabels {
    { u"org"_s, u"Descargando sucursales y terminales"_s },
    { u"products"_s, u"Descargando productos"_s },
    { u"customers"_s, u"Descargando clientes"_s },
    { u"prescriptions"_s, u"Descargando récipes activos"_s },
    { u"prescribers"_s, u"Descargando médicos"_s },
    { u"clinical_conditions"_s, u"Descargando alergias y condiciones"_s },
    { u"promotions"_s, u"Descargando promociones"_s },
    { u"payment_methods"_s, u"Descargando métodos de pago"_s },
    { u"exchange_rates"_s, u"Descargando tasas"_s },
    { u"lots"_s, u"Descargando inventario"_s },
    { u"tickets"_s, u"Descargando tickets recientes"_s },
    { u"supervisors"_s, u"Descargando supervisores"_s },
    { u"cashiers"_s, u"Descargando cajeros (para entrar sin conexión)"_s },
    { u"cash_session"_s, u"Sincronizando sesión de caja"_s },
    { u"done"_s, u"Listo"_s },
};

QLocale venezuela()
{
    return QLocale(QLocale::Spanish, QLocale::Venezuela);
}

} // namespace

QString bootstrapStepLabel(const QString& phase)
{
    return kStepLabels.value(phase, phase);
}

QString bootstrapCaption(const QString& phase, qint64 rows)
{
    // 12345 customers read "Descargando clientes · 12.345 registros". Zero rows and no count yet
    // look the same, ending in an ellipsis.
    const auto label = bootstrapStepLabel(phase);
    if (rows > 0)
        return label + u" · "_s + venezuela().toString(rows) + u" registros"_s;
    return label + u"…"_s;
}

BootstrapDialogModel::BootstrapDialogModel(BootstrapDialogContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

BootstrapDialogModel::~BootstrapDialogModel()
{
    // The bootstrap can outlive the dialog and still holds its listener; ending the watch is what
    // stops that listener from touching a destroyed object.
    m_liveness.end();
}

void BootstrapDialogModel::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    if (!open) {
        // Closing does not cancel the download, which goes on for its other callers and for the
        // database.
        ++m_runId; // a run under way ignores its outcome
        m_timer.reset();
        emit changed();
        return;
    }
    restartRun();
}

void BootstrapDialogModel::setBranchId(const QString& branchId)
{
    if (branchId == m_branch)
        return;
    m_branch = branchId;
    restartRun();
}

void BootstrapDialogModel::setTerminalId(const QString& terminalId)
{
    if (terminalId == m_terminal)
        return;
    m_terminal = terminalId;
    restartRun();
}

void BootstrapDialogModel::setForce(bool force)
{
    if (force == m_force)
        return;
    m_force = force;
    restartRun();
}

void BootstrapDialogModel::retry()
{
    ++m_attempt;
    restartRun();
}

void BootstrapDialogModel::skip()
{
    emit closeRequested();
}

void BootstrapDialogModel::restartRun()
{
    // Dropped first, so that a close or retry armed by the previous run cannot hit the new one.
    m_timer.reset();
    if (!m_open || m_branch.isEmpty())
        return;
    // The new number disowns the previous run. If that bootstrap is still going, runBootstrap
    // decides whether this call joins it or queues behind it.
    const auto runId = ++m_runId;
    m_problem.reset();
    m_done = false;
    m_step = u"org"_s;
    m_rows.clear();
    emit changed();
    const auto watch = m_liveness.watch();
    run(runId, watch);
}

QCoro::Task<> BootstrapDialogModel::run(quint64 runId, Liveness::Watch watch)
{
    BootstrapOptions options;
    options.branchId = m_branch;
    options.terminalId = m_terminal;
    options.force = m_force;
    // The watch is tested before m_runId, because reading the member is only valid while the
    // object lives.
    options.onProgress = [this, runId, watch](const BootstrapProgress& progress) {
        if (watch.ended() || runId != m_runId)
            return;
        m_step = progress.step;
        if (progress.rows)
            m_rows.insert(progress.step, *progress.rows);
        emit changed();
    };
    std::exception_ptr failure;
    try {
        co_await m_context.bootstrap.runBootstrap(options);
    } catch (...) {
        failure = std::current_exception();
    }
    // Same order as in the listener: the object may be gone after the await.
    if (watch.ended() || runId != m_runId || !m_open)
        co_return; // closed or run again meanwhile

    if (!failure) {
        m_done = true;
        if (m_context.cache)
            refrescarLoSincronizado(*m_context.cache);
        emit changed();
        // The delay leaves the finished state visible. The number is checked again when it fires,
        // as the dialog may have closed or restarted by then.
        m_timer = m_context.timers.start(kDownloadCloseAfter, [this, runId] {
            if (runId == m_runId && m_open)
                emit closeRequested();
        });
        co_return;
    }
    // Read before the problem is published, since the skip, sign-out and retry choices depend on
    // both. If it cannot be read, the till is treated as having no earlier data.
    try {
        m_lastSync = m_context.bootstrap.getLastBootstrapAt();
    } catch (const std::exception&) {
        m_lastSync.reset();
    }
    m_problem = m_context.classify ? m_context.classify(failure) : classifyServerProblem(failure);
    emit changed();
    armAutoRetry();
}

void BootstrapDialogModel::armAutoRetry()
{
    if (!retriesByItself())
        return;
    const auto runId = m_runId;
    // The conditions are tested again when the timer fires, and retry starts a new run that arms
    // its own timer if it fails too.
    m_timer = m_context.timers.start(kDownloadAutoRetry, [this, runId] {
        if (runId == m_runId && retriesByItself())
            retry();
    });
}

int BootstrapDialogModel::progressValue() const
{
    if (m_done)
        return 100;
    // An unknown phase counts as 0. "products" gives 100 / 14 = 7 and "cash_session" 1300 / 14 =
    // 92; "done" would give 100 but stays at 95 until the run has returned.
    const int order = std::max(0, bootstrapPhaseOrder(m_step));
    return std::min(95, order * 100 / 14);
}

QString BootstrapDialogModel::caption() const
{
    return bootstrapCaption(m_step, m_rows.value(m_step));
}

QString BootstrapDialogModel::lastSyncText() const
{
    if (!m_lastSync)
        return {};
    // A stored time that cannot be parsed is shown as it is.
    const auto moment = parseSqliteUtc(*m_lastSync);
    if (!moment)
        return *m_lastSync;
    // As the es-VE date formatter writes it: "mié, 1 may., 09:45 a. m." (Qt's AP would say "A. M.").
    const auto local = moment->toTimeZone(Clock::caracas());
    const auto time = local.time();
    // Hours 0 and 12 both become 12, and 15 becomes 3, printed as "03".
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return u"%1, %2 %3, %4:%5 %6"_s.arg(venezuela().toString(local.date(), u"ddd"_s))
        .arg(local.date().day())
        .arg(venezuela().toString(local.date(), u"MMM"_s))
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? u"a. m."_s : u"p. m."_s);
}

bool BootstrapDialogModel::offersSkip() const
{
    // Skipping needs data from an earlier bootstrap to work with.
    return m_problem && m_allowSkip && m_lastSync.has_value();
}

bool BootstrapDialogModel::offersSignOut() const
{
    // With no earlier data, a lasting problem offers the way out, while a passing one is left to
    // retriesByItself.
    return m_problem && !m_lastSync && !m_problem->pasajero;
}

bool BootstrapDialogModel::retriesByItself() const
{
    return m_open && m_problem && !m_lastSync && m_problem->pasajero;
}

QCoro::Task<> BootstrapDialogModel::signOut()
{
    // Signing out is optional in the context, and a failure is only logged, so the dialog stays as
    // it was.
    if (!m_context.signOut)
        co_return;
    try {
        co_await m_context.signOut();
    } catch (const std::exception& error) {
        qCWarning(lcBootstrapDialog).noquote() << "No se pudo cerrar la sesión" << QString::fromUtf8(error.what());
    }
}

} // namespace talmir::sync
