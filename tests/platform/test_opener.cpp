/*
 * Checks which requests Opener lets through to the system. Links are judged by their scheme and
 * parts, files by the WrittenFiles record that a DownloadsWriter fills and shares with the Opener.
 * RecordingOpener takes the place of the desktop, so nothing is launched; a refusal must show as
 * an OpenerError and, where the lists are checked, leave them empty.
 */
#include "platform/opener.h"
#include "wine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;

namespace {

// Reports success for every request, so an OpenerError in these tests comes from Opener's own
// checks and not from a failed launch.
class RecordingOpener final : public SystemOpener
{
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    bool revealInFolder(const QString& filePath) override
    {
        revealed.append(filePath);
        return true;
    }
    QList<QUrl> opened;
    QStringList revealed;
};

} // namespace

class TestOpener : public QObject
{
    Q_OBJECT
private slots:
    void links_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://talmirpos.com/ayuda" << true;
        QTest::newRow("http") << "http://192.168.1.1/" << true;
        // QUrl lowers the scheme while parsing, so capitals make no difference.
        QTest::newRow("scheme in capitals") << "HTTPS://example.com" << true;
        QTest::newRow("mailto") << "mailto:soporte@talmirpos.com" << true;
        QTest::newRow("tel") << "tel:+582125551234" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // Even a file in Downloads is refused as a link; files have to go through openPath, which
        // consults the record.
        QTest::newRow("file of Downloads") << "file:///home/caja/Downloads/x.pdf" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("smb share") << "smb://server/share" << false;
        // The scheme is allowed but the host is empty, so the scheme alone does not decide. The
        // same goes for the mailto without an address.
        QTest::newRow("http without host") << "http:///etc/passwd" << false;
        QTest::newRow("empty mailto") << "mailto:" << false;
        QTest::newRow("relative") << "/etc/passwd" << false;
    }

    void links()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        // Made anew for each row, so the count of one belongs to this link alone.
        RecordingOpener system;
        Opener opener(system, std::make_shared<WrittenFiles>());
        if (allowed) {
            opener.openUrl(QUrl(url));
            QCOMPARE(system.opened.size(), 1);
        } else {
            QVERIFY_THROWS_EXCEPTION(OpenerError, opener.openUrl(QUrl(url)));
            QVERIFY(system.opened.isEmpty());
        }
    }

    void onlyFilesWeWrote()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Downloads")));
        DownloadsWriter writer(home.filePath(QStringLiteral("Downloads")));
        const QString ours = writer.writeNewFile(QStringLiteral("Proforma-COT-1.pdf"), "%PDF");
        // Lies in the same folder but was not made by the writer, so being in Downloads is not
        // enough.
        QFile theirs(home.filePath(QStringLiteral("Downloads/otro.pdf")));
        QVERIFY(theirs.open(QIODevice::WriteOnly));
        theirs.close();

        RecordingOpener system;
        Opener opener(system, writer.writtenFiles());
        opener.openPath(ours);
        opener.revealItemInDir(ours);
        // openPath hands the file on as a file: URL, the very kind of address that openUrl refuses
        // from a caller.
        QCOMPARE(system.opened, QList<QUrl>({ QUrl::fromLocalFile(ours) }));
        QCOMPARE(system.revealed, QStringList({ ours }));

        QVERIFY_THROWS_EXCEPTION(OpenerError, opener.openPath(theirs.fileName()));
        QVERIFY_THROWS_EXCEPTION(OpenerError, opener.openPath(QStringLiteral("/bin/sh")));
        QVERIFY_THROWS_EXCEPTION(OpenerError, opener.revealItemInDir(QStringLiteral("/etc/passwd")));
    }

    void ourFileSwappedForALinkIsNoLongerOurs()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Downloads")));
        // The link will point to a file that exists, so a refusal cannot be put down to a missing
        // target.
        const QString elsewhere = home.filePath(QStringLiteral("otro-programa.exe"));
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        DownloadsWriter writer(home.filePath(QStringLiteral("Downloads")));
        const QString ours = writer.writeNewFile(QStringLiteral("Proforma-COT-1.pdf"), "%PDF");

        TALMIR_SKIP_UNDER_WINE(wineMakesNoSymbolicLinks);
        // The name must be free before a link can take it. Its path stays in the writer's record,
        // so Opener has to look at what stands there now.
        QVERIFY(QFile::remove(ours));
        if (!test::makeSymbolicLink(elsewhere, ours))
            QSKIP("this user may not make symbolic links (Windows without Developer Mode)");
        RecordingOpener system;
        Opener opener(system, writer.writtenFiles());
        QVERIFY_THROWS_EXCEPTION(OpenerError, opener.openPath(ours));
        QVERIFY_THROWS_EXCEPTION(OpenerError, opener.revealItemInDir(ours));
        QVERIFY(system.opened.isEmpty());
        QVERIFY(system.revealed.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOpener)
#include "test_opener.moc"
