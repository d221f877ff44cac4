#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir {

// The till's browser-style key/value storage ("pos-jwt-access-token", "pos.fullscreen", ...):
// string values under the same key names, kept in one JSON file between runs.
class LocalStorage
{
public:
    explicit LocalStorage(QString filePath);

    std::optional<QString> getItem(const QString& key) const;
    void setItem(const QString& key, const QString& value);
    void removeItem(const QString& key);
    QStringList keys() const;

    const QString& filePath() const { return m_filePath; }

private:
    void save() const;

    QString m_filePath;
    QJsonObject m_values;
};

} // namespace talmir
