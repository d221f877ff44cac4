#pragma once

// Key-value settings kept at the till: the snapshot of the server's configuration plus a few keys that
// belong to this computer alone.

#include "db/database.h"
#include "platform/clock.h"

#include <QMap>
#include <QString>

#include <optional>

namespace talmir::data {

// Keys of the till's own, never taken from the server's configuration: the card-terminal agent's path
// (which program the till starts), the tenant and the terminal whose data this database holds, and the
// bills of a closing still to be written.
inline const QString kSettingSitefAgent = QStringLiteral("pos_sitef_agente");
inline const QString kSettingDatabaseTenant = QStringLiteral("talmir_tenant_de_la_base");
inline const QString kSettingPairedTerminal = QStringLiteral("pos_caja_emparejada");
// The bills of a closing that went through and are not in the journal yet.
inline const QString kSettingClosingBills = QStringLiteral("caja_cierre_billetes_por_anotar");

bool isTillOwnSetting(const QString& key);

std::optional<QString> getLocalSetting(db::Database& db, const QString& key);

// The value read as a finite number; nothing when missing, blank or not a number.
std::optional<double> getLocalSettingNumber(db::Database& db, const QString& key);

void setLocalSetting(db::Database& db, const Clock& clock, const QString& key, const QString& value);

// Stores the server's configuration key by key (other keys stay). The till's own keys are skipped:
// a download never changes them.
void replaceLocalSettings(db::Database& db, const Clock& clock, const QMap<QString, QString>& settings);

} // namespace talmir::data
