#pragma once

#include <QSize>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace talmir {

struct WindowConfig
{
    QString label = QStringLiteral("main");
    QString title = QStringLiteral("TALMIR \u2014 POS");
    QSize size { 1440, 900 };
    QSize minimumSize { 1280, 800 };
    bool center = true;
    bool fullscreen = true;
    bool maximized = true;
};

struct UpdaterConfig
{
    QUrl endpoint; // the release manifest, "/latest.json" over HTTPS
    QString publicKey; // minisign public key, Base64 text
    QString installMode = QStringLiteral("passive");
};

// What the program is and where it talks to, fixed before the window opens.
struct ApplicationConfig
{
    QString productName = QStringLiteral("TALMIR POS");
    QString version = QStringLiteral("1.0.0");
    QString identifier = QStringLiteral("com.orvane.talmir");
    QString dataFolder;
    QUrl serverUrl;
    WindowConfig window;
    UpdaterConfig updater;
};

class ConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Builds the configuration from the defaults, the optional file "talmir.json" in the data folder and
// the TALMIR_* environment variables (in that order of precedence, lowest first). Throws ConfigError.
ApplicationConfig applicationContext();

} // namespace talmir
