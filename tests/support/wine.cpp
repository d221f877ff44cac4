/*
 * Tells tests whether they run under Wine and makes real symbolic links on either platform. On
 * Windows both answers come from the system itself: an export that only Wine's ntdll has, and the
 * attributes of the link just made.
 */
#include "wine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace talmir::test {

QString wineVersion()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return {};
    using Version = const char*(__cdecl*)();
    const auto version = reinterpret_cast<Version>(::GetProcAddress(ntdll, "wine_get_version"));
    return version ? QString::fromLatin1(version()) : QString();
#else
    return {};
#endif
}

bool makeSymbolicLink(const QString& target, const QString& link)
{
#ifdef Q_OS_WIN
    // Windows distinguishes file links from folder links, so the target should exist by now: a
    // missing one is linked as a file.
    const bool folder = QFileInfo(target).isDir();
    const std::wstring from = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    // Without Developer Mode only an administrator may make one; the flag is ignored where it is unknown.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (folder)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(from.c_str(), to.c_str(), flags))
        return false;
    // Believed only when it is there.
    const DWORD attributes = ::GetFileAttributesW(from.c_str());
    // GetFileAttributesW describes the link itself, not its target.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, link);
#endif
}

} // namespace talmir::test
