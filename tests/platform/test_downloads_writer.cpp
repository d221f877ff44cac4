/*
 * Runs DownloadsWriter against a real temporary home that init() builds anew before each test
 * function and each data row, so no case sees files left by another. The table-driven cases put
 * one name at a time through allowedTarget and cleanFileName. The writing cases call writeNewFile
 * several times in one home, where order matters: a file written by one call is in the way of the
 * next. Expected paths start from the canonical form of the folder, because the writer answers
 * with links already resolved.
 */
#include "platform/downloads_writer.h"
#include "wine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;

namespace {

// A file that cannot be opened gives an empty array, so a comparison with non-empty bytes also
// fails when the file is missing.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A home with a Downloads folder, a subfolder, a folder outside and links leading out.
class TestDownloadsWriter : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Replacing the held directory destroys the previous one, which deletes its whole tree.
        m_home.emplace();
        QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("Downloads/sub")));
        QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("outside")));
        QVERIFY(QFile::link(m_home->filePath(QStringLiteral("outside")), downloads() + QStringLiteral("/out")));
        // The target does not exist, so a symbolic link here dangles. QFile::exists follows links
        // and calls such a name free, although opening it for writing would create the file
        // outside.
        QVERIFY(QFile::link(
            m_home->filePath(QStringLiteral("outside/evil.pdf")), downloads() + QStringLiteral("/planted.pdf")));
        QFile existing(downloads() + QStringLiteral("/existing.pdf"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }

    void targets_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("Downloads/x.pdf") << "x.pdf" << true;
        QTest::newRow("Downloads/../x") << "../x" << false;
        // A real folder inside Downloads is refused too: a target must lie directly in the folder.
        QTest::newRow("subfolder") << "sub/x.pdf" << false;
        QTest::newRow("symlinked folder out") << "out/x.pdf" << false;
        QTest::newRow("link planted at the name") << "planted.pdf" << false;
        QTest::newRow("existing file") << "existing.pdf" << false;
        QTest::newRow("the folder itself") << "." << false;
        // cleanFileName would turn the colon into an underscore; allowedTarget refuses the name
        // instead of changing it.
        QTest::newRow("unclean name") << "a:b.pdf" << false;
        QTest::newRow("absolute path elsewhere") << "/tmp/x.pdf" << false;
    }

    void targets()
    {
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        DownloadsWriter writer(downloads());
        const auto target = writer.allowedTarget(path);
        QCOMPARE(target.has_value(), allowed);
        if (target)
            QCOMPARE(*target, QFileInfo(downloads()).canonicalFilePath() + QLatin1Char('/') + path);
    }

    void cleanNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::newRow("quote") << "Proforma-COT-2026-000012.pdf"
                               << "Proforma-COT-2026-000012.pdf";
        QTest::newRow("slash") << "CreditoAFavor-V/123.pdf"
                               << "CreditoAFavor-V_123.pdf";
        // The three slashes become underscores, giving ".._.._etc_passwd", then the leading dots
        // go. The inner dots stay, being harmless without a separator around them.
        QTest::newRow("climbing") << "../../etc/passwd"
                                  << "_.._etc_passwd";
        QTest::newRow("backslash and colon") << "C:\\x.pdf"
                                             << "C__x.pdf";
        QTest::newRow("control") << "a\nb.pdf"
                                 << "a_b.pdf";
        QTest::newRow("trailing dots") << "x.pdf. . "
                                       << "x.pdf";
        QTest::newRow("hidden") << ".bashrc"
                                << "bashrc";
        // Windows reserves NUL whatever the extension, so the name gets a prefix.
        QTest::newRow("device name") << "NUL.pdf"
                                     << "_NUL.pdf";
        // Dots and spaces are stripped from both ends until nothing is left, and a fixed name
        // takes over.
        QTest::newRow("nothing left") << " .. "
                                      << "documento";
    }

    void cleanNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, clean);
        QCOMPARE(DownloadsWriter::cleanFileName(name), clean);
    }

    void writesNewFilesOnly()
    {
        // The record is created here and shared with the writer, so the test can ask it afterwards
        // which paths were noted.
        auto written = std::make_shared<WrittenFiles>();
        DownloadsWriter writer(downloads(), written);
        const QString first = writer.writeNewFile(QStringLiteral("Proforma-COT-2026-000012.pdf"), "%PDF-1 first");
        QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("Proforma-COT-2026-000012.pdf"));
        const QString second = writer.writeNewFile(QStringLiteral("Proforma-COT-2026-000012.pdf"), "%PDF-1 second");
        // The counter goes before the extension, so the file keeps its type.
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("Proforma-COT-2026-000012 (1).pdf"));
        QCOMPARE(readAll(first), QByteArray("%PDF-1 first"));
        QCOMPARE(readAll(second), QByteArray("%PDF-1 second"));
        QVERIFY(written->contains(first) && written->contains(second));

        // Names that point elsewhere land in Downloads, cleaned; a planted link and an existing file are
        // stepped around, never written through.
        const QString slashed = writer.writeNewFile(QStringLiteral("../outside/x.pdf"), "a");
        QCOMPARE(QFileInfo(slashed).absolutePath(), QFileInfo(downloads()).canonicalFilePath());
        QCOMPARE(QFileInfo(writer.writeNewFile(QStringLiteral("planted.pdf"), "b")).fileName(),
            QStringLiteral("planted (1).pdf"));
        QVERIFY(!QFile::exists(m_home->filePath(QStringLiteral("outside/evil.pdf"))));
        QCOMPARE(QFileInfo(writer.writeNewFile(QStringLiteral("existing.pdf"), "c")).fileName(),
            QStringLiteral("existing (1).pdf"));
        QCOMPARE(readAll(downloads() + QStringLiteral("/existing.pdf")), QByteArray("keep me"));
        // Covers whatever name a stray write might have used, including one through the "out"
        // link.
        QVERIFY(QDir(m_home->filePath(QStringLiteral("outside"))).isEmpty());
    }

    void downloadsFolderReachedThroughALink()
    {
        const QString linked = m_home->filePath(QStringLiteral("Descargas"));
        TALMIR_SKIP_UNDER_WINE(wineMakesNoSymbolicLinks);
        if (!test::makeSymbolicLink(downloads(), linked))
            QSKIP("this user may not make symbolic links (Windows without Developer Mode)");
        DownloadsWriter writer(linked);
        const QString path = writer.writeNewFile(QStringLiteral("x.pdf"), "x");
        // The answer names the real folder, not the link it was reached by.
        QCOMPARE(path, QFileInfo(downloads()).canonicalFilePath() + QStringLiteral("/x.pdf"));
    }

private:
    QString downloads() const { return m_home->filePath(QStringLiteral("Downloads")); }
    // Empty until init() runs, so downloads() may only be called from a test function or from
    // init() after the emplace.
    std::optional<QTemporaryDir> m_home;
};

QTEST_GUILESS_MAIN(TestDownloadsWriter)
#include "test_downloads_writer.moc"
