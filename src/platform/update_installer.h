#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace talmir {

class UpdateError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One release as the manifest describes it for this platform.
struct ReleaseInfo
{
    QString version;
    QString notes;
    QString pubDate;
    QUrl url; // the package, over HTTPS
    QByteArray signature; // minisign signature, Base64 of the signature file as the manifest carries it
};

// Installs a package whose signature has already been checked. Per platform.
class UpdateInstaller
{
public:
    virtual ~UpdateInstaller() = default;
    // Throws UpdateError.
    virtual void install(const QByteArray& package, const ReleaseInfo& release) = 0;
};

#ifdef Q_OS_WIN
// Runs the Windows installer in passive mode (progress shown, nothing asked): an ".msi" through msiexec,
// an ".exe" installer directly. The package is written to a private temporary file first; the installer
// replaces the program, which the caller then relaunches or ends.
class WindowsPassiveInstaller final : public UpdateInstaller
{
public:
    void install(const QByteArray& package, const ReleaseInfo& release) override;
};
#endif

// Replaces a single program file with the package: written beside it, made executable for the owner
// and renamed over it in one step, so the program is either the old one or the new one. The running
// process keeps its old image until it is relaunched. Used where the program ships as one file.
class ReplaceProgramInstaller final : public UpdateInstaller
{
public:
    explicit ReplaceProgramInstaller(QString programPath);
    void install(const QByteArray& package, const ReleaseInfo& release) override;

private:
    QString m_programPath;
};

} // namespace talmir
