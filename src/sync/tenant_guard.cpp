/*
 * Ties the local database to one tenant and empties it before another tenant's data comes in. The
 * stored tenant is compared with the new one; a difference leads to a refusal while unsent
 * operations or unresolved fiscal documents remain, and otherwise to a wipe. Decision, wipe and
 * the writing of the new tenant share one transaction. Tenants are compared trimmed and in lower
 * case throughout.
 */
#include "sync/tenant_guard.h"

#include "data/settings_repository.h"
#include "data/sync_marks_repository.h"
#include "db/migrations.h"

#include <QHash>

#include <QSet>
#include <algorithm>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

const QString kReadTenant = u"SELECT value FROM app_settings WHERE key = ? LIMIT 1"_s;
const QString kUnresolvedEmissions = u"SELECT COUNT(*) AS n FROM pending_emissions WHERE status <> 'done'"_s;
// SQLite's own tables are left out, as they are not the application's to empty.
const QString kTables = u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"_s;
const QString kReferencedTables = u"SELECT DISTINCT \"table\" AS parent FROM pragma_foreign_key_list(?)"_s;
const QString kDeferForeignKeys = u"PRAGMA defer_foreign_keys = ON"_s;

// Blank text counts as no tenant, so it can never be taken for a different one.
std::optional<QString> normalized(const std::optional<QString>& tenant)
{
    if (!tenant)
        return std::nullopt;
    const auto text = tenant->trimmed().toLower();
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

// A table name cannot be bound as a parameter, so it goes into the SQL in double quotes, with
// those inside it doubled.
QString quotedIdentifier(const QString& name)
{
    return u'"' + QString(name).replace(u'"', u"\"\""_s) + u'"';
}

qint64 unresolvedEmissions(db::Database& db)
{
    const auto rows = db.select(kUnresolvedEmissions);
    return rows.isEmpty() ? 0 : rows.first().value(u"n"_s).toLongLong();
}

qint64 pendingOperations(db::Database& db, const TenantChange& change)
{
    // A count supplied by the caller replaces the default one completely; the two are not added.
    return change.contarPendientes ? change.contarPendientes() : data::countPendingTickets(db);
}

// Tables in the order they can be emptied: a table comes before every table it references.
QStringList emptyingOrder(db::Database& db, const QStringList& tables)
{
    // Maps each table to the tables it references. A self-reference is left out, since it says
    // nothing about order between tables.
    QHash<QString, QSet<QString>> parents;
    for (const auto& table : tables) {
        for (const auto& row : db.select(kReferencedTables, { table })) {
            const auto parent = row.value(u"parent"_s).toString();
            if (parent != table)
                parents[table].insert(parent);
        }
    }
    QStringList remaining = tables;
    QStringList order;
    while (!remaining.isEmpty()) {
        qsizetype pick = 0; // a cycle falls back to the listed order (foreign keys are deferred)
        for (qsizetype i = 0; i < remaining.size(); ++i) {
            // If sales lines reference sales, sales is held back while the lines remain, so the
            // lines are taken first and sales becomes free on a later turn.
            const bool referenced = std::any_of(remaining.cbegin(), remaining.cend(),
                [&](const QString& other) { return other != remaining[i] && parents[other].contains(remaining[i]); });
            if (!referenced) {
                pick = i;
                break;
            }
        }
        order.append(remaining.takeAt(pick));
    }
    return order;
}

} // namespace

std::optional<QString> leerTenantDeLaBase(db::Database& db)
{
    const auto rows = db.select(kReadTenant, { CLAVE_TENANT_DE_LA_BASE });
    if (rows.isEmpty() || rows.first().value(u"value"_s).isNull())
        return std::nullopt;
    return normalized(rows.first().value(u"value"_s).toString());
}

void guardarTenantDeLaBase(db::Database& db, const Clock& clock, const QString& tenant)
{
    data::setLocalSetting(db, clock, CLAVE_TENANT_DE_LA_BASE, tenant.trimmed().toLower());
}

// Fills in a missing tenant only: one already stored is never overwritten, and a blank one is
// ignored.
void anotarTenantSiFalta(db::Database& db, const Clock& clock, const std::optional<QString>& tenant)
{
    const auto given = normalized(tenant);
    if (!given || leerTenantDeLaBase(db))
        return;
    guardarTenantDeLaBase(db, clock, *given);
}

// Gives none when nothing blocks the wipe. With 3 unsent operations and 1 unresolved document,
// both parts appear, joined by "y"; a zero count leaves its part out.
std::optional<QString> motivoParaNoVaciar(db::Database& db, qint64 unsent)
{
    const auto emissions = unresolvedEmissions(db);
    QStringList parts;
    if (unsent > 0)
        parts.append(QString::number(unsent) + u" operación(es) sin subir"_s);
    if (emissions > 0)
        parts.append(QString::number(emissions) + u" documento(s) fiscal(es) por resolver"_s);
    if (parts.isEmpty())
        return std::nullopt;
    return u"Este equipo tiene "_s + parts.join(u" y "_s)
        + u" de la farmacia con que estaba emparejado. Empareje de nuevo con esa farmacia, deje que suba todo y "
          u"después empareje con la otra."_s;
}

// Works out the decision without writing anything itself. The tenant stored in the database wins
// over the one the caller remembers, which serves only when none is stored.
TenantDecision decidirCambioDeTenant(db::Database& db, const TenantChange& change)
{
    TenantDecision decision;
    const auto nuevo = change.nuevo.trimmed().toLower();
    decision.previous = leerTenantDeLaBase(db);
    if (!decision.previous)
        decision.previous = normalized(change.anterior);
    // With no previous tenant known this is false, so a database of unknown owner is kept. A
    // stored "abc" against " ABC " is no change either.
    decision.changesTenant = decision.previous && *decision.previous != nuevo;
    // Pending work is counted only when the tenant changes; pairing again with the same one is
    // never refused here.
    if (decision.changesTenant)
        decision.refusal = motivoParaNoVaciar(db, pendingOperations(db, change));
    return decision;
}

TenantPreparation prepararLaBaseParaElTenant(db::Database& db, const Clock& clock, const TenantChange& change)
{
    TenantPreparation result;
    // The check runs inside the transaction, so the counts it relies on and the wipe belong to the
    // same unit of work.
    db.transaction([&] {
        const auto decision = decidirCambioDeTenant(db, change);
        // Leaves before anything is deleted or the new tenant is written.
        if (decision.refusal)
            throw NoSePuedeCambiarDeTenant(*decision.refusal);
        if (decision.changesTenant) {
            vaciarLaBase(db);
            result.vaciada = true;
        }
        // Written after the wipe, and also when nothing was wiped, so a first pairing is recorded
        // too.
        guardarTenantDeLaBase(db, clock, change.nuevo);
    });
    return result;
}

// Must run inside an open transaction: SQLite drops the deferral of foreign keys at each commit.
// Returns the tables in the order they were handled, app_settings included.
QStringList vaciarLaBase(db::Database& db)
{
    QStringList tables;
    for (const auto& row : db.select(kTables)) {
        const auto name = row.value(u"name"_s).toString();
        // The migrations table describes the schema, which stays, so its rows must stay too.
        if (name != QLatin1String(db::migrationsTableName))
            tables.append(name);
    }

    // Checked at commit, when every table is empty; cascades still run as each row goes.
    db.execute(kDeferForeignKeys);
    // Order still matters with deferred keys, because SQLite enforces ON DELETE RESTRICT at once.
    const auto order = emptyingOrder(db, tables);
    for (const auto& table : order) {
        if (table == u"app_settings"_s) {
            QString sql = u"DELETE FROM app_settings WHERE key NOT IN ("_s;
            QVariantList kept;
            for (const auto& key : kSettingsKeptByTheWipe) {
                // Builds one placeholder per kept key: two keys give "(?,?)", with the values
                // bound in the same order.
                sql += kept.isEmpty() ? u"?"_s : u",?"_s;
                kept.append(key);
            }
            db.execute(sql + u')', kept);
        } else {
            db.execute(u"DELETE FROM "_s + quotedIdentifier(table));
        }
    }

    // No row of the old tenant may stay beside the new one's data.
    for (const auto& table : order) {
        // This table may rightly still hold the kept settings.
        if (table == u"app_settings"_s)
            continue;
        // Looked at after all the deletes, so rows that a later delete put back would be noticed
        // as well. EXISTS stops at the first row.
        const auto rows = db.select(u"SELECT EXISTS (SELECT 1 FROM "_s + quotedIdentifier(table) + u") AS left_over"_s);
        if (!rows.isEmpty() && rows.first().value(u"left_over"_s).toLongLong() != 0)
            throw std::runtime_error("la tabla " + table.toStdString() + " no quedó vacía");
    }
    return order;
}

} // namespace talmir::sync
