/*
 * Renders quotes to real PDF files in a temporary folder, reads their text back with the external
 * pdftotext tool and checks what a customer would see on paper. Quotes come from one predictable
 * builder, so the expected amounts can be worked out by hand. Rendering hands back either a path
 * or an error text. The last test covers what happens after saving: opening the file, falling back
 * to its folder, and finally leaving a notice. The run needs pdftotext installed, and pdftoppm as
 * well when page pictures are asked for.
 */
#include "core/notices.h"
#include "documents/quote_pdf.h"
#include "platform/clock.h"
#include "platform/downloads_writer.h"
#include "platform/opener.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::documents;

namespace {

// Gives the same quote for the same arguments, so a test can call it again to get the expected
// text. Three items come to 1 x 2.50, 2 x 3.50 and 3 x 4.50, or 2.50 + 7.00 + 13.50 = 23.00 USD;
// at 40.5 that is the Bs 931,50 looked for in the PDF.
Quote quoteOf(int items, const QString& number = u"COT-2026-000012"_s)
{
    Quote q;
    q.id = u"q-1"_s;
    q.quoteNumber = number;
    q.issueDate = u"2026-03-05"_s;
    q.validUntil = u"2026-03-12"_s;
    q.exchangeRateUsdBs = 40.5;
    q.recipientName = u"Seguros La Previsora"_s;
    q.recipientDoc = u"J-000000001"_s;
    q.recipientNotes = u"Av. Principal de Las Mercedes, Caracas"_s;
    q.notes = u"Precios sujetos a disponibilidad. Entrega en 48 horas hábiles después de la orden de compra. "
              "Esta proforma no es una factura."_s;
    double total = 0;
    for (int i = 0; i < items; ++i) {
        QuoteItem item;
        // Index 1 gets a long text to force wrapping inside the cell, so no item is named
        // "Producto número 2" and a loop over the names has to skip that index.
        item.description = i == 1 ? u"Producto con una descripción muy larga que no cabe en una sola línea de la "
                                    "celda y tiene que partirse en varias líneas sin perder nada"_s
                                  : u"Producto número %1"_s.arg(i + 1);
        item.quantity = 1 + i % 3;
        item.unitPriceUsd = 2.5 + i;
        item.vatRate = 0.16;
        item.subtotalUsd = item.quantity * item.unitPriceUsd;
        total += item.subtotalUsd;
        q.items.append(item);
    }
    q.totalUsd = total;
    // A flat 14 % of the total, with the base as the remainder, so the two add back up: 3.22 +
    // 19.78 = 23.00 for three items.
    q.taxUsd = 0.14 * total;
    q.subtotalUsd = total - q.taxUsd;
    return q;
}

// Draws a plain picture in memory and returns it as a base64 data URI, so the branch header has a
// stamp without an image file on disk.
QString stampPng()
{
    QImage image(120, 80, QImage::Format_ARGB32);
    image.fill(QColor(30, 80, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
}

// Runs pdftotext on the file and returns its output. The result is empty when the tool cannot
// start or takes longer than 60 seconds.
QString pdfText(const QString& path)
{
    QProcess process;
    // The -layout option keeps table cells side by side as on the page, and the final dash sends
    // the text to standard output instead of a file.
    process.start(u"pdftotext"_s, { u"-layout"_s, path, u"-"_s });
    if (!process.waitForFinished(60'000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// pdftotext closes a page with a form feed, so counting them counts pages. One is added when the
// text does not end in a form feed, for a last page left open; empty text therefore counts as one
// page.
int pageCount(const QString& text)
{
    return int(text.count(u'\f')) + (text.endsWith(u'\f') ? 0 : 1);
}

// Stands in for the desktop: it records each request first and then answers with a flag, so a test
// can make opening or revealing fail without launching a program.
class RecordingOpener final : public SystemOpener
{
public:
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return opens;
    }
    bool revealInFolder(const QString& path) override
    {
        revealed << path;
        return reveals;
    }
    QList<QUrl> opened;
    QStringList revealed;
    // Both start as successes; a test flips them between calls to walk down the fallbacks.
    bool opens = true;
    bool reveals = true;
};

} // namespace

class TestQuotePdf : public QObject
{
    Q_OBJECT

private slots:
    void shortQuoteHasEveryLineTotalAndNote();
    void longQuoteFlowsOverPagesWithoutLosingAnything();
    void namesAreCleanAndNeverOverwrite();
    void opening();
};

void TestQuotePdf::shortQuoteHasEveryLineTotalAndNote()
{
    QTemporaryDir downloads;
    DownloadsWriter writer(downloads.path());
    BranchHeader branch { u"b-1"_s, u"Farmacia Demo Centro"_s, u"J-123456789"_s, u"Calle 1, Caracas"_s,
        u"0212-5550000"_s, u"centro@demo.test"_s, {}, stampPng() };
    const auto saved = renderQuotePdf(writer, quoteOf(3), branch);
    // QVERIFY2 leaves the test function on failure, so the path is not dereferenced when rendering
    // failed, and the renderer's own error is printed.
    QVERIFY2(saved.path, qPrintable(saved.error));
    QCOMPARE(QFileInfo(*saved.path).fileName(), u"Proforma-COT-2026-000012.pdf"_s);
    const QString text = pdfText(*saved.path);
    QCOMPARE(pageCount(text), 1);
    for (const auto& expected : { u"PROFORMA"_s, u"N° COT-2026-000012"_s, u"Fecha: 05/03/2026"_s,
             u"Válida hasta: 12/03/2026"_s, u"Farmacia Demo Centro"_s, u"RIF: J-123456789"_s, u"0212-5550000"_s,
             u"centro@demo.test"_s, u"Dirigido a:"_s, u"RIF/CI: J-000000001"_s, u"Producto número 1"_s,
             u"Producto número 3"_s, u"Base imponible:"_s, u"TOTAL (USD):"_s, u"TOTAL (Bs):"_s,
             u"Tasa referencial: Bs 40,50/USD"_s, u"Observaciones:"_s, u"$ 23,00"_s, u"Bs 931,50"_s }) {
        QVERIFY2(text.contains(expected), qPrintable(expected + u"\n"_s + text));
    }
    // The notes wrap over several lines on paper; simplified() turns line breaks and runs of
    // spaces into single spaces so the whole text can be matched.
    QVERIFY(text.simplified().contains(quoteOf(3).notes));
    // The long description is wrapped inside its cell, every word kept.
    for (const auto& word : { u"descripción"_s, u"celda"_s, u"perder"_s, u"nada"_s })
        QVERIFY2(text.contains(word), qPrintable(word));

    // The first page as a picture, for the documentation.
    const QString shots = qEnvironmentVariable("TALMIR_SHOTS_DIR");
    // Runs just when the environment variable names a folder, so an ordinary run does not need
    // pdftoppm. The -singlefile option keeps a page number from being added to the file name.
    if (!shots.isEmpty()) {
        QProcess render;
        render.start(u"pdftoppm"_s,
            { u"-png"_s, u"-r"_s, u"80"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, u"-singlefile"_s, *saved.path,
                QDir(shots).filePath(u"proforma-pagina-1"_s) });
        QVERIFY(render.waitForFinished(60'000));
        QCOMPARE(render.exitCode(), 0);
    }

    // Without validity, notes or rate: none of their lines.
    Quote plain = quoteOf(3, u"COT-2"_s);
    plain.validUntil.clear();
    plain.notes.clear();
    // A rate of zero means there is no rate: both the total in Bs and the reference rate line must
    // go.
    plain.exchangeRateUsdBs = 0;
    const QString bare = pdfText(*renderQuotePdf(writer, plain, branch).path);
    QVERIFY(!bare.contains(u"Válida hasta"_s));
    QVERIFY(!bare.contains(u"Observaciones"_s));
    QVERIFY(!bare.contains(u"TOTAL (Bs)"_s));
    QVERIFY(!bare.contains(u"Tasa referencial"_s));
}

void TestQuotePdf::longQuoteFlowsOverPagesWithoutLosingAnything()
{
    QTemporaryDir downloads;
    DownloadsWriter writer(downloads.path());
    const Quote quote = quoteOf(120, u"COT-2026-000120"_s);
    const auto saved = renderQuotePdf(
        writer, quote, BranchHeader { u"b-1"_s, u"Farmacia Demo"_s, u"J-1"_s, {}, {}, {}, {}, stampPng() });
    QVERIFY2(saved.path, qPrintable(saved.error));
    const QString text = pdfText(*saved.path);
    // Fewer than three pages would leave the page-break checks below with little to examine.
    QVERIFY(pageCount(text) >= 3);
    for (int i = 0; i < quote.items.size(); ++i) {
        if (i == 1)
            continue;
        const QString name = u"Producto número %1"_s.arg(i + 1);
        // The word boundary keeps "Producto número 1" from being satisfied by "Producto número
        // 10".
        QVERIFY2(text.contains(QRegularExpression(QRegularExpression::escape(name) + u"\\b"_s)), qPrintable(name));
    }
    // Every page after a break starts with the table's head again.
    for (const auto& pageText : text.split(u'\f')) {
        // Pieces without items, such as the empty one after the final form feed or a page holding
        // just totals, need no table head.
        if (pageText.contains(u"Producto número"_s))
            QVERIFY(pageText.contains(u"Descripción"_s));
    }
    // The totals and notes, whole, on the last page.
    const QString last = text.section(u'\f', -2);
    for (const auto& expected :
        { u"Base imponible:"_s, u"IVA:"_s, u"TOTAL (USD):"_s, u"TOTAL (Bs):"_s, u"Observaciones:"_s })
        QVERIFY2(last.contains(expected), qPrintable(expected));
    QVERIFY(last.simplified().contains(quote.notes));
}

void TestQuotePdf::namesAreCleanAndNeverOverwrite()
{
    QTemporaryDir downloads;
    DownloadsWriter writer(downloads.path());
    // The number goes into the file name, and this one holds path separators and characters that
    // Windows forbids in names.
    const Quote hostile = quoteOf(1, u"../../etc/COT:1?"_s);
    const auto first = renderQuotePdf(writer, hostile, BranchHeader { {}, u"X"_s, {}, {}, {}, {}, {}, {} });
    QVERIFY(first.path);
    // Compared with the canonical folder because a temporary directory may be reached through a
    // symbolic link.
    QCOMPARE(QFileInfo(*first.path).absolutePath(), QFileInfo(downloads.path()).canonicalFilePath());
    QVERIFY(!QFileInfo(*first.path).fileName().contains(u'/'));
    QVERIFY(!QFileInfo(*first.path).fileName().contains(u':'));
    // The same quote saved again must get a name of its own, leaving the first file in place.
    const auto second = renderQuotePdf(writer, hostile, BranchHeader { {}, u"X"_s, {}, {}, {}, {}, {}, {} });
    QVERIFY(second.path);
    QVERIFY(*second.path != *first.path);
    QVERIFY(QFile::exists(*first.path));

    // A folder that cannot take the file: no path, and why.
    QFile notAFolder(downloads.filePath(u"no-es-carpeta"_s));
    // A plain file used as the folder makes writing fail whatever the user's permissions are.
    QVERIFY(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    DownloadsWriter nowhere(notAFolder.fileName());
    const auto failed = renderQuotePdf(nowhere, quoteOf(1), BranchHeader {});
    QVERIFY(!failed.path);
    QVERIFY(!failed.error.isEmpty());
}

void TestQuotePdf::opening()
{
    QTemporaryDir downloads;
    // The writer and the opener share this one record of written files, so the opener is asked
    // about a file the writer has noted.
    auto written = std::make_shared<WrittenFiles>();
    DownloadsWriter writer(downloads.path(), written);
    const auto saved = renderQuotePdf(writer, quoteOf(1), BranchHeader {});
    ManualClock clock;
    Notices notices(clock);
    RecordingOpener system;
    Opener opener(system, written);
    openPdf(opener, notices, *saved.path);
    QCOMPARE(system.opened.size(), 1);
    // With opening refused, the folder is shown instead; with that refused too, the notice
    // carrying the full path is what remains.
    system.opens = false;
    openPdf(opener, notices, *saved.path);
    QCOMPARE(system.revealed.size(), 1);
    system.reveals = false;
    openPdf(opener, notices, *saved.path);
    QCOMPARE(notices.visible().first().text, u"El PDF quedó en Descargas: "_s + *saved.path);
}

QTEST_MAIN(TestQuotePdf)
#include "test_quote_pdf.moc"
