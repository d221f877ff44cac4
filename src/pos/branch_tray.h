#pragma once

// The branch tray: a parked sale left on the server for another till of the branch. This till polls
// the tray, drops the sales another till took, takes back the ones nobody took, leaves and takes
// sales. Sales holding money never travel, and nothing here works offline.

#include "core/liveness.h"
#include "pos/pos_types.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace talmir {
class BackendClient;
class Clock;
class Notices;
namespace db {
class Database;
}
namespace sync {
class Connectivity;
}
} // namespace talmir

namespace talmir::pos {

class PosStore;

inline constexpr int kTrayPollMs = 30'000;
inline constexpr int kTraySeenLimit = 200;
inline const QString kTraySeenMark = QStringLiteral("bandeja-vistas");
inline const QString kTrayOfflineText = QStringLiteral(
    "Sin conexión con el servidor: pasar una venta a otra caja necesita red. La venta sigue parqueada en esta caja.");

struct TrayAuthorization
{
    QString tipo {};
    QString detalle {};
    QString producto {};
    QString autorizadoPor {};
    QString cuando {}; // ISO, empty when unknown
};

struct TrayEntry
{
    QString id {};
    QString referencia {};
    bool deEstaCaja = false;
    QString caja {};
    QString dejadaPor {};
    QString dejadaAt {};
    double itemCount = 0;
    QString cliente {};
    QList<TrayAuthorization> autorizaciones {};
    QString nota {};
    double totalUsd = 0;
    QJsonObject venta {};
};

struct TakenSale
{
    TrayEntry de {};
    ParkedSale ticket {};
};

// The tray entry's sale as a parked sale; none when it has no lines.
std::optional<ParkedSale> entryToParkedSale(const QJsonObject& entry, qint64 nowMs);
// Why the sale cannot be left in the tray; none when it can.
std::optional<QString> trayRefusal(const ParkedSale& sale, bool online);
// "Descuento · 10% · Atamel · autorizó Luis a las 14:05".
QString authorizationLine(const TrayAuthorization& authorization);
// The body posted when a sale is left.
QJsonObject trayEntryBody(const ParkedSale& sale, const QString& note, const QString& cajeroId,
    const QString& cashierName, const Clock& clock);

struct BranchTrayContext
{
    PosStore& store;
    BackendClient& client;
    db::Database& db;
    const Clock& clock;
    sync::Connectivity& connectivity;
    Notices& notices;
    QString terminalId {};
    QString branchId {};
    QString cajeroId {};
    QString cashierName {};
    std::function<double()> random {}; // [0, 1) for the poll's jitter; none: no jitter
};

class BranchTray : public QObject
{
    Q_OBJECT

public:
    explicit BranchTray(BranchTrayContext context, QObject* parent = nullptr);
    ~BranchTray() override;

    bool online() const;
    const QList<TrayEntry>& enEspera() const { return m_enEspera; }
    QStringList sinCargar() const;
    int horas() const { return m_horas; }
    bool cargada() const { return m_cargada; }

    // Polls every 30 s (±20 %) while online.
    void startPolling();
    QCoro::Task<> refrescar();
    QCoro::Task<bool> dejar(ParkedSale sale, QString note);
    QCoro::Task<std::optional<TakenSale>> tomar(QString id);

signals:
    void changed();

private:
    QCoro::Task<> reconcile(QJsonObject answer);
    QStringList seen() const;
    void markSeen(const QString& id, bool first);
    void scheduleNext();

    BranchTrayContext m_context;
    QList<TrayEntry> m_enEspera;
    QStringList m_tomadas;
    int m_horas = 12;
    bool m_cargada = false;
    bool m_reconciling = false;
    std::optional<QJsonObject> m_nextAnswer;
    QTimer m_poll;
    Liveness m_liveness;
};

} // namespace talmir::pos
