/*
 * Reads and rewrites the port entry of INI text held in memory, and checks port and file names for
 * the repair code. The reader and the writer both walk the output of splitLines, keeping a flag
 * that changes at header lines, and match on decoded, trimmed text. The writer copies the raw
 * bytes instead, so decoding cannot alter them.
 */
#include "native/sitef_ini.h"

#include "native/native_args_checks.h"

#include <QList>
#include <QStringDecoder>

namespace talmir::native {

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Folds only A to Z: 'P' (80) becomes 'p' (112), while U+017F, which Unicode case folding turns
// into s, stays different.
bool equalsIgnoringAsciiCase(const QString& text, QLatin1String ascii)
{
    if (text.size() != ascii.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const char16_t lowered = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        char expected = ascii.at(i).toLatin1();
        if (expected >= 'A' && expected <= 'Z')
            expected = char(expected + 32);
        if (lowered != char16_t(expected))
            return false;
    }
    return true;
}

// One line of the file: its bytes without the line end, and the line end itself ("\r\n", "\n" or "").
struct Line
{
    QByteArray body;
    QByteArray end;

    QString trimmed() const
    {
        // A byte-order mark is kept as U+FEFF, which is not white space: "\uFEFF[Pinpad]" is no header.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return QString(decode(body)).trimmed();
    }
};

QList<Line> splitLines(const QByteArray& content)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype lf = content.indexOf('\n', start);
        if (lf < 0) {
            lines.append({ content.mid(start), {} });
            break;
        }
        // The first test keeps the look-back inside this line. For "a\r\nb", LF at 2 gives "a"
        // with CRLF; the next pass starts at 3, finds no LF and stores "b" with an empty end.
        const bool crlf = lf > start && content.at(lf - 1) == '\r';
        const qsizetype bodyEnd = crlf ? lf - 1 : lf;
        lines.append({ content.mid(start, bodyEnd - start), crlf ? kCrLf : QByteArrayLiteral("\n") });
        start = lf + 1;
    }
    return lines;
}

bool isHeader(const QString& trimmed)
{
    return trimmed.startsWith(QLatin1Char('['));
}

bool opensPinpadSection(const QString& trimmed)
{
    return equalsIgnoringAsciiCase(trimmed, QLatin1String("[pinpad]"));
}

// The trimmed value of an entry line whose key is Porta; none for any other line.
std::optional<QString> portaValue(const QString& trimmed)
{
    // The first equals sign splits the entry: "porta = COM3" gives "COM3", and "Porta=" gives an
    // empty text that still counts as found.
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    if (equals < 0 || !equalsIgnoringAsciiCase(trimmed.left(equals).trimmed(), QLatin1String("porta")))
        return std::nullopt;
    return trimmed.mid(equals + 1).trimmed();
}

QByteArray portaLine(const QString& port, const QByteArray& end)
{
    return QByteArrayLiteral("Porta=") + port.toUtf8() + end;
}

} // namespace

std::optional<QString> pinpadPortOf(const QByteArray& content)
{
    bool inSection = false;
    for (const Line& line : splitLines(content)) {
        const QString trimmed = line.trimmed();
        if (isHeader(trimmed)) {
            inSection = opensPinpadSection(trimmed);
            continue;
        }
        if (!inSection)
            continue;
        if (auto value = portaValue(trimmed))
            return value;
    }
    return std::nullopt;
}

QByteArray withPinpadPort(const QByteArray& content, const QString& port)
{
    QByteArray out;
    out.reserve(content.size() + port.size() + 32);
    bool inSection = false;
    bool written = false;
    for (const Line& line : splitLines(content)) {
        const QString trimmed = line.trimmed();
        if (isHeader(trimmed)) {
            // The section closes without an entry, so one goes in before this header. The header
            // started a new line, so out already ends with a line end.
            if (inSection && !written) {
                out += portaLine(port, kCrLf);
                written = true;
            }
            inSection = opensPinpadSection(trimmed);
            out += line.body + line.end;
            continue;
        }
        // Later Porta entries are copied as they stand; pinpadPortOf stops at the first, which is
        // now the new one.
        if (inSection && !written && portaValue(trimmed)) {
            out += portaLine(port, line.end);
            written = true;
            continue;
        }
        out += line.body + line.end;
    }
    if (!written) {
        if (inSection) {
            // Without a line end here, a last line "a=1" would become "a=1Porta=COM3".
            if (!out.endsWith('\n'))
                out += kCrLf;
            out += portaLine(port, kCrLf);
        } else {
            // The leading CRLF ends an unfinished last line, or leaves a blank line after a
            // finished one.
            out += kCrLf + QByteArrayLiteral("[Pinpad]") + kCrLf + portaLine(port, kCrLf);
        }
    }
    return out;
}

std::optional<QString> acceptedPortName(const QString& port)
{
    // The one rule of the native checks, so that a repair and its check never disagree.
    if (!isAgentRepairPortName(port))
        return std::nullopt;
    return port.trimmed();
}

// Expects a bare name: a path with folders does not match, so checkIniAndPort passes the last
// component.
bool isCliSitefIniName(const QString& fileName)
{
    return equalsIgnoringAsciiCase(fileName, QLatin1String("CliSitef.ini"));
}

} // namespace talmir::native
