/*
 * Judges whether a text received from outside has the form of a serial port, a print target, a
 * printer command or the agent's executable. The predicates answer true or false and leave the
 * refusal to the caller; rawPrintTargetProblem picks the one that suits the mode and returns the
 * Spanish text itself. Most look at the text alone, but isAgentExecutablePath and, off Windows,
 * isValidPortName also ask the file system.
 */
#include "native/native_args_checks.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

namespace talmir::native {

namespace {

bool matches(const char* pattern, const QString& text, bool caseInsensitive = false)
{
    const QRegularExpression re(QString::fromLatin1(pattern),
        caseInsensitive ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    // The whole text: "$" alone also matches before a final line break.
    const auto match = re.match(text);
    // For "COM3" and a line break the match ends at 4 while the size is 5, so the text is refused.
    // The start is not tested here: each pattern must begin with "^".
    return match.hasMatch() && match.capturedEnd() == text.size();
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        // Format characters are invisible ones such as the zero-width space. The line and
        // paragraph separators have Unicode categories of their own, so they are named one by one.
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

bool isHostName(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Each label has 1 to 63 characters (1 + 61 + 1) and neither begins nor ends with a hyphen. A
    // dotted IPv4 address passes as four labels of digits.
    return matches(
        "^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$", host);
}

bool isPortDevice(const QString& port)
{
    // Only the COM form ignores letter case; device paths are matched exactly.
    return matches("^com[0-9]{1,3}$", port, true) || matches("^/dev/tty[A-Za-z0-9]+$", port)
        || matches("^/dev/pts/[0-9]{1,6}$", port);
}

} // namespace

bool isValidPortName(const QString& port)
{
    if (isPortDevice(port))
        return true;
#ifndef Q_OS_WIN
    // A link is judged by the device it leads to: the device opened is then one the rule admits.
    const QFileInfo link(port);
    // canonicalFilePath follows the whole chain of links and is empty when the target does not
    // exist, which isPortDevice refuses. A link to /dev/ttyUSB0 passes.
    if (link.isAbsolute() && link.isSymLink() && !hasControlCharacter(port))
        return isPortDevice(link.canonicalFilePath());
#endif
    return false;
}

// Narrower than isValidPortName: no pseudo-terminals and no links. The answer is about the trimmed
// text, so " COM3 " passes and the caller has to trim before using it.
bool isAgentRepairPortName(const QString& port)
{
    const QString trimmed = port.trimmed();
    for (const QChar c : trimmed) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return matches("^com[0-9]{1,3}$", trimmed, true) || matches("^/dev/tty[A-Za-z0-9]+$", trimmed);
}

bool isRawPrintMode(const QString& mode)
{
    return mode == QLatin1String("serial") || mode == QLatin1String("network") || mode == QLatin1String("printer");
}

bool isValidNetworkTarget(const QString& target)
{
    QString host = target;
    QString port;
    if (target.startsWith(QLatin1Char('['))) {
        const qsizetype close = target.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        // For "[::1]:9100" `close` is 4: the host is "::1", the rest ":9100" and the port "9100".
        host = target.mid(1, close - 1);
        const QString rest = target.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            port = rest.mid(1);
            // Refused at once, because an empty `port` means further down that none was given and
            // would be accepted.
            if (port.isEmpty())
                return false;
        }
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else {
        // Split at the first colon, so an IPv6 address without brackets fails: "fe80::1" gives the
        // port ":1", which is not digits.
        const qsizetype colon = target.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            host = target.left(colon);
            port = target.mid(colon + 1);
            if (port.isEmpty())
                return false;
        }
        if (!isHostName(host))
            return false;
    }
    if (port.isEmpty())
        return true;
    if (!matches("^[0-9]{1,5}$", port))
        return false;
    // Five digits at most cannot overflow an int; the range then refuses 0 and 99999.
    const int number = port.toInt();
    return number >= 1 && number <= 65535;
}

bool isValidPrinterName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 256 && !hasControlCharacter(name);
}

std::optional<QString> rawPrintTargetProblem(const QString& mode, const QString& target)
{
    if (mode == QLatin1String("serial") && !isValidPortName(target))
        return notASerialPortText(target);
    if (mode == QLatin1String("network") && !isValidNetworkTarget(target))
        return QStringLiteral("«%1» no es una dirección de impresora de red.").arg(target);
    if (mode == QLatin1String("printer") && !isValidPrinterName(target))
        return QStringLiteral("No se encontró la impresora '%1'").arg(target);
    return std::nullopt;
}

bool isValidFiscalCommand(const QString& command)
{
    // Only a leading "-" is refused; one further on is allowed.
    return command.size() <= 512 && !command.startsWith(QLatin1Char('-')) && !hasControlCharacter(command);
}

bool isAgentExecutablePath(const QString& path)
{
    const QFileInfo info(path);
    // isFile also answers true for a link to a file, so links are ruled out separately.
    if (!info.isAbsolute() || info.isSymLink() || !info.isFile())
        return false;
    const QString name = info.fileName().toLower();
#ifdef Q_OS_WIN
    // Windows runs the agent's image, e-sitef.exe; a file named e-sitef is something else.
    return name == QLatin1String("e-sitef.exe");
#else
    return name == QLatin1String("e-sitef.exe") || name == QLatin1String("e-sitef");
#endif
}

QString notASerialPortText(const QString& port)
{
    return QStringLiteral("«%1» no es un puerto serie.").arg(port);
}

QString notAFiscalCommandText(const QString& command)
{
    // Quoted short and on one line: the refused text may be long or carry line breaks.
    QString shown = command.left(40);
    // Replaced one for one, so the length stays the same.
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    }
    // The full length is tested: 40 characters are shown whole, 41 as the first 40 and an
    // ellipsis.
    if (command.size() > 40)
        shown += QStringLiteral("…");
    return QStringLiteral("«%1» no es un comando de la impresora fiscal.").arg(shown);
}

} // namespace talmir::native
