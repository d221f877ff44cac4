/*
 * Draws a quote as an A4 PDF in memory, writes it through the downloads writer and opens it for
 * the user. quotePdfBytes() lays the page out from top to bottom with one cursor, y, that the
 * blocks advance and page breaks reset; wrapping and alignment measure text against the PDF device
 * it sets in s_device. renderQuotePdf() chains drawing and saving and turns exceptions into an
 * error text in SavedPdf. openPdf() is a separate step that takes the path of a file already
 * saved.
 */
#include "documents/quote_pdf.h"

#include "core/formatters.h"
#include "core/money.h"
#include "core/notices.h"
#include "documents/quote_to_sale.h"
#include "platform/downloads_writer.h"
#include "platform/opener.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLoggingCategory>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QScopeGuard>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::documents {

Q_LOGGING_CATEGORY(lcQuotePdf, "talmir.documents.pdf")

QString pdfFamily()
{
    // Fonts are registered once per process, on the first call. Both files are loaded, so that
    // bold text can have its own face, but the family name comes from the first that loads; if
    // neither does, a generic sans serif is used.
    static const QString family = [] {
        QString name;
        for (const char* file : { ":/fonts/DejaVuSans.ttf", ":/fonts/DejaVuSans-Bold.ttf" }) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            if (id >= 0 && name.isEmpty() && !QFontDatabase::applicationFontFamilies(id).isEmpty())
                name = QFontDatabase::applicationFontFamilies(id).first();
        }
        return name.isEmpty() ? u"Sans Serif"_s : name;
    }();
    return family;
}

namespace {

constexpr double kPageW = 595.28;
constexpr double kPageH = 841.89;
constexpr double kMargin = 40;
// Lowest y for content, with y growing downwards: 841.89 - 40 = 801.89.
constexpr double kBottom = kPageH - kMargin;
const QColor kHeadFill(33, 43, 54);

// Metrics on the page's own device (72 units per inch), not the screen's.
QPaintDevice* s_device = nullptr;

// s_device is set only while quotePdfBytes() runs. At 72 units per inch the widths returned
// compare directly with column widths and margins, which are in points.
QFontMetricsF fm(const QFont& font)
{
    return s_device ? QFontMetricsF(font, s_device) : QFontMetricsF(font);
}

QFont pdfFont(double points, bool bold = false)
{
    QFont font(pdfFamily());
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QString usd(double amount)
{
    return u"$ "_s + formatNumber2(amount);
}

QString bs(double amount)
{
    return u"Bs "_s + formatNumber2(amount);
}

QString shownDate(const QString& text)
{
    return formatShortDate(text);
}

// A data URL's image; none when it cannot be read.
std::optional<QImage> imageOf(const QString& dataUrl)
{
    if (dataUrl.trimmed().isEmpty())
        return std::nullopt;
    // Without a comma indexOf() gives -1 and mid(0) takes the whole text, so bare base64 is read
    // as well as "data:image/png;base64,...".
    const qsizetype comma = dataUrl.indexOf(u',');
    const QByteArray data = QByteArray::fromBase64(dataUrl.mid(comma + 1).toLatin1());
    QImage image;
    if (!image.loadFromData(data) || image.isNull())
        return std::nullopt;
    return image;
}

// Lines of at most `width` points; a word wider than a line is cut.
QStringList wrap(const QString& text, const QFont& font, double width)
{
    const QFontMetricsF metrics = fm(font);
    QStringList lines;
    for (const auto& paragraph : text.split(u'\n')) {
        QString current;
        for (QString word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
            // Cuts pieces off an overlong word until the rest fits. Where eight equal characters
            // fit, a word of twenty gives two lines of eight and leaves four to join the following
            // words. At least one character is taken each time, so the loop ends even when the
            // width is tiny.
            while (metrics.horizontalAdvance(word) > width && word.size() > 1) {
                int fit = word.size() - 1;
                while (fit > 1 && metrics.horizontalAdvance(word.left(fit)) > width)
                    --fit;
                if (!current.isEmpty()) {
                    lines.append(current);
                    current.clear();
                }
                lines.append(word.left(fit));
                word = word.mid(fit);
            }
            const QString candidate = current.isEmpty() ? word : current + u' ' + word;
            if (metrics.horizontalAdvance(candidate) <= width || current.isEmpty()) {
                current = candidate;
            } else {
                lines.append(current);
                current = word;
            }
        }
        // Runs for empty paragraphs too, so blank lines inside the text are kept; those at the end
        // are dropped below, and blank text gives no lines at all.
        lines.append(current);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

struct Column
{
    QString head;
    double width = 0;
    Qt::Alignment align = Qt::AlignLeft;
};

class PdfPage
{
public:
    PdfPage(QPdfWriter& writer, QPainter& painter)
        : m_writer(writer)
        , m_painter(painter)
    { }

    // The second argument is the baseline, not the top of the text: callers starting from a top
    // edge add the font's ascent.
    void text(double x, double baseline, const QString& value, const QFont& font, QColor color = Qt::black)
    {
        m_painter.setFont(font);
        m_painter.setPen(color);
        m_painter.drawText(QPointF(x, baseline), value);
    }
    void right(double rightEdge, double baseline, const QString& value, const QFont& font)
    {
        text(rightEdge - fm(font).horizontalAdvance(value), baseline, value, font);
    }
    void newPage()
    {
        m_writer.newPage();
        ++m_pages;
    }
    int pages() const { return m_pages; }
    QPainter& painter() { return m_painter; }

private:
    QPdfWriter& m_writer;
    QPainter& m_painter;
    int m_pages = 1;
};

} // namespace

QString quotePdfName(const Quote& quote)
{
    return u"Proforma-%1.pdf"_s.arg(quote.quoteNumber);
}

QByteArray quotePdfBytes(const Quote& quote, const BranchHeader& branch)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(quotePdfName(quote));
    writer.setCreator(u"TALMIR POS"_s);
    writer.setResolution(72); // one unit is one point
    // No printer margins, so (0, 0) is the paper's corner and kMargin is applied by the drawing
    // code alone.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    s_device = &writer;
    // The writer is local, so the pointer to it is cleared on every way out, exceptions included.
    // As s_device is shared by the whole file, two quotes must not be drawn at the same time.
    const auto forget = qScopeGuard([] { s_device = nullptr; });
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::Antialiasing);
    PdfPage page(writer, painter);
    const double W = kPageW;
    const double right = W - kMargin;

    // Logo.
    if (const auto logo = imageOf(branch.logoBase64)) {
        const QSizeF box(140, 64);
        // Fits the logo in 140 by 64 without distortion: 700 by 200 becomes 140 by 40. Its lower
        // edge is at most 40 + 64 = 104, above the issuer's first baseline at 128.
        const QSizeF size = QSizeF(logo->size()).scaled(box, Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF(kMargin, kMargin), size.isEmpty() ? box : size), *logo);
    }

    // Title block.
    const double y0 = kMargin;
    page.right(right, y0 + 16, u"PROFORMA"_s, pdfFont(18, true));
    const QFont normal10 = pdfFont(10);
    page.right(right, y0 + 34, u"N° "_s + quote.quoteNumber, normal10);
    page.right(right, y0 + 48, u"Fecha: "_s + shownDate(quote.issueDate.isEmpty() ? quote.createdAt : quote.issueDate),
        normal10);
    if (!quote.validUntil.isEmpty())
        page.right(right, y0 + 62, u"Válida hasta: "_s + shownDate(quote.validUntil), normal10);

    // Issuer.
    double y = y0 + 88;
    page.text(kMargin, y, branch.name, pdfFont(11, true));
    const QFont normal9 = pdfFont(9);
    y += 14;
    page.text(kMargin, y, u"RIF: "_s + branch.rif, normal9);
    if (!branch.address.isEmpty()) {
        // The 80 is both side margins of 40; it has to follow kMargin if that changes.
        for (const auto& line : wrap(branch.address, normal9, W - 80)) {
            y += 12;
            page.text(kMargin, y, line, normal9);
        }
    }
    QStringList contact;
    if (!branch.phone.isEmpty())
        contact << branch.phone;
    if (!branch.email.isEmpty())
        contact << branch.email;
    if (!contact.isEmpty()) {
        y += 12;
        page.text(kMargin, y, contact.join(u"  ·  "_s), normal9);
    }

    // Recipient.
    y += 24;
    page.text(kMargin, y, u"Dirigido a:"_s, pdfFont(10, true));
    y += 14;
    page.text(kMargin, y, quote.recipientName, normal10);
    if (!quote.recipientDoc.isEmpty()) {
        y += 12;
        page.text(kMargin, y, u"RIF/CI: "_s + quote.recipientDoc, normal10);
    }
    if (!quote.recipientNotes.isEmpty()) {
        for (const auto& line : wrap(quote.recipientNotes, normal10, W - 80)) {
            y += 12;
            page.text(kMargin, y, line, normal10);
        }
    }

    // Items.
    y += 18;
    QList<Column> columns { { u"#"_s, 22, Qt::AlignHCenter }, { u"Descripción"_s, 0, Qt::AlignLeft },
        { u"Cant."_s, 46, Qt::AlignRight }, { u"P. Unit"_s, 64, Qt::AlignRight }, { u"Desc."_s, 40, Qt::AlignHCenter },
        { u"IVA"_s, 36, Qt::AlignHCenter }, { u"Importe"_s, 72, Qt::AlignRight } };
    double fixed = 0;
    for (const auto& c : columns)
        fixed += c.width;
    // The description takes what is left: 595.28 - 80 - 280 = 235.28 points. Index 1 must stay the
    // description, and the heads and cells below must keep the order of this list.
    columns[1].width = (W - 2 * kMargin) - fixed;
    const double pad = 4;
    const QFont body = pdfFont(8);
    const QFont head = pdfFont(8, true);
    const double lineH = fm(body).height();
    const double ascent = fm(body).ascent();

    // Draws one row at y and moves y past it; the tallest cell sets the height. It does not look
    // at the page's end, which is up to the caller.
    const auto drawRow = [&](const QStringList& cells, bool isHead) {
        QList<QStringList> wrapped;
        int lines = 1;
        for (int i = 0; i < columns.size(); ++i) {
            wrapped.append(wrap(cells.value(i), isHead ? head : body, columns.at(i).width - 2 * pad));
            if (wrapped.last().isEmpty())
                wrapped.last().append(QString());
            lines = std::max<int>(lines, wrapped.last().size());
        }
        const double height = lines * lineH + 2 * pad;
        if (isHead) {
            painter.fillRect(QRectF(kMargin, y, W - 2 * kMargin, height), kHeadFill);
        } else {
            painter.setPen(QPen(QColor(220, 224, 228), 0.5));
            painter.drawLine(QPointF(kMargin, y + height), QPointF(W - kMargin, y + height));
        }
        double x = kMargin;
        for (int i = 0; i < columns.size(); ++i) {
            const auto& c = columns.at(i);
            for (int l = 0; l < wrapped.at(i).size(); ++l) {
                const QString& value = wrapped.at(i).at(l);
                const QFont& font = isHead ? head : body;
                const double w = fm(font).horizontalAdvance(value);
                double tx = x + pad;
                if (c.align & Qt::AlignRight)
                    tx = x + c.width - pad - w;
                else if (c.align & Qt::AlignHCenter)
                    tx = x + (c.width - w) / 2;
                page.text(tx, y + pad + ascent + l * lineH, value, font, isHead ? Qt::white : Qt::black);
            }
            x += c.width;
        }
        y += height;
    };
    // Must give the same height as drawRow() does for a body row, or the page check below would be
    // off. A description of two lines makes the row 2 * lineH + 8.
    const auto rowHeight = [&](const QStringList& cells) {
        int lines = 1;
        for (int i = 0; i < columns.size(); ++i)
            lines = std::max<int>(lines, wrap(cells.value(i), body, columns.at(i).width - 2 * pad).size());
        return lines * lineH + 2 * pad;
    };
    const QStringList heads { u"#"_s, u"Descripción"_s, u"Cant."_s, u"P. Unit"_s, u"Desc."_s, u"IVA"_s, u"Importe"_s };
    drawRow(heads, true);
    for (int i = 0; i < quote.items.size(); ++i) {
        const auto& item = quote.items.at(i);
        // vatRate is a fraction and discountPercent already a percentage: a rate of 0.16 is shown
        // as 16%.
        const QStringList cells { QString::number(i + 1), item.description, formatDecimal(item.quantity, 0, 3),
            usd(item.unitPriceUsd), formatDecimal(item.discountPercent, 0, 2) + u"%"_s,
            QString::number(qRound(item.vatRate * 100)) + u"%"_s, usd(item.subtotalUsd) };
        // A row is not split: one that would cross the bottom starts a new page, under a repeated
        // heading.
        if (y + rowHeight(cells) > kBottom) {
            page.newPage();
            y = kMargin;
            drawRow(heads, true);
        }
        drawRow(cells, false);
    }

    // Totals, notes and stamp: each block moves whole to a new page when it does not fit.
    const bool withBs = quote.exchangeRateUsdBs > 0;
    // 92 points with the bolívar lines (18 + 60 + 14), 63 without. The last baseline lands 77 or
    // 48 points below the table, so 15 points are kept in hand. A new row has to be counted here.
    const double totalsHeight = 18 + 15 * (withBs ? 4 : 3) + (withBs ? 14 : 0);
    if (y + totalsHeight > kBottom) {
        page.newPage();
        y = kMargin;
    }
    y += 18;
    const double labelX = W - kMargin - 190;
    const QFont t9 = pdfFont(9);
    const QFont t9b = pdfFont(9, true);
    const auto totalRow = [&](const QString& label, const QString& value, bool strong) {
        y += 15;
        page.text(labelX, y, label, strong ? t9b : t9);
        page.right(right, y, value, strong ? t9b : t9);
    };
    y -= 15; // the first row sits 18 points below the table
    totalRow(u"Base imponible:"_s, usd(quote.subtotalUsd), false);
    totalRow(u"IVA:"_s, usd(quote.taxUsd), false);
    totalRow(u"TOTAL (USD):"_s, usd(quote.totalUsd), true);
    if (withBs) {
        // Converted from the USD total and then rounded to cents: 12.50 at a rate of 36.50 gives
        // 456.25.
        totalRow(u"TOTAL (Bs):"_s, bs(roundCents(quote.totalUsd * quote.exchangeRateUsdBs)), true);
        y += 14;
        page.right(right, y, u"Tasa referencial: Bs %1/USD"_s.arg(formatNumber2(quote.exchangeRateUsdBs)), pdfFont(8));
    }

    if (!quote.notes.trimmed().isEmpty()) {
        const QFont n = pdfFont(9);
        const QStringList lines = wrap(quote.notes.trimmed(), n, W - 80);
        // The heading never stands alone at a page's foot.
        if (y + 8 + 12 + 11 > kBottom) {
            page.newPage();
            y = kMargin;
        }
        y += 8 + fm(t9b).ascent();
        page.text(kMargin, y, u"Observaciones:"_s, t9b);
        y += 12;
        // The notes may split between lines, unlike the totals and the stamp. A continued page
        // starts one ascent below the margin, so that the first line's top touches it.
        for (int i = 0; i < lines.size(); ++i) {
            if (y > kBottom) {
                page.newPage();
                y = kMargin + fm(n).ascent();
            }
            page.text(kMargin, y, lines.at(i), n);
            y += 11;
        }
    }

    if (const auto stamp = imageOf(branch.stampBase64)) {
        const QSizeF size = QSizeF(stamp->size()).scaled(QSizeF(130, 90), Qt::KeepAspectRatio);
        // The 12 is the gap above the stamp; on a new page y starts 12 too high, so that the gap
        // ends exactly at the margin.
        if (y + 12 + size.height() > kBottom) {
            page.newPage();
            y = kMargin - 12;
        }
        painter.drawImage(QRectF(QPointF(right - size.width(), y + 12), size), *stamp);
    }
    // Ends the document before bytes is returned: the closing part of a PDF is written only at
    // this point.
    painter.end();
    return bytes;
}

SavedPdf savePdfToDownloads(DownloadsWriter& writer, const QByteArray& document, const QString& fileName)
{
    try {
        return SavedPdf { writer.writeNewFile(fileName, document), {} };
    } catch (const std::exception& error) {
        qCWarning(lcQuotePdf) << "PDF not written:" << error.what();
        return SavedPdf { std::nullopt, QString::fromUtf8(error.what()) };
    }
}

SavedPdf renderQuotePdf(DownloadsWriter& writer, const Quote& quote, const BranchHeader& branch)
{
    QByteArray bytes;
    try {
        bytes = quotePdfBytes(quote, branch);
    } catch (const std::exception& error) {
        return SavedPdf { std::nullopt, QString::fromUtf8(error.what()) };
    }
    // Qt's PDF and painter classes report failure without exceptions, so an empty result is
    // checked on its own.
    if (bytes.isEmpty())
        return SavedPdf { std::nullopt, u"No se pudo dibujar el PDF."_s };
    return savePdfToDownloads(writer, bytes, quotePdfName(quote));
}

void openPdf(Opener& opener, Notices& notices, const QString& path)
{
    // Each step runs only if the one before threw: open the file, show it in its folder, and last
    // a notice with the path.
    try {
        opener.openPath(path);
        return;
    } catch (const std::exception& error) {
        qCInfo(lcQuotePdf) << "PDF not opened:" << error.what();
    }
    try {
        opener.revealItemInDir(path);
        return;
    } catch (const std::exception& error) {
        qCInfo(lcQuotePdf) << "PDF folder not shown:" << error.what();
    }
    notices.error(u"El PDF quedó en Descargas: "_s + path);
}

} // namespace talmir::documents
