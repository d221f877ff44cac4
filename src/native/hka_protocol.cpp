/*
 * Wraps payloads in frames with a check byte, unwraps received ones, and reads the fields of
 * status and report payloads by line position. A status answer passes through checkFrame before
 * parsing, while a report payload arrives already joined from its blocks. Framing faults throw
 * HkaError, but a missing or unreadable field becomes zero or an empty string, so a short payload
 * parses without complaint and its completeness must be judged beforehand. Nothing is remembered
 * between calls.
 */
#include "native/hka_protocol.h"

#include "native/hka_error.h"

namespace talmir::native::hka {

char frameLrc(QByteArrayView payload)
{
    char lrc = 0;
    for (const char byte : payload)
        lrc ^= byte;
    // STX is not part of the sum. For "S1", 0x53 XOR 0x31 is 0x62, and XOR 0x03 gives 0x61.
    return static_cast<char>(lrc ^ ETX);
}

QByteArray buildFrame(QByteArrayView payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 3);
    frame += STX;
    frame += payload;
    frame += ETX;
    frame += frameLrc(payload);
    return frame;
}

QByteArray checkFrame(QByteArrayView frame)
{
    // Three bytes are the least that can pass: STX, an end byte and the check byte around an empty
    // payload. This also makes reading frame[0] valid.
    if (frame.size() <= 2)
        throw HkaError(QStringLiteral("trama demasiado corta"));
    if (frame[0] != STX)
        throw HkaError(QStringLiteral("falta STX"));
    // The search runs from the front because the check byte can equal an end byte: for an empty
    // payload it is 0x03, the same as ETX.
    qsizetype end = 1;
    while (end < frame.size() && frame[end] != ETX && frame[end] != ETB)
        ++end;
    if (end == frame.size())
        throw HkaError(QStringLiteral("falta ETX/ETB"));
    // readFrame hands over a frame without its check byte when that byte did not come in time; it
    // is rejected here.
    if (end + 1 >= frame.size())
        throw HkaError(QStringLiteral("falta LRC"));
    const QByteArrayView payload = frame.sliced(1, end - 1);
    // Unsigned, so that a check byte of 0x80 or more is not sign-extended in the message where
    // char is signed.
    const auto computed = static_cast<quint8>(frameLrc(payload));
    const auto received = static_cast<quint8>(frame[end + 1]);
    if (computed != received) {
        throw HkaError(QStringLiteral("LRC inválido: calculado 0x%1, recibido 0x%2")
                           .arg(computed, 2, 16, QLatin1Char('0'))
                           .arg(received, 2, 16, QLatin1Char('0')));
    }
    return payload.toByteArray();
}

QStringList payloadLines(QByteArrayView payload)
{
    // Empty lines are kept, since the fields are found by index: dropping one would shift all that
    // follow.
    QStringList lines = QString::fromUtf8(payload).split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

quint64 digitsValue(const QString& text)
{
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    quint64 value = 0;
    bool any = false;
    for (const QChar c : text) {
        // Signs and separators are skipped, not interpreted: "12,50" reads as 1250, which
        // amountText writes as "12.50".
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            continue;
        const quint64 digit = c.unicode() - '0';
        // Tested before multiplying, because unsigned overflow would wrap silently. After
        // 1844674407370955161 a further 5 still fits, as the largest value, while a 6 returns 0.
        if (value > (max - digit) / 10)
            return 0;
        value = value * 10 + digit;
        any = true;
    }
    return any ? value : 0;
}

quint64 lineNumber(const QStringList& lines, qsizetype index)
{
    return index < lines.size() ? digitsValue(lines[index]) : 0;
}

QString lineText(const QStringList& lines, qsizetype index)
{
    return index < lines.size() ? lines[index] : QString();
}

QString amountText(quint64 hundredths)
{
    // The remainder is padded to two digits: 1205 gives "12.05" and 7 gives "0.07".
    return QStringLiteral("%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

QString parseAmountField(const QStringList& lines, qsizetype index)
{
    return amountText(lineNumber(lines, index));
}

S1Status parseStatusPayload(QByteArrayView payload)
{
    const QStringList lines = payloadLines(payload);
    S1Status status;
    status.rif = lineText(lines, 12);
    status.serial = lineText(lines, 13);
    status.timeText = lineText(lines, 14);
    status.dateText = lineText(lines, 15);
    status.lastInvoice = lineNumber(lines, 2);
    status.invoicesToday = lineNumber(lines, 3);
    status.lastDebitNote = lineNumber(lines, 4);
    status.lastCreditNote = lineNumber(lines, 6);
    status.lastNonFiscal = lineNumber(lines, 8);
    status.zCounter = lineNumber(lines, 10);
    return status;
}

XzReport parseReportPayload(QByteArrayView payload)
{
    const QStringList lines = payloadLines(payload);
    XzReport report;
    report.zCounter = lineNumber(lines, 0);
    report.zReportDate = lineText(lines, 1);
    report.lastInvoice = lineNumber(lines, 3);
    report.lastDebitNote = lineNumber(lines, 6);
    report.lastCreditNote = lineNumber(lines, 7);
    report.lastNonFiscal = lineNumber(lines, 8);
    for (std::size_t i = 0; i < report.amounts.size(); ++i)
        report.amounts[i] = parseAmountField(lines, kFirstAmountLine + qsizetype(i));
    for (std::size_t i = 0; i < report.igtf.size(); ++i)
        report.igtf[i] = parseAmountField(lines, kFirstIgtfLine + qsizetype(i));
    return report;
}

namespace {

QString digitsOf(const QString& text)
{
    // Kept as text because leading zeros matter to the fixed cuts: "01:05:09" becomes "010509".
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}

} // namespace

QString formatPrinterDatetime(const QString& dateText, const QString& timeText)
{
    const QString date = digitsOf(dateText);
    if (date.size() < 6)
        return {};
    QString out = date.mid(0, 2) + QLatin1Char('/') + date.mid(2, 2) + QStringLiteral("/20") + date.mid(4, 2);
    const QString time = digitsOf(timeText);
    if (time.size() >= 6)
        out += QLatin1Char(' ') + time.mid(0, 2) + QLatin1Char(':') + time.mid(2, 2) + QLatin1Char(':')
            + time.mid(4, 2);
    return out;
}

ReportKind reportKindFor(const std::optional<QString>& kind)
{
    // An absent kind, an empty one or a longer word such as "Zeta" falls through to X.
    if (kind && (*kind == QLatin1String("Z") || *kind == QLatin1String("z")))
        return { QByteArrayLiteral("U0Z"), QStringLiteral("Z") };
    return { QByteArrayLiteral("U0X"), QStringLiteral("X") };
}

QString hexBytes(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

} // namespace talmir::native::hka
