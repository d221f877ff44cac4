#pragma once

#include "platform/downloads_writer.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace talmir {

class OpenerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the system does to open a link or a file with its default handler. Tests record instead.
class SystemOpener
{
public:
    virtual ~SystemOpener() = default;
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows the file in its folder (selected where the file manager can).
    virtual bool revealInFolder(const QString& filePath) = 0;
};

// The desktop's default handlers (QDesktopServices; Explorer's /select on Windows). Needs a
// QGuiApplication.
class DesktopOpener final : public SystemOpener
{
public:
    bool openUrl(const QUrl& url) override;
    bool revealInFolder(const QString& filePath) override;
};

// Opens links and the documents the till wrote, and nothing else.
//
// Links: "http:" and "https:" with a host, "mailto:" and "tel:". Files: only those the DownloadsWriter
// of this process wrote, still in place (see WrittenFiles). Anything else ("file:" links, other schemes,
// other files) is refused before the system is asked.
class Opener
{
public:
    Opener(SystemOpener& system, std::shared_ptr<const WrittenFiles> written);

    static bool isAllowedUrl(const QUrl& url);

    // Each throws OpenerError when the target is refused or the system cannot open it.
    void openUrl(const QUrl& url);
    void openPath(const QString& filePath);
    void revealItemInDir(const QString& filePath);

private:
    SystemOpener& m_system;
    std::shared_ptr<const WrittenFiles> m_written;
};

} // namespace talmir
