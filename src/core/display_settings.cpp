/*
 * Keeps the display settings as one JSON record in the local storage, and the theme mode and
 * full-screen preference as plain texts under keys of their own. DisplaySettingsStore works on the
 * loose record m_state and converts it to a typed DisplaySettings only when asked, which lets
 * unknown fields survive. Its constructor probes the storage, lays the stored record over the
 * defaults and then checks the version. Later changes go to m_state first and to the storage
 * second, so a failed write leaves the new settings in force until the program ends.
 */
#include "core/display_settings.h"

#include "core/json_fields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

#include <cmath>

namespace talmir {

namespace {

const QString probeKey = QStringLiteral("__talmir_storage_probe__");

QString stringOr(const QJsonObject& json, const char* name, const QString& fallback)
{
    return optionalStringField(json, QLatin1String(name)).value_or(fallback);
}

} // namespace

QJsonObject DisplaySettings::toJson() const
{
    return QJsonObject {
        { QStringLiteral("mode"), mode },
        { QStringLiteral("direction"), direction },
        { QStringLiteral("contrast"), contrast },
        { QStringLiteral("navLayout"), navLayout },
        { QStringLiteral("primaryColor"), primaryColor },
        { QStringLiteral("navColor"), navColor },
        { QStringLiteral("compactLayout"), compactLayout },
        { QStringLiteral("fontSize"), fontSize },
        { QStringLiteral("fontFamily"), fontFamily },
        { QStringLiteral("version"), version },
    };
}

DisplaySettings DisplaySettings::fromJson(const QJsonObject& json)
{
    return fromJson(json, DisplaySettings {});
}

// Each field is judged alone, so one bad value does not spoil the others. A font size of 14.6 is
// rounded to 15, while 0.5 is below 1 and leaves the size of `base`.
DisplaySettings DisplaySettings::fromJson(const QJsonObject& json, const DisplaySettings& base)
{
    DisplaySettings s = base;
    s.mode = stringOr(json, "mode", base.mode);
    s.direction = stringOr(json, "direction", base.direction);
    s.contrast = stringOr(json, "contrast", base.contrast);
    s.navLayout = stringOr(json, "navLayout", base.navLayout);
    s.primaryColor = stringOr(json, "primaryColor", base.primaryColor);
    s.navColor = stringOr(json, "navColor", base.navColor);
    s.fontFamily = stringOr(json, "fontFamily", base.fontFamily);
    s.version = stringOr(json, "version", base.version);
    if (const auto v = json.value(QLatin1String("compactLayout")); v.isBool())
        s.compactLayout = v.toBool();
    // A size that is not a positive number would leave every text unreadable.
    if (const auto v = json.value(QLatin1String("fontSize")); v.isDouble() && v.toDouble() >= 1)
        s.fontSize = static_cast<int>(std::lround(v.toDouble()));
    return s;
}

bool localStorageUsable(LocalStorage* storage)
{
    if (!storage)
        return false;
    try {
        // Both steps must succeed; a storage that takes the probe but cannot remove it counts as
        // unusable.
        storage->setItem(probeKey, probeKey);
        storage->removeItem(probeKey);
        return true;
    } catch (const std::exception&) {
        // A failed write still holds the value in memory; take the probe back out.
        try {
            storage->removeItem(probeKey);
        } catch (const std::exception&) { }
        return false;
    }
}

// An unusable storage is stored as null, so the other methods need only a null test. m_state is
// built from m_defaults, which must therefore stay declared before it.
DisplaySettingsStore::DisplaySettingsStore(LocalStorage* storage, DisplaySettings defaults, QObject* parent)
    : QObject(parent)
    , m_storage(localStorageUsable(storage) ? storage : nullptr)
    , m_defaults(std::move(defaults))
    , m_state(m_defaults.toJson())
{
    if (!m_storage)
        return;
    const auto stored = readStored();
    if (!stored) {
        // Storing the defaults at once lets the version check below find a record of this version.
        write();
    } else if (stored->isObject()) {
        // Stored fields win over the defaults, fields the record lacks keep their default, and
        // unknown ones are added.
        const auto object = stored->toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            m_state.insert(it.key(), it.value());
    }

    // A record of another version (or of none) starts over from the defaults.
    const auto again = readStored();
    // The storage is read again instead of testing m_state: a record without a version has by now
    // taken the default one there and would pass. A stored "0.9.0" against a default of "1.0.0"
    // fails, as does a record that is no object.
    const bool sameVersion = again && again->isObject()
        && again->toObject().value(QLatin1String("version")) == QJsonValue(m_defaults.version);
    // This removes the old record without writing a new one; the next start finds none and stores
    // the defaults.
    if (!sameVersion)
        reset();
}

// Needs a non-null m_storage. None means there is no record, which the constructor answers by
// writing one; text that does not parse comes back as a string value instead, so that it counts as
// a record and is reset.
std::optional<QJsonValue> DisplaySettingsStore::readStored() const
{
    const auto text = m_storage->getItem(QLatin1String(storageKey));
    if (!text || *text == QLatin1String("undefined"))
        return std::nullopt;
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(*text);
    if (doc.isObject())
        return QJsonValue(doc.object());
    return QJsonValue(doc.array());
}

void DisplaySettingsStore::write()
{
    if (!m_storage)
        return;
    try {
        m_storage->setItem(
            QLatin1String(storageKey), QString::fromUtf8(QJsonDocument(m_state).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Error while setting storage:" << e.what();
    }
}

// Only top-level fields are merged: a nested object replaces the former one whole. The signal is
// sent even when no value differs or the write failed.
void DisplaySettingsStore::setState(const QJsonObject& fields)
{
    for (auto it = fields.begin(); it != fields.end(); ++it)
        m_state.insert(it.key(), it.value());
    write();
    emit changed();
}

void DisplaySettingsStore::setField(const QString& name, const QJsonValue& value)
{
    setState(QJsonObject { { name, value } });
}

// Works without storage too. The signal comes last, so that listeners already read the defaults.
void DisplaySettingsStore::reset()
{
    m_state = m_defaults.toJson();
    if (m_storage) {
        try {
            m_storage->removeItem(QLatin1String(storageKey));
        } catch (const std::exception& e) {
            qWarning().noquote() << "Error while removing from storage:" << e.what();
        }
    }
    emit changed();
}

// The whole record is compared, so a field unknown to the program is enough to make this true.
bool DisplaySettingsStore::canReset() const
{
    return m_state != m_defaults.toJson();
}

ThemeMode readThemeMode(const LocalStorage* storage)
{
    if (!storage)
        return ThemeMode::Light;
    const auto mode = storage->getItem(QLatin1String(themeModeStorageKey));
    return mode && *mode == QLatin1String("dark") ? ThemeMode::Dark : ThemeMode::Light;
}

void storeThemeMode(LocalStorage* storage, ThemeMode mode)
{
    if (!storage)
        return;
    try {
        storage->setItem(QLatin1String(themeModeStorageKey),
            mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Error while setting storage:" << e.what();
    }
}

std::optional<bool> readFullscreenPreference(const LocalStorage* storage)
{
    if (!storage)
        return std::nullopt;
    const auto value = storage->getItem(QLatin1String(fullScreenStorageKey));
    if (!value)
        return std::nullopt;
    return *value == QLatin1String("1");
}

void applyFullscreen(const FullScreenWindow& window, LocalStorage* storage, bool on)
{
    try {
        // An empty function throws std::bad_function_call here, which is treated like any other
        // refusal of the window.
        window.setFullScreen(on);
    } catch (...) {
        return;
    }
    if (!storage)
        return;
    try {
        storage->setItem(QLatin1String(fullScreenStorageKey), on ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (...) {
        // The window changed; only the memory of it is lost.
    }
}

void restoreFullscreen(const FullScreenWindow& window, LocalStorage* storage)
{
    // Applying also stores the preference again, in its plain form: a stored "yes" reads as false
    // and, once the window has accepted, becomes "0".
    if (const auto preference = readFullscreenPreference(storage))
        applyFullscreen(window, storage, *preference);
}

void toggleFullscreen(const FullScreenWindow& window, LocalStorage* storage)
{
    bool current = false;
    try {
        // The window is asked, not the storage, because the stored preference may be absent or
        // differ from what is on screen. If it cannot answer, nothing is changed.
        current = window.isFullScreen();
    } catch (...) {
        return;
    }
    applyFullscreen(window, storage, !current);
}

} // namespace talmir
