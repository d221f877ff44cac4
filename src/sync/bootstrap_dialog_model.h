#pragma once

// The catalogue download dialog's state: a bootstrap run in front of the user with its progress and
// the current step, closing one second after success; on failure, what went wrong and what can be
// done (retry, go on offline with the data already here, or sign out when there is none), retrying by
// itself every 15 s while a till without data meets a passing problem.

#include "core/liveness.h"
#include "core/query_cache.h"
#include "core/server_problem.h"
#include "sync/bootstrap.h"
#include "sync/timers.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace talmir::sync {

QString bootstrapStepLabel(const QString& phase);
// The phase's label, then " · n registros" (es-VE grouping) when it has rows, else "…".
QString bootstrapCaption(const QString& phase, qint64 rows);

inline constexpr std::chrono::milliseconds kDownloadAutoRetry { 15'000 };
inline constexpr std::chrono::milliseconds kDownloadCloseAfter { 1'000 };

inline const QString DESCARGA_TITULO = QStringLiteral("Sincronizando catálogo");
inline const QString DESCARGA_TEXTO
    = QStringLiteral("Descargando datos para que el POS funcione sin interrupciones durante el turno.");
inline const QString DESCARGA_COMPLETA = QStringLiteral("Sincronización completa.");
inline const QString DESCARGA_SIN_DATOS
    = QStringLiteral("Esta caja todavía no tiene datos guardados (productos, precios, tasa): sin ellos no puede "
                     "vender, así que hace falta sincronizar una vez.");

struct BootstrapDialogContext
{
    Bootstrap& bootstrap;
    Timers& timers;
    QueryCache* cache = nullptr; // the synced queries are invalidated after a good run; may be null
    // How a failure reads to the cashier; none: classifyServerProblem.
    std::function<ServerProblem(const std::exception_ptr&)> classify {};
    // "Salir": the session's logout, its check and a refresh of the route. Its failure is logged.
    std::function<QCoro::Task<>()> signOut {};
};

class BootstrapDialogModel : public QObject
{
    Q_OBJECT

public:
    explicit BootstrapDialogModel(BootstrapDialogContext context, QObject* parent = nullptr);
    ~BootstrapDialogModel() override;

    // A run starts when open with a branch, and again when the branch, the till, `force` or the
    // attempt changes.
    void setOpen(bool open);
    void setBranchId(const QString& branchId);
    void setTerminalId(const QString& terminalId);
    void setForce(bool force);
    void setAllowSkipOnFailure(bool allow)
    {
        m_allowSkip = allow;
        emit changed();
    }
    bool isOpen() const { return m_open; }

    QString step() const { return m_step; }
    qint64 rowsOf(const QString& phase) const { return m_rows.value(phase); }
    bool done() const { return m_done; }
    const std::optional<ServerProblem>& problem() const { return m_problem; }
    const std::optional<QString>& lastSync() const { return m_lastSync; }
    int attempt() const { return m_attempt; }

    // 100 when done; otherwise min(95, phase order ÷ 14 × 100).
    int progressValue() const;
    // The phase's label, then " · n registros" (es-VE) when it has rows, else "…".
    QString caption() const;
    // "Última sincronización" moment as shown: short weekday, day, month, hour and minute.
    QString lastSyncText() const;

    bool offersSkip() const;
    bool offersSignOut() const;
    bool retriesByItself() const;

    // "Reintentar": a new run.
    void retry();
    // "Seguir sin conexión".
    void skip();
    // "Salir".
    QCoro::Task<> signOut();

signals:
    void changed();
    // The dialog closes: after a good run (1 s later) or on "Seguir sin conexión".
    void closeRequested();

private:
    void restartRun();
    QCoro::Task<> run(quint64 runId, Liveness::Watch watch);
    void armAutoRetry();

    BootstrapDialogContext m_context;
    bool m_open = false;
    QString m_branch;
    QString m_terminal;
    bool m_force = false;
    bool m_allowSkip = true;

    QString m_step = QStringLiteral("org");
    QHash<QString, qint64> m_rows;
    std::optional<ServerProblem> m_problem;
    std::optional<QString> m_lastSync;
    bool m_done = false;
    int m_attempt = 0;
    quint64 m_runId = 0;
    std::unique_ptr<SingleShot> m_timer;
    Liveness m_liveness;
};

} // namespace talmir::sync
