#pragma once

#include "platform/local_storage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace talmir {

// The display settings every screen's theme is built from. No screen changes them, so in practice
// the defaults hold; a record stored by another version of the program is discarded at start.
struct DisplaySettings
{
    QString mode = QStringLiteral("light");
    QString direction = QStringLiteral("ltr");
    QString contrast = QStringLiteral("high");
    QString navLayout = QStringLiteral("vertical");
    QString primaryColor = QStringLiteral("default");
    QString navColor = QStringLiteral("apparent");
    bool compactLayout = true;
    // The root font size in pixels: every size of the theme scales with it.
    int fontSize = 16;
    QString fontFamily = QStringLiteral("Inter Variable");
    QString version = QStringLiteral("1.0.0");

    QJsonObject toJson() const;
    // Fields missing from `json`, or of the wrong type, keep the values of `base`.
    static DisplaySettings fromJson(const QJsonObject& json, const DisplaySettings& base);
    static DisplaySettings fromJson(const QJsonObject& json);

    friend bool operator==(const DisplaySettings&, const DisplaySettings&) = default;
};

// The settings kept under "app-settings" in the local storage. Storage that cannot be written is
// treated as absent: the defaults hold and nothing is stored. Write failures are logged and ignored.
class DisplaySettingsStore : public QObject
{
    Q_OBJECT
public:
    static constexpr auto storageKey = "app-settings";

    // `storage` may be null (no storage). `defaults` carries the program's version.
    explicit DisplaySettingsStore(LocalStorage* storage, DisplaySettings defaults = {}, QObject* parent = nullptr);

    DisplaySettings settings() const { return DisplaySettings::fromJson(m_state, m_defaults); }
    // The whole record, with any field the program does not know kept as stored.
    const QJsonObject& state() const { return m_state; }
    const DisplaySettings& defaults() const { return m_defaults; }

    // Merges the fields into the record and stores it.
    void setState(const QJsonObject& fields);
    void setField(const QString& name, const QJsonValue& value);
    // Back to the defaults; the stored record is removed.
    void reset();
    // The record differs from the defaults.
    bool canReset() const;

    bool storageUsable() const { return m_storage != nullptr; }

signals:
    void changed();

private:
    std::optional<QJsonValue> readStored() const;
    void write();

    LocalStorage* m_storage;
    DisplaySettings m_defaults;
    QJsonObject m_state;
};

enum class ThemeMode {
    Light,
    Dark,
};

inline constexpr auto themeModeStorageKey = "theme-mode";

// The colour scheme kept under "theme-mode": "dark" gives the dark scheme, anything else (and no
// value, or no storage) the light one.
ThemeMode readThemeMode(const LocalStorage* storage);
void storeThemeMode(LocalStorage* storage, ThemeMode mode);

// True when the storage takes a write and a removal of a probe key.
bool localStorageUsable(LocalStorage* storage);

// The window as the full-screen preference sees it. Either function may throw; the failure is ignored.
struct FullScreenWindow
{
    std::function<bool()> isFullScreen;
    std::function<void(bool)> setFullScreen;
};

inline constexpr auto fullScreenStorageKey = "pos.fullscreen";

// "1" gives true, any other stored text false; no value (or no storage) gives none.
std::optional<bool> readFullscreenPreference(const LocalStorage* storage);
// Sets the window's state, then stores "1" or "0". When the window refuses, nothing is stored.
void applyFullscreen(const FullScreenWindow& window, LocalStorage* storage, bool on);
// At start: applies the stored preference, when there is one.
void restoreFullscreen(const FullScreenWindow& window, LocalStorage* storage);
// F11: asks the window and applies the opposite.
void toggleFullscreen(const FullScreenWindow& window, LocalStorage* storage);

} // namespace talmir
