#pragma once

// Cashiers and supervisors mirrored at the till so that sign-in and supervisor PINs work without a
// connection (checked against their bcrypt hashes off the GUI thread), and the journal of every
// supervisor authorisation given here.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace talmir::data {

// A cashier as the server lists them.
struct LocalCashier
{
    QString id {};
    QString email {};
    QString username {};
    QString passwordHash {};
    QString fullName {};
    QString role {};
    QStringList authorizedBranchIds {};
    std::optional<QStringList> permissions {}; // only when the server sent them
};

LocalCashier cashierFromServer(const QJsonObject& cashier);

// Upserts every cashier and removes those no longer listed, in one transaction.
void upsertLocalCashiers(db::Database& db, const Clock& clock, const QList<LocalCashier>& cashiers);

struct OfflineSignIn
{
    QJsonObject user {}; // id, email, username, fullName, role, authorizedBranchIds[, permissions]
    QString cashierId {};
};

// The cashier whose e-mail or user name is the identifier (trimmed, lower case) and whose password
// matches; nothing otherwise. Never throws for a wrong password.
QCoro::Task<std::optional<OfflineSignIn>> verifyCashierLocally(
    db::Database& db, const QString& identifier, const QString& password);

qint64 countLocalCashiers(db::Database& db);

struct LocalSupervisor
{
    QString id {};
    QString fullName {};
    QString pinHash {};
    QStringList permissions {};
};

LocalSupervisor supervisorFromServer(const QJsonObject& supervisor);

// Replaces every supervisor, in one transaction.
void upsertLocalSupervisors(db::Database& db, const Clock& clock, const QList<LocalSupervisor>& supervisors);

struct SupervisorAuthorization
{
    bool valid = false;
    QString userId {};
    QString fullName {};
    QStringList permissions {};
    bool insufficientPermission = false;
    // The PIN typed, filled by the check that authorised it: a request that must carry the authorisation
    // (a change sent by mobile payment) takes it from here. Never stored, logged or shown.
    QString pin {};
};

// A PIN of 4 to 6 digits compared with every supervisor's hash in table order: the first match holding
// the permission (any match when none is asked) authorises. Never throws for a wrong PIN.
QCoro::Task<SupervisorAuthorization> verifyPinLocally(
    db::Database& db, const QString& pin, const QString& requiredPermission = {});

qint64 countLocalSupervisors(db::Database& db);

struct AuthorizationRecord
{
    QString permission {};
    QString reason {};
    QString authorizedBy {};
    QString cashierId {};
};

// Journals one authorisation (new UUID, reason cut to 500 characters). Never throws: the operation it
// backs has already been allowed. A failed write is logged and answered false.
bool anotarAutorizacion(db::Database& db, const Clock& clock, const AuthorizationRecord& record);

// A row of `local_authorizations`.
struct AuthorizationRow
{
    QString id {};
    QString permission {};
    QString reason {};
    QString authorizedBy {};
    QString cashierId {};
    QString occurredAt {};
    QString syncedAt {};
    QString syncError {};
    QString syncErrorAt {};
};

QList<AuthorizationRow> autorizacionesPorSubir(
    db::Database& db, const Clock& clock, int limit = 200, bool retryRejected = false);
void marcarAutorizacionesSubidas(db::Database& db, const Clock& clock, const QStringList& ids);

} // namespace talmir::data
