/*
 * Turns a store credit into two printable forms: a ticket for the receipt printer and an A4 PDF.
 * Both take the customer, date, amount and optional exchange rate from the same
 * StoreCreditVoucher, and show the bolívar value only when the rate is above zero. The ticket also
 * prints a voucher code, while the PDF adds the branch's details, logo and stamp.
 * saveStoreCreditVoucherPdf draws the PDF in memory first and writes to the downloads only once
 * there are bytes to save.
 */
#include "documents/store_credit_voucher.h"

#include "core/formatters.h"
#include "documents/quote_pdf.h"
#include "platform/clock.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::documents {

namespace {

// The width of an A4 page in points. It agrees with the drawing only because the writer below is
// set to A4 at 72 units per inch.
constexpr double kPageW = 595.28;
constexpr double kMargin = 40;

QFont pdfFont(double points, bool bold = false, bool italic = false)
{
    QFont font(pdfFamily());
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// Without a comma indexOf gives -1 and mid starts at 0, so bare base64 works as well as a data
// URL. Anything not marked as JPEG is read as PNG. Empty or undecodable input gives nullopt, and
// the page is drawn without that picture.
std::optional<QImage> imageOf(const QString& dataUrl)
{
    if (dataUrl.trimmed().isEmpty())
        return std::nullopt;
    const QByteArray data = QByteArray::fromBase64(dataUrl.mid(dataUrl.indexOf(u',') + 1).toLatin1());
    QImage image;
    const char* format
        = dataUrl.startsWith(u"data:image/jpeg"_s) || dataUrl.startsWith(u"data:image/jpg"_s) ? "JPG" : "PNG";
    if (!image.loadFromData(data, format) || image.isNull())
        return std::nullopt;
    return image;
}

// Fills each line with as many words as fit: if "a b" fits and "a b c" does not, "c" starts the
// next line. A single word wider than the limit is not split and runs over. Repeated spaces
// collapse, and blank text gives no lines.
QStringList wrap(const QString& text, const QFontMetricsF& metrics, double width)
{
    QStringList lines;
    QString current;
    for (const auto& word : text.split(u' ', Qt::SkipEmptyParts)) {
        const QString tried = current.isEmpty() ? word : current + u' ' + word;
        if (!current.isEmpty() && metrics.horizontalAdvance(tried) > width) {
            lines << current;
            current = word;
        } else {
            current = tried;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

// Dates are shown in Caracas time, whatever time zone the till is set to.
QString issuedText(const QDateTime& moment)
{
    return formatFechaHoraCorta(moment, Clock::caracas());
}

} // namespace

fiscal::TicketDocument storeCreditVoucherTicket(const StoreCreditVoucher& voucher)
{
    QString code;
    // Only the first voucher with a non-empty code is printed; entries without one are passed
    // over.
    for (const auto& entry : voucher.vouchers) {
        if (!entry.code.isEmpty()) {
            code = entry.code;
            break;
        }
    }
    fiscal::TicketDocument ticket;
    ticket.title = u"CREDITO A FAVOR"_s;
    ticket.subtitle = u"Saldo disponible para su proxima compra."_s;
    ticket.rows << fiscal::TicketRow { u"Cliente"_s,
        voucher.customerName.isEmpty() ? u"Cliente"_s : voucher.customerName };
    if (!voucher.customerDocument.isEmpty())
        ticket.rows << fiscal::TicketRow { u"Documento"_s, voucher.customerDocument };
    ticket.rows << fiscal::TicketRow { u"Emitido"_s, issuedText(voucher.issuedAt) };
    // The reference stands in for the code, so it is printed only when there is no code to
    // present.
    if (code.isEmpty() && !voucher.referenceCode.isEmpty())
        ticket.rows << fiscal::TicketRow { u"Referencia"_s, voucher.referenceCode };
    // A rate of zero or below counts as unknown and hides both the rate row and the bolívar
    // amount. With a rate of 40, a credit of 10 USD shows 400 in bolívares.
    const bool rated = voucher.exchangeRateUsdBs > 0;
    if (rated)
        ticket.rows << fiscal::TicketRow { u"Tasa"_s, formatRate(voucher.exchangeRateUsdBs) };
    ticket.highlight = fiscal::TicketHighlight { u"Saldo a favor"_s, formatUsd(voucher.amountUsd),
        rated ? formatBs(voucher.amountUsd * voucher.exchangeRateUsdBs) : QString() };
    if (!code.isEmpty())
        ticket.code = fiscal::TicketCode { u"Codigo del vale"_s, code };
    ticket.notes << u"Este comprobante no es una factura."_s;
    // The instruction must match what was printed above: without a code, the customer claims the
    // balance with an identity document.
    ticket.notes << (code.isEmpty() ? u"El saldo queda asociado a su documento: reclamelo con su cedula."_s
                                    : u"Presente este codigo para usar su saldo."_s);
    return ticket;
}

// Keeps only characters that are plain in a file name: "V-12.345.678" gives
// "CreditoAFavor-V-12345678.pdf". If nothing is left, the name uses "cliente".
QString storeCreditVoucherPdfName(const StoreCreditVoucher& voucher)
{
    static const QRegularExpression other(u"[^A-Za-z0-9_-]"_s);
    QString document = voucher.customerDocument;
    document.remove(other);
    return u"CreditoAFavor-%1.pdf"_s.arg(document.isEmpty() ? u"cliente"_s : document);
}

// Draws everything on a single page from top to bottom. y is the baseline of the next text and
// moves down with each block, so an optional line that is missing leaves no gap.
QByteArray storeCreditVoucherPdfBytes(const StoreCreditVoucher& voucher, const BranchHeader& branch)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(storeCreditVoucherPdfName(voucher));
    writer.setCreator(u"TALMIR POS"_s);
    writer.setResolution(72); // one unit is one point
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::Antialiasing);
    const double right = kPageW - kMargin;
    const double width = right - kMargin;
    const auto text = [&](double x, double y, const QString& value, const QFont& font, QColor color = Qt::black) {
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QPointF(x, y), value);
    };
    const auto rightText = [&](double y, const QString& value, const QFont& font) {
        // Measured against the writer, not the screen, so the width is in page units. Text 100
        // units wide starts at 555.28 - 100 = 455.28 and ends at the right margin.
        text(right - QFontMetricsF(font, &writer).horizontalAdvance(value), y, value, font);
    };

    const double top = kMargin;
    if (const auto logo = imageOf(branch.logoBase64)) {
        // Fits the logo into 140 by 64 without distorting it: a square image becomes 64 by 64, and
        // one of 280 by 64 becomes 140 by 32.
        const QSizeF size = QSizeF(logo->size()).scaled(QSizeF(140, 64), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF(kMargin, top), size), *logo);
    }
    rightText(top + 16, u"COMPROBANTE DE"_s, pdfFont(16, true));
    rightText(top + 34, u"CRÉDITO A FAVOR"_s, pdfFont(16, true));
    rightText(top + 52, u"Fecha: "_s + issuedText(voucher.issuedAt), pdfFont(10));
    if (!voucher.referenceCode.isEmpty())
        rightText(top + 66, u"Ref.: "_s + voucher.referenceCode, pdfFont(10));
    // The logo ends at top + 64 at the lowest and the reference line sits at top + 66, so the
    // branch block starts below both.
    double y = top + 92;

    text(kMargin, y, branch.name, pdfFont(11, true));
    if (!branch.rif.isEmpty()) {
        y += 14;
        text(kMargin, y, u"RIF: "_s + branch.rif, pdfFont(9));
    }
    if (!branch.address.isEmpty()) {
        const QFont font = pdfFont(9);
        for (const auto& line : wrap(branch.address, QFontMetricsF(font, &writer), width)) {
            y += 12;
            text(kMargin, y, line, font);
        }
    }
    QStringList contact;
    for (const auto& part : { branch.phone, branch.email }) {
        if (!part.isEmpty())
            contact << part;
    }
    if (!contact.isEmpty()) {
        y += 12;
        text(kMargin, y, contact.join(u"  ·  "_s), pdfFont(9));
    }
    y += 26;

    text(kMargin, y, u"Cliente:"_s, pdfFont(10, true));
    y += 14;
    text(kMargin, y, voucher.customerName.isEmpty() ? u"Cliente"_s : voucher.customerName, pdfFont(10));
    if (!voucher.customerDocument.isEmpty()) {
        y += 12;
        text(kMargin, y, u"C.I./RIF: "_s + voucher.customerDocument, pdfFont(10));
    }
    y += 30;

    const bool withRate = voucher.exchangeRateUsdBs > 0;
    // The bolívar line has its baseline at y + 64, which would fall outside the shorter box of 56.
    const double boxHeight = withRate ? 74 : 56;
    const QColor ink(4, 120, 87);
    QPainterPath box;
    box.addRoundedRect(QRectF(kMargin, y, width, boxHeight), 6, 6);
    painter.setPen(QPen(QColor(16, 185, 129), 1));
    // Filled before it is outlined, so that the fill does not cover the inner half of the border.
    painter.fillPath(box, QColor(236, 253, 245));
    painter.drawPath(box);
    text(kMargin + 14, y + 20, u"MONTO DEL CRÉDITO A FAVOR"_s, pdfFont(9, true), ink);
    text(kMargin + 14, y + 44, u"$ "_s + formatNumber2(voucher.amountUsd), pdfFont(22, true), ink);
    if (withRate) {
        text(kMargin + 14, y + 64,
            u"Bs %1  (tasa Bs %2/USD)"_s.arg(
                formatNumber2(voucher.amountUsd * voucher.exchangeRateUsdBs), formatNumber2(voucher.exchangeRateUsdBs)),
            pdfFont(11), ink);
    }
    y += boxHeight + 26;

    const QFont italic = pdfFont(10, false, true);
    const QStringList lines
        = wrap(u"Crédito a favor — canjeable en futuras compras."_s, QFontMetricsF(italic, &writer), width);
    for (const auto& line : lines) {
        text(kMargin, y, line, italic);
        y += 13;
    }
    y += 6;
    const QColor grey(120, 120, 120);
    text(kMargin, y, u"Este comprobante deja constancia del crédito acreditado al cliente. El saldo queda"_s,
        pdfFont(8), grey);
    text(kMargin, y + 11, u"registrado a su nombre y se aplica automáticamente en su próxima compra."_s, pdfFont(8),
        grey);
    y += 40;

    if (const auto stamp = imageOf(branch.stampBase64)) {
        const QSizeF size = QSizeF(stamp->size()).scaled(QSizeF(130, 90), Qt::KeepAspectRatio);
        // Set against the right margin by its scaled width, since a narrow stamp takes less than
        // the 130 allowed.
        painter.drawImage(QRectF(QPointF(right - size.width(), y), size), *stamp);
    }
    // Ending the painter finishes the document in the buffer, so it must come before bytes is
    // returned.
    painter.end();
    return bytes;
}

// An exception while drawing becomes a SavedPdf without a file but with the error's text. The
// saving step lies outside the try, so its own exceptions would reach the caller.
SavedPdf saveStoreCreditVoucherPdf(
    DownloadsWriter& writer, const StoreCreditVoucher& voucher, const BranchHeader& branch)
{
    QByteArray bytes;
    try {
        bytes = storeCreditVoucherPdfBytes(voucher, branch);
    } catch (const std::exception& error) {
        return SavedPdf { std::nullopt, QString::fromUtf8(error.what()) };
    }
    // No bytes means that nothing was drawn, and this stops an empty file from being saved.
    if (bytes.isEmpty())
        return SavedPdf { std::nullopt, u"No se pudo dibujar el PDF."_s };
    return savePdfToDownloads(writer, bytes, storeCreditVoucherPdfName(voucher));
}

} // namespace talmir::documents
