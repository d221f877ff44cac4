#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The fiscal printer's framed protocol without any I/O: frames, their check, and the payloads of the
// status record and of the X and Z reports. The companion program speaks the same protocol with these.
namespace talmir::native::hka {

inline constexpr char STX = 0x02;
inline constexpr char ETX = 0x03;
inline constexpr char EOT = 0x04;
inline constexpr char ENQ = 0x05;
inline constexpr char ACK = 0x06;
inline constexpr char ETB = 0x17;

// XOR of the payload, then XOR 0x03 (also for blocks that end with ETB).
char frameLrc(QByteArrayView payload);

// STX, payload, ETX, check byte: what the host writes.
QByteArray buildFrame(QByteArrayView payload);

// The payload of a received frame (STX, payload, ETX or ETB, check byte); throws HkaError with the
// check's text when the frame is short, lacks STX, its end byte or its check byte, or the check fails.
QByteArray checkFrame(QByteArrayView frame);

// Payload lines: UTF-8 (invalid sequences become U+FFFD), cut at every LF, each trimmed.
QStringList payloadLines(QByteArrayView payload);

// The digits of a line read as an unsigned 64-bit number; 0 when there are none, they overflow, or the
// line does not exist.
quint64 lineNumber(const QStringList& lines, qsizetype index);
quint64 digitsValue(const QString& text);

// The trimmed line, or "" when it does not exist.
QString lineText(const QStringList& lines, qsizetype index);

// Hundredths written as "units.cents": 1234567 gives "12345.67", a missing line "0.00".
QString amountText(quint64 hundredths);
QString parseAmountField(const QStringList& lines, qsizetype index);

// The status record read with "S1".
struct S1Status
{
    QString rif;
    QString serial;
    QString timeText;
    QString dateText;
    quint64 lastInvoice = 0;
    quint64 invoicesToday = 0;
    quint64 lastDebitNote = 0;
    quint64 lastCreditNote = 0;
    quint64 lastNonFiscal = 0;
    quint64 zCounter = 0;
};

S1Status parseStatusPayload(QByteArrayView payload);

// Keys of the 21 report amounts of lines 9 to 29, in payload order.
inline constexpr std::array<const char*, 21> kReportAmountKeys = {
    "free_sales",
    "general_rate1_sale",
    "general_rate1_tax",
    "reduced_rate2_sale",
    "reduced_rate2_tax",
    "additional_rate3_sale",
    "additional_rate3_tax",
    "free_debit",
    "general_rate1_debit",
    "general_rate1_tax_debit",
    "reduced_rate2_debit",
    "reduced_rate2_tax_debit",
    "additional_rate3_debit",
    "additional_rate3_tax_debit",
    "free_devolution",
    "general_rate_devolution",
    "general_rate_tax_devolution",
    "reduced_rate_devolution",
    "reduced_rate_tax_devolution",
    "additional_rate_devolution",
    "additional_rate_tax_devolution",
};
inline constexpr qsizetype kFirstAmountLine = 9;

// Keys of the IGTF amounts of lines 33 to 38.
inline constexpr std::array<const char*, 6> kIgtfKeys = {
    "igtf_base",
    "igtf_value",
    "igtf_base_debit",
    "igtf_value_debit",
    "igtf_base_devolution",
    "igtf_value_devolution",
};
inline constexpr qsizetype kFirstIgtfLine = 33;

// The figures of an X or Z report payload.
struct XzReport
{
    quint64 zCounter = 0;
    QString zReportDate;
    quint64 lastInvoice = 0;
    quint64 lastDebitNote = 0;
    quint64 lastCreditNote = 0;
    quint64 lastNonFiscal = 0;
    std::array<QString, kReportAmountKeys.size()> amounts;
    std::array<QString, kIgtfKeys.size()> igtf;
};

XzReport parseReportPayload(QByteArrayView payload);

// "dd/mm/20yy hh:mm:ss" from the status record's date and time digits; "" without six date digits, and
// the date alone without six time digits.
QString formatPrinterDatetime(const QString& dateText, const QString& timeText);

// Which report a `kind` argument asks for: exactly "Z" or "z" reads the Z report, anything else the X.
struct ReportKind
{
    QByteArray command; // "U0X" or "U0Z"
    QString letter; // "X" or "Z"
};
ReportKind reportKindFor(const std::optional<QString>& kind);

// Each byte as two upper-case hexadecimal digits, separated by one blank.
QString hexBytes(QByteArrayView bytes);

} // namespace talmir::native::hka
