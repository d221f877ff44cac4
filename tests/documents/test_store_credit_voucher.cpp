/*
 * Checks a store credit voucher in its two forms, the receipt printer ticket and the PDF saved in
 * a downloads folder. Both start from the sample built by voucher(), which tests alter to cover
 * missing data. The PDF is checked by extracting its text with the external pdftotext program,
 * which must be installed and on the search path.
 */
#include "documents/store_credit_voucher.h"
#include "platform/downloads_writer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace talmir;
using namespace talmir::documents;
using namespace Qt::StringLiterals;

namespace {

// The final "-" sends the text to standard output. If the program cannot start or needs over 60
// seconds, the result is empty and the caller's text checks fail.
QString pdfText(const QString& path)
{
    QProcess process;
    process.start(u"pdftotext"_s, { u"-layout"_s, path, u"-"_s });
    if (!process.waitForFinished(60'000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Draws a real PNG in memory and wraps it as a data URI, so the branch header gets a decodable
// logo without an image file.
QString logoPng()
{
    QImage image(200, 80, QImage::Format_ARGB32);
    image.fill(QColor(30, 80, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
}

StoreCreditVoucher voucher()
{
    StoreCreditVoucher v;
    v.vouchers = { { u"SC-7781"_s, 12.5 } };
    v.customerName = u"María González"_s;
    // The dots, slash and ñ are there for the file name rule; the PDF must still print the
    // document unchanged.
    v.customerDocument = u"V-12.345.678/ñ"_s;
    v.amountUsd = 12.5;
    v.exchangeRateUsdBs = 40;
    v.issuedAt = QDateTime(QDate(2026, 1, 15), QTime(18, 30), Qt::UTC);
    v.referenceCode = u"SC-7781"_s;
    return v;
}

} // namespace

class TestStoreCreditVoucher : public QObject
{
    Q_OBJECT

private slots:
    // On the receipt printer: the code when the server gave one, else the reference and the identity card.
    void receiptLayout()
    {
        const fiscal::TicketDocument coded = storeCreditVoucherTicket(voucher());
        QCOMPARE(coded.title, u"CREDITO A FAVOR"_s);
        QCOMPARE(coded.code->value, u"SC-7781"_s);
        QCOMPARE(coded.highlight->label, u"Saldo a favor"_s);
        QVERIFY(!coded.highlight->sub.isEmpty());
        QCOMPARE(coded.notes.last(), u"Presente este codigo para usar su saldo."_s);
        QStringList labels;
        for (const auto& row : coded.rows)
            labels << row.label;
        // The comparison covers the order of the rows as well as their labels.
        QCOMPARE(labels, (QStringList { u"Cliente"_s, u"Documento"_s, u"Emitido"_s, u"Tasa"_s }));

        StoreCreditVoucher offline = voucher();
        offline.vouchers = { { QString(), 12.5 } };
        offline.referenceCode.clear();
        offline.customerName.clear();
        // A rate of 0 means that no conversion is possible, so the line under the amount must be
        // empty.
        offline.exchangeRateUsdBs = 0;
        const fiscal::TicketDocument plain = storeCreditVoucherTicket(offline);
        QVERIFY(!plain.code);
        QVERIFY(plain.highlight->sub.isEmpty());
        // A missing name is replaced by the word "Cliente", checked here as the row's value and
        // not as its label.
        QCOMPARE(plain.rows.first().value, u"Cliente"_s);
        QCOMPARE(plain.notes.last(), u"El saldo queda asociado a su documento: reclamelo con su cedula."_s);
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("name");
        // Letters, digits and hyphens stay while dots, the slash and ñ go: V-12.345.678/ñ becomes
        // V-12345678.
        QTest::newRow("kept characters") << u"V-12.345.678/ñ"_s << u"CreditoAFavor-V-12345678.pdf"_s;
        QTest::newRow("none") << QString() << u"CreditoAFavor-cliente.pdf"_s;
        // Nothing survives the filter here, so the name falls back to "cliente" just as for an
        // empty document.
        QTest::newRow("only dropped ones") << u"../ "_s << u"CreditoAFavor-cliente.pdf"_s;
    }
    void fileName()
    {
        QFETCH(QString, document);
        QFETCH(QString, name);
        StoreCreditVoucher v = voucher();
        v.customerDocument = document;
        QCOMPARE(storeCreditVoucherPdfName(v), name);
    }

    // Saved in Downloads as a new file each time, with the customer, the amount in both currencies and the
    // reference readable in it.
    void savedAndReadable()
    {
        QTemporaryDir downloads;
        DownloadsWriter writer(downloads.path());
        BranchHeader branch;
        branch.name = u"Farmacia Central"_s;
        branch.rif = u"J-31234567-8"_s;
        branch.address = u"Av. Bolívar, Valencia"_s;
        branch.phone = u"0241-5550000"_s;
        branch.logoBase64 = logoPng();
        // The PDF must still be saved in spite of this stamp.
        branch.stampBase64 = u"data:image/png;base64,bm90IGFuIGltYWdl"_s; // unreadable: skipped

        const SavedPdf first = saveStoreCreditVoucherPdf(writer, voucher(), branch);
        QVERIFY2(first.path, qPrintable(first.error));
        QCOMPARE(QFileInfo(*first.path).fileName(), u"CreditoAFavor-V-12345678.pdf"_s);
        // Saving the same voucher again adds " (1)" before the extension. The first file must
        // remain, as its text is read next.
        const SavedPdf second = saveStoreCreditVoucherPdf(writer, voucher(), branch);
        QVERIFY(second.path);
        QCOMPARE(QFileInfo(*second.path).fileName(), u"CreditoAFavor-V-12345678 (1).pdf"_s);

        const QString text = pdfText(*first.path);
        // 12.5 USD at 40 gives Bs 500,00, written with a decimal comma. The two parts of the title
        // are searched separately, so a line break between them does not matter.
        for (const auto& expected : { u"COMPROBANTE DE"_s, u"CRÉDITO A FAVOR"_s, u"Ref.: SC-7781"_s,
                 u"Farmacia Central"_s, u"RIF: J-31234567-8"_s, u"María González"_s, u"C.I./RIF: V-12.345.678/ñ"_s,
                 u"$ 12,50"_s, u"Bs 500,00"_s, u"(tasa Bs 40,00/USD)"_s, u"canjeable en futuras compras"_s }) {
            QVERIFY2(text.contains(expected), qPrintable(expected + u"\n"_s + text));
        }
    }
};

// Unlike a GUI-less main, this one creates a GUI application object, which Qt needs for the fonts
// used in drawing text.
QTEST_MAIN(TestStoreCreditVoucher)
#include "test_store_credit_voucher.moc"
