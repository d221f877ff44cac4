#pragma once

#include <QString>
#include <QTest>

// What the Windows build's tests need to know when they run under Wine rather than on Windows: a call that
// Wine lacks or only pretends to make is skipped, with the call named, and nothing else.
namespace talmir::test {

// Wine's version when this Windows program runs under Wine (ntdll's wine_get_version); empty on Windows
// and on Linux.
QString wineVersion();

inline bool underWine()
{
    return !wineVersion().isEmpty();
}

// A symbolic link at `link` to `target` (a file or a folder), as someone with access to the folder would
// put it there: a symlink on Linux, an NTFS symbolic link on Windows (QFile::link makes a shortcut there,
// which nothing follows). False when the system made none.
bool makeSymbolicLink(const QString& target, const QString& link);

} // namespace talmir::test

// Skips the rest of a test under Wine; `why` names the call Wine lacks.
#define TALMIR_SKIP_UNDER_WINE(why)                                                                                    \
    do {                                                                                                               \
        if (::talmir::test::underWine())                                                                               \
            QSKIP(                                                                                                     \
                qPrintable(QStringLiteral("Wine %1: %2").arg(::talmir::test::wineVersion(), QString::fromUtf8(why)))); \
    } while (false)

// Wine's crypt32 has CertFindChainInStore as a stub, so Qt's Schannel backend takes no server certificate
// there: a test's own TLS server cannot be served inside a Windows test under Wine.
inline constexpr char wineHasNoTlsServer[]
    = "CertFindChainInStore is a stub, so Qt's Schannel cannot serve the test's TLS server";

// Wine 8's CreateSymbolicLinkW reports success and makes no link.
inline constexpr char wineMakesNoSymbolicLinks[] = "CreateSymbolicLinkW reports success and makes no link";
