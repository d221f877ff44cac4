#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Receipt papers as ESC/POS bytes for a 44-column receipt printer. Pure functions: texts in, bytes out;
// the bytes travel unchanged through `raw_print`.
namespace talmir::fiscal {

inline constexpr int TICKET_WIDTH = 44;

namespace escpos {
inline const QByteArray ESC_INIT = QByteArrayLiteral("\x1b\x40");
inline const QByteArray ESC_ALIGN_CENTER = QByteArrayLiteral("\x1b\x61\x01");
inline const QByteArray ESC_ALIGN_LEFT = QByteArrayLiteral("\x1b\x61\x00");
inline const QByteArray ESC_BOLD_ON = QByteArrayLiteral("\x1b\x45\x01");
inline const QByteArray ESC_BOLD_OFF = QByteArrayLiteral("\x1b\x45\x00");
inline const QByteArray LINE_FEED = QByteArrayLiteral("\x0a");
inline const QByteArray GS_CUT = QByteArrayLiteral("\x1d\x56\x42\x00");
} // namespace escpos

// ESC d n: print and feed n lines (n is kept within 0..255).
QByteArray escFeedLines(int lines);

// The shop's header and footer of every paper. `phone` is only shown in the settings preview.
struct BusinessHeader
{
    QString name;
    QString rif;
    QString address;
    QString cityState;
    QString phone;
    QString footer;
};

struct TicketRow
{
    QString label;
    QString value;
};

struct TicketHighlight
{
    QString label;
    QString value;
    QString sub;
};

struct TicketCode
{
    QString label;
    QString value;
};

// A structured paper: labels, vouchers, closings.
struct TicketDocument
{
    QString title;
    QString subtitle;
    QList<TicketRow> rows;
    std::optional<TicketHighlight> highlight;
    std::optional<TicketCode> code;
    QStringList notes;
};

struct PlainTextOptions
{
    QString title;
    std::optional<int> feed; // lines fed before the cut; 3 when absent
};

// Text as the printer can show it: "N°"/"Nº" become "Nro.", other degree and ordinal signs "o", accents are
// dropped (á→a, ñ→n), typographic signs become plain ASCII («»→", —→-, ·→-, €→EUR, …→...), inverted
// question and exclamation marks go, control characters become blanks and anything else left outside ASCII
// becomes "?". The result is plain ASCII, so what reaches the printer never depends on its code page and a
// text can never carry a printer command.
QString cleanTicketText(const QString& text);

// The cleaned text as bytes.
QByteArray encodeTicketText(const QString& text);

// The cleaned text and a line feed.
QByteArray ticketLine(const QString& text = {});

// A line of 44 hyphens.
QByteArray ticketSeparator();

// Label at the left, value at the right, at least one blank between them (a long pair runs past the width).
QByteArray ticketRow(const QString& label, const QString& value);

// Greedy word wrap at 44 columns; a word longer than a line stands alone, uncut. A blank text gives no line.
QStringList wrapTicketText(const QString& text);

// A ready text (card voucher and the like): each of its lines cut to 44 columns, an optional bold title.
QByteArray layoutPlainText(const QString& text, const PlainTextOptions& options = {});

// A structured paper under the shop's header.
QByteArray layoutTicketDocument(const TicketDocument& document, const BusinessHeader& header);

// The sample paper of the receipt-printer settings.
QByteArray buildTestReceipt(const BusinessHeader& header);

} // namespace talmir::fiscal
