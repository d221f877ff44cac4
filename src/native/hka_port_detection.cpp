/*
 * Tries each listed serial port in turn: opens it, sends ENQ and, when a valid frame comes back,
 * queries S1 for the serial and RIF. Every port tried becomes one JSON object, and the reply joins
 * them with a recommended port and a message for the user. The ports are probed one after another,
 * so silent ones add up their waiting times; a printer whose serial matches the target ends the
 * search early. An HkaError from one port is absorbed inside the loop, and the command at the end
 * rewords a standard exception that still escapes.
 */
#include "native/hka_port_detection.h"

#include "native/hka_error.h"
#include "native/hka_json.h"

#include <algorithm>
#include <array>

namespace talmir::native {

namespace {

// Looked for as substrings of lower-cased error text, so an entry with a capital letter would
// never match.
constexpr std::array<const char*, 4> kPortPermissionWords
    = { "permission denied", "os error 13", "access is denied", "permiso" };

// One entry of the reply's port list. Serial and RIF stay unset when the port is not fiscal or its
// S1 query failed, and that absence is handed on to textOrNull.
struct DetectedPort
{
    QString name;
    QString kind;
    bool isFiscal = false;
    std::optional<QString> serial;
    std::optional<QString> rif;

    QByteArray toJson() const
    {
        return HkaJsonObject()
            .boolean("is_fiscal", isFiscal)
            .text("kind", kind)
            .text("name", name)
            .textOrNull("rif", rif)
            .textOrNull("serial", serial)
            .toJson();
    }
};

QString detectionReply(
    bool ok, const std::vector<QByteArray>& ports, const std::optional<QString>& recommended, const QString& message)
{
    return HkaJsonObject()
        .text("message", message)
        .boolean("ok", ok)
        .raw("ports", jsonArray(ports))
        .textOrNull("recommended", recommended)
        .toString();
}

bool namesPermissionProblem(const QString& error)
{
    // The text checked is the whole message openFiscalPort built, port name and prefix included,
    // so the words are searched for inside it instead of compared with it.
    const QString lower = error.toLower();
    return std::any_of(kPortPermissionWords.begin(), kPortPermissionWords.end(),
        [&](const char* word) { return lower.contains(QLatin1String(word)); });
}

} // namespace

QString portKindLabel(const SerialPortEntry& port)
{
    switch (port.kind) {
    case SerialPortKind::Usb:
        if (!port.product.isEmpty())
            return QStringLiteral("USB · ") + port.product;
        // Both ids are padded to four hexadecimal digits: vendor 0x403 with product 0x6001 gives
        // "USB 0403:6001".
        return QStringLiteral("USB %1:%2")
            .arg(port.vendorId, 4, 16, QLatin1Char('0'))
            .arg(port.productId, 4, 16, QLatin1Char('0'));
    case SerialPortKind::Pci:
        return QStringLiteral("PCI");
    case SerialPortKind::Bluetooth:
        return QStringLiteral("Bluetooth");
    case SerialPortKind::Unknown:
        break;
    }
    return QStringLiteral("Desconocido");
}

QString detectFiscalPrinter(
    const std::optional<QString>& targetSerial, const SerialPortLister& lister, const HkaTimings& timings)
{
    QList<SerialPortEntry> ports;
    try {
        ports = lister.availablePorts();
    } catch (const std::exception&) {
        // A lister that throws is treated like an empty one, so the user gets the advice below
        // instead of an internal error.
        ports.clear();
    }
    if (ports.isEmpty()) {
        return detectionReply(false, {}, std::nullopt,
            QStringLiteral("No se encontraron puertos serie. Verifique que la impresora esté conectada y encendida; en "
                           "Linux confirme que su driver creó /dev/ttyUSB* o /dev/ttyACM* (revise con `dmesg | grep "
                           "tty`)."));
    }
    // The usual adapter is a USB one: knock there first.
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
        // True only for USB against non-USB, so two ports of the same group compare equal and the
        // stable sort keeps the lister's order: PCI A, USB B, PCI C, USB D becomes B, D, A, C.
        return a.kind == SerialPortKind::Usb && b.kind != SerialPortKind::Usb;
    });

    std::optional<QString> target;
    if (targetSerial) {
        // The printer's serial is trimmed and upper-cased the same way before the comparison in
        // the loop; both sides must change together. A blank target counts as none.
        const QString normalised = targetSerial->trimmed().toUpper();
        if (!normalised.isEmpty())
            target = normalised;
    }

    std::vector<QByteArray> listed;
    std::vector<QString> fiscalPorts;
    std::optional<QString> match;
    bool permissionProblem = false;
    for (const SerialPortEntry& entry : std::as_const(ports)) {
        DetectedPort port;
        port.name = entry.name;
        port.kind = portKindLabel(entry);
        try {
            // The link belongs to this try block, so the port is closed before the next one is
            // opened, also when something throws.
            const auto link = openFiscalPort(entry.name, timings);
            port.isFiscal = probeEnq(*link, timings);
            if (port.isFiscal) {
                try {
                    // Started after the probe, so the time spent on ENQ does not shorten the wait
                    // for the status.
                    const QDeadlineTimer deadline(timings.detectionStatus);
                    const hka::S1Status status = queryStatusS1(*link, deadline, timings);
                    port.serial = status.serial;
                    port.rif = status.rif;
                } catch (const HkaError&) {
                    // Fiscal all the same; only its identity stays unknown.
                }
            }
        } catch (const HkaError& e) {
            // Once set it stays set, but it only affects the reply when no fiscal printer was
            // found on the other ports.
            permissionProblem = permissionProblem || namesPermissionProblem(e.message());
        }
        if (port.isFiscal) {
            fiscalPorts.push_back(port.name);
            // A printer whose S1 query failed has no serial and cannot match, though it still
            // counts among the fiscal ports.
            if (target && port.serial && port.serial->trimmed().toUpper() == *target)
                match = port.name;
        }
        // Listed before the break, so the matching port is in the reply; the ports after it were
        // not tried and are absent.
        listed.push_back(port.toJson());
        if (match)
            break;
    }

    const QString found = QStringLiteral("Impresora fiscal vinculada encontrada.");
    if (match)
        return detectionReply(true, listed, match, found);
    if (fiscalPorts.size() == 1) {
        return detectionReply(
            true, listed, fiscalPorts.front(), target ? found : QStringLiteral("Impresora fiscal detectada."));
    }
    // With several printers and no matching serial, no port is recommended and the choice is left
    // to the user.
    if (fiscalPorts.size() > 1) {
        return detectionReply(true, listed, std::nullopt,
            QStringLiteral("Se detectaron %1 impresoras fiscales; elija el puerto.").arg(fiscalPorts.size()));
    }
    // Here "ok" means that there were ports to look at, not that a printer was found; only an
    // empty port list answers false.
    if (permissionProblem) {
        return detectionReply(true, listed, std::nullopt,
            QStringLiteral("Se encontraron puertos serie pero no se pudieron abrir (permiso denegado). En Linux, "
                           "agregue el usuario al grupo 'dialout' y reinicie sesión — el instalador .deb ya lo "
                           "hace, así que cierre sesión y vuelva a entrar."));
    }
    return detectionReply(true, listed, std::nullopt,
        QStringLiteral("No se detectó ninguna impresora fiscal en los puertos disponibles."));
}

const SerialPortLister& systemSerialPorts()
{
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // callers that hold it.
    static const SystemSerialPortLister lister;
    return lister;
}

QString hkaDetectPorts(
    const std::optional<QString>& targetSerial, const SerialPortLister& ports, const HkaTimings& timings)
{
    try {
        return detectFiscalPrinter(targetSerial, ports, timings);
    } catch (const std::exception& e) {
        throw HkaError(QStringLiteral("Fallo interno al detectar puertos: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace talmir::native
