/*
 * Settles the configuration once, at startup, and stops with a ConfigError rather than run on a
 * setting it cannot use. The data folder comes first because talmir.json lies in it. Each setting
 * then goes through the same lookup, and the addresses and the update key are checked before the
 * result is returned.
 */
#include "app/application_config.h"

#include "platform/data_folder.h"
#include "platform/minisign.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace talmir {

namespace {

constexpr auto defaultServerUrl = "https://api.talmirpos.com";
constexpr auto defaultUpdateEndpoint = "https://updates.talmirpos.com/latest.json";

// An empty variable counts as unset, and a variable that is set wins before the file's value is
// looked at. An empty text in the file is returned as it is, not replaced by the fallback.
QString setting(const QJsonObject& file, const char* key, const char* envName, const QString& fallback)
{
    const QString env = qEnvironmentVariable(envName);
    if (!env.isEmpty())
        return env;
    const auto value = file.value(QLatin1String(key));
    if (value.isUndefined())
        return fallback;
    // A JSON null lands here too: it is present but not a string.
    if (!value.isString())
        throw ConfigError(std::string("el valor de \"") + key + "\" en talmir.json no es un texto");
    return value.toString();
}

bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl serverUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw ConfigError("la dirección del servidor no es válida: " + text.toStdString());
    // Credentials travel in every request: plain http only where nothing leaves the machine.
    if (url.scheme() == QLatin1String("https"))
        return url;
    if (url.scheme() == QLatin1String("http") && isLoopback(url.host()))
        return url;
    throw ConfigError("la dirección del servidor debe usar https: " + text.toStdString());
}

} // namespace

ApplicationConfig applicationContext()
{
    ApplicationConfig config;
    try {
        config.dataFolder = DataFolder::path();
    } catch (const std::runtime_error& e) {
        throw ConfigError(e.what());
    }

    QJsonObject file;
    QFile settingsFile(config.dataFolder + QStringLiteral("/talmir.json"));
    // A missing file is normal and leaves the object empty; one that exists but cannot be read
    // stops the start.
    if (settingsFile.exists()) {
        if (!settingsFile.open(QIODevice::ReadOnly))
            throw ConfigError("no se pudo leer " + settingsFile.fileName().toStdString());
        QJsonParseError error;
        const auto doc = QJsonDocument::fromJson(settingsFile.readAll(), &error);
        if (!doc.isObject())
            throw ConfigError("talmir.json no es un objeto JSON válido: " + error.errorString().toStdString());
        file = doc.object();
    }

    config.serverUrl = serverUrl(setting(file, "serverUrl", "TALMIR_SERVER_URL", QLatin1String(defaultServerUrl)));

    const QUrl endpoint(
        setting(file, "updateEndpoint", "TALMIR_UPDATE_ENDPOINT", QLatin1String(defaultUpdateEndpoint)));
    // Unlike the server's address, this one has no exception for the loopback.
    if (!endpoint.isValid() || endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty())
        throw ConfigError("la dirección de actualizaciones debe usar https");
    config.updater.endpoint = endpoint;
    // A key that cannot check anything would only show up after the cashier accepted an update.
    config.updater.publicKey = setting(file, "updatePublicKey", "TALMIR_UPDATE_PUBKEY", QString());
    // A blank key is let through, since that is also the default.
    if (!config.updater.publicKey.trimmed().isEmpty() && !parseMinisignPublicKey(config.updater.publicKey))
        throw ConfigError("la clave pública de actualizaciones no es una clave minisign válida");
    return config;
}

} // namespace talmir
