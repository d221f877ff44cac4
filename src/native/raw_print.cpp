/*
 * Carries bytes to a printer by serial port, TCP or print spooler, as the request's mode says.
 * rawPrint picks the road; each helper checks its target before sending anything and returns
 * normally once the bytes are handed over. Serial and spooler errors are caught in the helpers and
 * rethrown as RawPrintError, so the message names the target and tells a failed opening from a
 * failed send.
 */
#include "native/raw_print.h"

#include "native/serial_link.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>
#include <optional>

namespace talmir::native {

namespace {

bool hasControlCharacters(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A serial target names a serial device: "COM4" on Windows; a device name ("ttyUSB0") or a path that
// leads into /dev elsewhere. Anything else would have the bytes written to some other file.
bool isSerialTarget(const QString& target)
{
    if (target.isEmpty() || hasControlCharacters(target))
        return false;
#ifdef Q_OS_WIN
    // Takes "COM4", "com12" and "\\.\COM12", but not "COM1000". The "$" would also match before a
    // final line break, which the control-character test above has already refused.
    static const QRegularExpression com(
        QStringLiteral("^(\\\\\\\\\\.\\\\)?COM[0-9]{1,3}$"), QRegularExpression::CaseInsensitiveOption);
    return com.match(target).hasMatch();
#else
    if (!target.contains(QLatin1Char('/')))
        return target != QLatin1String(".") && target != QLatin1String("..");
    // A link is judged by where it leads; a missing device by its own path (opening it then says why).
    const QFileInfo info(target);
    const QString device = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    // "/dev/../etc/hosts" resolves to "/etc/hosts" and is refused. The closing slash of the prefix
    // keeps out paths such as "/device/x".
    return device.startsWith(QLatin1String("/dev/"));
#endif
}

void printSerial(const QString& target, const QByteArray& data, const RawPrintTimings& timings)
{
    if (!isSerialTarget(target))
        throw RawPrintError(QStringLiteral("No se pudo abrir el puerto %1: nombre de puerto no válido").arg(target));
    // A receipt printer's line: 19200 baud, no parity, the modem lines as the system leaves them.
    constexpr SerialLineSettings line { 19200, SerialLineSettings::Parity::None, false };
    std::unique_ptr<SerialLink> port;
    try {
        port = openSerialLink(target, line, timings.serial);
    } catch (const SerialLinkError& e) {
        throw RawPrintError(QStringLiteral("No se pudo abrir el puerto %1: %2").arg(target, e.detail()));
    }
    // Opening and sending have separate handlers because their messages differ. Empty data still
    // opens the port, so a bad port is reported even with nothing to print.
    try {
        if (!data.isEmpty())
            port->write(data);
    } catch (const SerialLinkError& e) {
        throw RawPrintError(QStringLiteral("Error al enviar por %1: %2").arg(target, e.detail()));
    }
    port->flush();
}

struct NetworkAddress
{
    QString host;
    quint16 port = 0;
};

std::optional<NetworkAddress> parseAddress(const QString& address)
{
    // Expects the result of networkAddress, which has a colon. "[::1]:9100" gives host "::1" and
    // port 9100; a bare "::1" leaves ":" as its host and is refused, since an IPv6 address needs
    // brackets to tell its colons from the port's.
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    QString host = address.left(colon);
    const QString portText = address.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt;
    if (host.isEmpty() || host.contains(QLatin1Char(' ')) || hasControlCharacters(host))
        return std::nullopt;
    // Five digits at most keep the number within 99999, so the conversion below cannot overflow.
    // isDigit() also accepts digits of other scripts, hence the ASCII limit. "70000" passes here
    // and is refused by the range test.
    if (portText.isEmpty() || portText.size() > 5
        || !std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return std::nullopt;
    const uint port = portText.toUInt();
    if (port == 0 || port > 65535)
        return std::nullopt;
    return NetworkAddress { host, quint16(port) };
}

void printNetwork(const QString& target, const QByteArray& data, const RawPrintTimings& timings)
{
    const QString address = networkAddress(target);
    const auto parsed = parseAddress(address);
    if (!parsed)
        throw RawPrintError(QStringLiteral("No se pudo conectar a %1: dirección no válida").arg(address));

    QTcpSocket socket;
    // Each address the name resolves to is tried in turn, all within the one connect time-out.
    socket.connectToHost(parsed->host, parsed->port);
    if (!socket.waitForConnected(int(timings.connect.count())))
        throw RawPrintError(QStringLiteral("No se pudo conectar a %1: %2").arg(address, socket.errorString()));

    const auto failed
        = [&] { return RawPrintError(QStringLiteral("Error al enviar a %1: %2").arg(address, socket.errorString())); };
    // write() only queues the bytes in the socket; the loop below sends them.
    if (!data.isEmpty() && socket.write(data) != data.size())
        throw failed();
    while (socket.bytesToWrite() > 0) {
        // The time-out starts again with each wait, so a slow printer that keeps taking bytes may
        // use more than timings.send in total.
        if (!socket.waitForBytesWritten(int(timings.send.count())))
            throw failed();
    }
    socket.disconnectFromHost();
    // Closing may already be complete, and an unconnected socket has nothing to wait for. A
    // time-out here is not reported as a failure.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(int(timings.send.count()));
}

void printSpooler(const QString& target, const QByteArray& data, PrinterSpooler& spooler)
{
    QStringList printers;
    try {
        // The spooler is asked directly, not through listPrinters, which would turn its failure
        // into an empty list and so into "printer not found".
        printers = spooler.printers();
    } catch (const SpoolerError& e) {
        throw RawPrintError(QStringLiteral("Error al imprimir en '%1': %2").arg(target, e.detail()));
    }
    // The name must match exactly: "caja" does not find "Caja".
    if (!printers.contains(target, Qt::CaseSensitive))
        throw RawPrintError(QStringLiteral("No se encontró la impresora '%1'").arg(target));
    try {
        spooler.printRaw(target, data);
    } catch (const SpoolerError& e) {
        throw RawPrintError(QStringLiteral("Error al imprimir en '%1': %2").arg(target, e.detail()));
    }
}

} // namespace

QString networkAddress(const QString& target)
{
    if (target.contains(QLatin1Char(':')))
        return target;
    return target + QLatin1Char(':') + QString::number(kDefaultPrinterPort);
}

QString rawPrint(const RawPrintRequest& request, PrinterSpooler& spooler, const RawPrintTimings& timings)
{
    // Modes are compared with case, so "Serial" ends in the unknown-mode error.
    if (request.mode == QLatin1String("serial"))
        printSerial(request.target, request.data, timings);
    else if (request.mode == QLatin1String("network"))
        printNetwork(request.target, request.data, timings);
    else if (request.mode == QLatin1String("printer"))
        printSpooler(request.target, request.data, spooler);
    else
        throw RawPrintError(QStringLiteral("Modo de salida desconocido: %1").arg(request.mode));
    return QStringLiteral("ok");
}

} // namespace talmir::native
