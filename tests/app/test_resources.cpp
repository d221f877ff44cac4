/*
 * Scans the program's own source text for resource and image names written as string literals,
 * then checks that each one resolves to something compiled in. This catches a misspelt or
 * forgotten resource, which would otherwise show up only when the code that uses it runs. Separate
 * tests check that the card terminal logo decodes as an image and that the mapping from front-end
 * paths to resources refuses anything outside the image folder.
 */
#include "test_paths.h"
#include "ui/asset_path.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

using namespace talmir;

namespace {

// For a literal that already begins with ":/" the path and the resource are equal. They differ for
// front-end images, which go through assetResource.
struct NamedResource
{
    QString path; // as the code writes it
    QString resource; // what serves it
    QString where; // the source file
};

// Every resource (":/...") and every front-end image ("/name.png", "/name.svg") that the program's code
// names in a string literal.
QList<NamedResource> resourcesNamedInTheCode()
{
    // The closing quote must follow without a space or another quote between, so a path joined
    // from several pieces is seen as its separate literals and not as the whole.
    static const QRegularExpression resource(QStringLiteral("\"(:/[^\"\\s]*)\""));
    // One leading slash and one file name: a second slash does not match, so web routes and nested
    // paths are not taken for images.
    static const QRegularExpression asset(QStringLiteral("\"(/[A-Za-z0-9._-]+\\.(?:png|svg))\""));
    QList<NamedResource> found;
    // The tests folder is left out, so the deliberately bad paths in this test are not collected.
    for (const char* folder : { "src", "tools" }) {
        QDirIterator files(test::sourceFile(QString::fromLatin1(folder)),
            { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QFile source(file);
            // A file that cannot be opened is skipped without failing. The minimum count in the
            // test below guards against a scan that finds next to nothing.
            if (!source.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(source.readAll());
            for (const auto& match : resource.globalMatch(text))
                found.append({ match.captured(1), match.captured(1), file });
            // A name the mapping refuses comes back empty and is still recorded, so that the test
            // reports it as missing.
            for (const auto& match : asset.globalMatch(text))
                found.append({ match.captured(1), ui::assetResource(match.captured(1)), file });
        }
    }
    return found;
}

} // namespace

// The program names images, fonts and migrations by their resource paths; each must be built in.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void everyResourceTheCodeNamesExists()
    {
        const QList<NamedResource> named = resourcesNamedInTheCode();
        // If the folders were wrong the list would be empty and the loop would pass without
        // checking anything. At least six names must be found.
        QVERIFY(named.size() > 5);
        QStringList missing;
        for (const NamedResource& item : named) {
            // The empty case is tested by itself, because it means that the mapping refused the
            // name. Failures are gathered and shown together, one per line with the source file.
            if (item.resource.isEmpty() || !QFileInfo::exists(item.resource))
                missing << item.path + QStringLiteral(" (") + item.where + QLatin1Char(')');
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    void cardTerminalLogoIsAnImage()
    {
        const QImage logo(ui::assetResource(QStringLiteral("/logo-sitef.png")));
        // QImage is null both when the resource is absent and when its bytes cannot be decoded, so
        // this covers more than the existence check.
        QVERIFY(!logo.isNull());
        QVERIFY(logo.width() > logo.height());
    }

    void assetPathsStayAmongTheImages_data()
    {
        // An empty resource means that the path is refused. The refused rows cover a climb with
        // "..", a subfolder and a missing leading slash.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("resource");
        QTest::newRow("logo") << "/logo-sitef.png"
                              << ":/images/logo-sitef.png";
        QTest::newRow("climbs out") << "/../fonts/Inter-Bold.otf"
                                    << "";
        QTest::newRow("a folder") << "/fonts/Inter-Bold.otf"
                                  << "";
        QTest::newRow("no slash") << "logo-sitef.png"
                                  << "";
    }

    void assetPathsStayAmongTheImages()
    {
        QFETCH(QString, path);
        QFETCH(QString, resource);
        QCOMPARE(ui::assetResource(path), resource);
    }
};

QTEST_GUILESS_MAIN(TestResources)
#include "test_resources.moc"
