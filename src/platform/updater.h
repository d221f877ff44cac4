#pragma once

#include "platform/update_installer.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace talmir {

// The manifest's name for this platform: "windows-x86_64", "linux-x86_64", ...
QString defaultUpdateTarget();

struct UpdaterSettings
{
    QUrl endpoint; // the release manifest "/latest.json", over HTTPS
    QString publicKey; // minisign public key (Base64 text of the key file)
    QString currentVersion; // "1.0.0"
    QString target = defaultUpdateTarget();
};

// Checks for, downloads and installs updates.
//
// The manifest and the package travel over HTTPS only (redirects only to HTTPS). The manifest is a JSON
// object with "version", optional "notes" and "pub_date", and either "platforms" {target: {"url",
// "signature"}} or "url" and "signature" at its top level. Nothing is installed unless the package's
// minisign signature checks against the configured public key.
//
// Lives on the thread that created it (the GUI thread) and is awaited there.
class Updater
{
public:
    Updater(UpdaterSettings settings, UpdateInstaller& installer);

    // Whether `candidate` is a later version than `current` (major.minor.patch, a leading "v" allowed,
    // a pre-release after "-" earlier than the release itself).
    static bool isNewer(const QString& candidate, const QString& current);

    // The release to install, or nullopt when the manifest offers nothing newer. Throws UpdateError.
    QCoro::Task<std::optional<ReleaseInfo>> check();

    // Downloads the package, checks its signature, then hands it to the installer. Throws UpdateError
    // (the installer is not called) when anything fails.
    QCoro::Task<void> downloadAndInstall(ReleaseInfo release);

private:
    QCoro::Task<QByteArray> fetch(QUrl url, qint64 limit);

    UpdaterSettings m_settings;
    UpdateInstaller& m_installer;
    QNetworkAccessManager m_network;
};

} // namespace talmir
