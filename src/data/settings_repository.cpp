/*
 * Reads and writes the key-value table of settings. A single write accepts any key, while the bulk
 * write of the server's configuration passes over the keys isTillOwnSetting names, so those change
 * only through setLocalSetting.
 */
#include "data/settings_repository.h"

#include "data/till_values.h"

#include <cmath>

namespace talmir::data {

namespace {

const QString kGetSetting = QStringLiteral("SELECT value FROM app_settings WHERE key = ?");
const QString kSetSetting
    = QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES (?, ?, ?)");

} // namespace

bool isTillOwnSetting(const QString& key)
{
    return key == kSettingSitefAgent || key == kSettingDatabaseTenant || key == kSettingPairedTerminal
        || key == kSettingClosingBills;
}

std::optional<QString> getLocalSetting(db::Database& db, const QString& key)
{
    const auto rows = db.select(kGetSetting, { key });
    // A stored NULL reads the same as a missing key.
    if (rows.isEmpty() || rows.first().value(QStringLiteral("value")).isNull())
        return std::nullopt;
    return rows.first().value(QStringLiteral("value")).toString();
}

std::optional<double> getLocalSettingNumber(db::Database& db, const QString& key)
{
    const auto value = getLocalSetting(db, key);
    if (!value)
        return std::nullopt;
    const QString text = value->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

void setLocalSetting(db::Database& db, const Clock& clock, const QString& key, const QString& value)
{
    db.execute(kSetSetting, { key, textOrNull(value), sqliteNow(clock) });
}

void replaceLocalSettings(db::Database& db, const Clock& clock, const QMap<QString, QString>& settings)
{
    // Taken once so that all keys of one download carry the same updated_at.
    const QString now = sqliteNow(clock);
    db.transaction([&] {
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            if (isTillOwnSetting(it.key()))
                continue;
            db.execute(kSetSetting, { it.key(), textOrNull(it.value()), now });
        }
    });
}

} // namespace talmir::data
