#pragma once

// Which tenant the local database mirrors, and the guard that empties it before the till is paired
// with another tenant, never while work of the old tenant is still unsent.

#include "core/chained_error.h"
#include "db/database.h"
#include "platform/clock.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace talmir::sync {

// The `app_settings` key that holds the tenant of the database, trimmed and in lower case.
inline const QString CLAVE_TENANT_DE_LA_BASE = QStringLiteral("talmir_tenant_de_la_base");

// Settings that belong to this computer and survive a wipe.
inline const QStringList kSettingsKeptByTheWipe { QStringLiteral("pos_sitef_agente") };

// The change of tenant is refused: unsent work or unresolved fiscal documents of the old tenant.
class NoSePuedeCambiarDeTenant : public ChainedError
{
public:
    static constexpr auto name = "NoSePuedeCambiarDeTenant";
    explicit NoSePuedeCambiarDeTenant(QString message)
        : ChainedError(std::move(message), nullptr, QString::fromLatin1(name))
    { }
};

struct TenantChange
{
    QString nuevo;
    std::optional<QString> anterior; // the tenant of the pairing being replaced
    std::function<qint64()> contarPendientes; // unsent operations; none: countPendingTickets
};

// What a change would do, worked out without touching anything.
struct TenantDecision
{
    std::optional<QString> previous; // the stored tenant, else the previous pairing's
    bool changesTenant = false; // a previous tenant exists and differs from the new one
    std::optional<QString> refusal; // why the change may not happen now
};

// Reads what the guard needs and decides. Throws when the database cannot be read: a caller that
// cannot decide must not go on with another tenant.
TenantDecision decidirCambioDeTenant(db::Database& db, const TenantChange& change);

struct TenantPreparation
{
    bool vaciada = false;
};

// Empties the database when the tenant changes and stores the new tenant, all in one transaction:
// either the wipe and the new tenant are both written or nothing is. Throws NoSePuedeCambiarDeTenant
// while work of the old tenant is pending, and any database failure as it comes.
TenantPreparation prepararLaBaseParaElTenant(db::Database& db, const Clock& clock, const TenantChange& change);

// Stores the tenant when a non-blank one is given and none is stored (databases paired before the
// guard existed learn their tenant at the next bootstrap).
void anotarTenantSiFalta(db::Database& db, const Clock& clock, const std::optional<QString>& tenant);

// The stored tenant, trimmed and in lower case; nothing when missing or blank.
std::optional<QString> leerTenantDeLaBase(db::Database& db);
void guardarTenantDeLaBase(db::Database& db, const Clock& clock, const QString& tenant);

// The refusal text when unsent operations or unresolved emissions remain; nothing otherwise.
std::optional<QString> motivoParaNoVaciar(db::Database& db, qint64 unsent);

// Empties every table but the migration bookkeeping, keeping the computer's own settings; referencing
// tables are emptied before the tables they reference. Returns the tables emptied. No transaction of
// its own: prepararLaBaseParaElTenant wraps it.
QStringList vaciarLaBase(db::Database& db);

} // namespace talmir::sync
