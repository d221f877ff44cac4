#pragma once

// The tenant's branches (with what documents print, also offline) and terminals.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace talmir::data {

// A row of `local_branches`. Optional texts are null when absent.
struct LocalBranch
{
    QString id {};
    QString name {};
    QString rif {};
    QString address {};
    QString phone {};
    QString email {};
    QString legalName {};
    QString cityState {};
    QString logoBase64 {};
    QString stampBase64 {};
    bool isActive = true;
    bool isWithholdingAgent = false;
    QString cachedAt {}; // filled when read
};

// A branch as the server sends it (camelCase).
LocalBranch branchFromServer(const QJsonObject& branch);

// Active branches by name.
QList<LocalBranch> listLocalBranches(db::Database& db);
std::optional<LocalBranch> findLocalBranch(db::Database& db, const QString& id);

// Replaces every branch, in one transaction.
void upsertLocalBranches(db::Database& db, const Clock& clock, const QList<LocalBranch>& branches);

// Stores the till's own branch as the server describes it; its logo and stamp stay as they were.
void guardarSucursalDeLaCaja(db::Database& db, const Clock& clock, const LocalBranch& branch);

void guardarCondicionDeLaSucursal(db::Database& db, const QString& branchId, bool withholdingAgent);

// A row of `local_terminals`.
struct LocalTerminal
{
    QString id {};
    QString branchId {};
    QString code {};
    QString name {};
    bool isActive = true;
    QString cachedAt {}; // filled when read
};

LocalTerminal terminalFromServer(const QJsonObject& terminal);

// Active terminals (of the branch when given) by code.
QList<LocalTerminal> listLocalTerminals(db::Database& db, const QString& branchId = {});
std::optional<LocalTerminal> findLocalTerminal(db::Database& db, const QString& id);

// Replaces every terminal, in one transaction.
void upsertLocalTerminals(db::Database& db, const Clock& clock, const QList<LocalTerminal>& terminals);

} // namespace talmir::data
