/*
 * Turns texts into ESC/POS bytes for the receipt printer, in two layers. Every text goes through
 * cleanTicketText, and widths are measured on its result because cleaning can lengthen a text. The
 * line helpers build on that, and the two layout functions join their lines with printer commands,
 * from the reset to the cut. Alignment and bold are printer state, so each block that changes them
 * puts them back before the next one.
 */
#include "fiscal/receipt_layout.h"

#include <algorithm>

namespace talmir::fiscal {

using namespace escpos;

namespace {

// The plain stand-in of a character the printer cannot be trusted to show after ESC @.
QString plainFor(char32_t c)
{
    switch (c) {
    case U'\u00AB': // « »
    case U'\u00BB':
    case U'\u201C': // “ ” „
    case U'\u201D':
    case U'\u201E':
    case U'\u2033':
        return QStringLiteral("\"");
    case U'\u2018': // ‘ ’ ‚
    case U'\u2019':
    case U'\u201A':
    case U'\u2032':
    case U'\u00B4':
        return QStringLiteral("'");
    case U'\u2010': // hyphens and dashes
    case U'\u2011':
    case U'\u2012':
    case U'\u2013':
    case U'\u2014':
    case U'\u2015':
    case U'\u2212':
    case U'\u00B7': // · is a separator in the till's texts
        return QStringLiteral("-");
    case U'\u2022':
        return QStringLiteral("*");
    case U'\u2026':
        return QStringLiteral("...");
    case U'\u20AC':
        return QStringLiteral("EUR");
    case U'\u00D7':
        return QStringLiteral("x");
    case U'\u00AA':
        return QStringLiteral("a");
    case U'\u00BF': // ¿ ¡ open a sentence; the closing sign is enough
    case U'\u00A1':
        return QString();
    case U'\u00A0': // spaces of other widths
    case U'\u2007':
    case U'\u2009':
    case U'\u200A':
    case U'\u202F':
        return QStringLiteral(" ");
    default:
        break;
    }
    // A line break also becomes a blank here, so a text of several lines has to be split before it
    // is cleaned.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        return QStringLiteral(" "); // ESC, GS and the like would be printer commands
    if (QChar::isSpace(c))
        return QStringLiteral(" "); // any other blank still separates words when a text is wrapped
    return QStringLiteral("?");
}

} // namespace

// The count travels as a single byte, so 300 is sent as 255 instead of wrapping round to 44.
QByteArray escFeedLines(int lines)
{
    QByteArray bytes("\x1b\x64", 2);
    bytes += char(std::clamp(lines, 0, 255));
    return bytes;
}

QString cleanTicketText(const QString& text)
{
    QString t = text;
    // The pairs go first: once the lone sign has become "o", "N° 5" would read "No 5" instead of
    // "Nro. 5".
    t.replace(QStringLiteral("N\u00B0"), QStringLiteral("Nro."));
    t.replace(QStringLiteral("N\u00BA"), QStringLiteral("Nro."));
    t.replace(QChar(0x00B0), QLatin1Char('o'));
    t.replace(QChar(0x00BA), QLatin1Char('o'));
    t = t.normalized(QString::NormalizationForm_D);

    QString out;
    out.reserve(t.size());
    // Walking code points rather than UTF-16 units makes an emoji one "?" instead of two.
    for (const char32_t c : t.toUcs4()) {
        if (c >= 0x0300 && c <= 0x036F)
            continue; // combining marks: the accent goes, the letter stays
        if (c >= 0x20 && c < 0x7F)
            out += QChar(char16_t(c));
        else
            out += plainFor(c);
    }
    return out;
}

QByteArray encodeTicketText(const QString& text)
{
    return cleanTicketText(text).toUtf8();
}

QByteArray ticketLine(const QString& text)
{
    return encodeTicketText(text) + LINE_FEED;
}

QByteArray ticketSeparator()
{
    return ticketLine(QString(TICKET_WIDTH, QLatin1Char('-')));
}

// Both sides are cleaned before they are measured, since "€" takes three columns as "EUR". "Total"
// and "Bs 432,00" get 44 - 5 - 9 = 30 blanks between them. A pair too long for the line still gets
// one blank and is not cut.
QByteArray ticketRow(const QString& label, const QString& value)
{
    const QString left = cleanTicketText(label);
    const QString right = cleanTicketText(value);
    const qsizetype blanks = std::max<qsizetype>(1, TICKET_WIDTH - left.size() - right.size());
    return (left + QString(blanks, QLatin1Char(' ')) + right).toUtf8() + LINE_FEED;
}

QStringList wrapTicketText(const QString& text)
{
    // Cleaning has already turned tabs and line breaks into blanks, so one separator is enough;
    // runs of blanks collapse.
    const QStringList words = cleanTicketText(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    QString current;
    for (const QString& word : words) {
        if (current.isEmpty()) {
            // The 1 counts the joining blank: after 40 characters a word of 3 still fits (44),
            // while a word of 4 starts a new line.
            current = word;
        } else if (current.size() + 1 + word.size() <= TICKET_WIDTH) {
            current += QLatin1Char(' ') + word;
        } else {
            lines << current;
            current = word;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

namespace {

// ticketLine cleans each line a second time, which changes nothing because the wrapped text is
// already plain ASCII.
QByteArray wrappedLines(const QString& text)
{
    QByteArray bytes;
    for (const QString& line : wrapTicketText(text))
        bytes += ticketLine(line);
    return bytes;
}

// The text is neither wrapped nor cut, so a title wider than the paper is sent whole.
QByteArray boldLine(const QString& text)
{
    return ESC_BOLD_ON + ticketLine(text) + ESC_BOLD_OFF;
}

} // namespace

QByteArray layoutPlainText(const QString& text, const PlainTextOptions& options)
{
    // The reset clears modes an earlier job may have left on, such as bold or centring.
    QByteArray bytes = ESC_INIT;
    if (!options.title.isEmpty())
        bytes += ESC_ALIGN_CENTER + boldLine(options.title) + ESC_ALIGN_LEFT + ticketSeparator();
    QString body = text;
    // "\r\n" is replaced before the lone "\r"; the other way round each Windows line end would
    // give two breaks and an extra empty line.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Cut once the text is ASCII: "…" and "€" grow on the way and would push a line past the width.
    for (const QString& piece : body.split(QLatin1Char('\n')))
        bytes += ticketLine(cleanTicketText(piece).left(TICKET_WIDTH));
    // A feed of 0 is respected; only an absent one becomes 3.
    bytes += escFeedLines(options.feed.value_or(3));
    bytes += GS_CUT;
    return bytes;
}

// Empty header fields and absent parts leave no line behind, while the title is always printed.
// Address, subtitle and notes are wrapped; the other texts go out as single lines whatever their
// length.
QByteArray layoutTicketDocument(const TicketDocument& document, const BusinessHeader& header)
{
    QByteArray bytes = ESC_INIT + ESC_ALIGN_CENTER;
    if (!header.rif.isEmpty())
        bytes += ticketLine(header.rif);
    if (!header.name.isEmpty())
        bytes += boldLine(header.name);
    if (!header.address.isEmpty())
        bytes += wrappedLines(header.address);
    if (!header.cityState.isEmpty())
        bytes += ticketLine(header.cityState);

    bytes += LINE_FEED;
    bytes += boldLine(document.title);
    if (!document.subtitle.isEmpty())
        bytes += wrappedLines(document.subtitle);
    // Rows are padded to the full width, so they need left alignment, which ends the centring
    // begun with the header.
    bytes += ESC_ALIGN_LEFT + ticketSeparator();

    for (const TicketRow& row : document.rows)
        bytes += ticketRow(row.label, row.value);

    if (const auto& highlight = document.highlight) {
        bytes += ticketSeparator() + ESC_ALIGN_CENTER + ticketLine(highlight->label) + boldLine(highlight->value);
        if (!highlight->sub.isEmpty())
            bytes += ticketLine(highlight->sub);
        // The notes or the feed that may come next do not set an alignment themselves, so it is
        // restored here.
        bytes += ESC_ALIGN_LEFT;
    }
    if (const auto& code = document.code)
        bytes
            += ticketSeparator() + ESC_ALIGN_CENTER + ticketLine(code->label) + boldLine(code->value) + ESC_ALIGN_LEFT;

    if (!document.notes.isEmpty()) {
        bytes += ticketSeparator();
        // A blank note wraps to no lines and so adds nothing under the separator.
        for (const QString& note : document.notes)
            bytes += wrappedLines(note);
    }
    if (!header.footer.isEmpty())
        bytes += LINE_FEED + ESC_ALIGN_CENTER + ticketLine(header.footer) + ESC_ALIGN_LEFT;

    bytes += escFeedLines(3);
    bytes += GS_CUT;
    return bytes;
}

// The sample goes through the same layout as real papers, so the header and footer appear as they
// will on those. The amounts are fixed texts that add up: 200 + 232 = 432.
QByteArray buildTestReceipt(const BusinessHeader& header)
{
    TicketDocument document;
    document.title = QStringLiteral("IMPRESION DE PRUEBA");
    document.subtitle = QStringLiteral("Para revisar la impresora y el encabezado");
    document.rows = {
        { QStringLiteral("Producto de prueba"), QStringLiteral("Bs 200,00") },
        { QStringLiteral("Otro producto"), QStringLiteral("Bs 232,00") },
    };
    document.highlight = TicketHighlight { QStringLiteral("Total"), QStringLiteral("Bs 432,00"), {} };
    document.notes = { QStringLiteral("PRUEBA: SIN VALIDEZ") };
    return layoutTicketDocument(document, header);
}

} // namespace talmir::fiscal
