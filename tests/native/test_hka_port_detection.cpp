/*
 * Runs hkaDetectPorts on simulated printers behind pseudo-terminals and compares the JSON reply,
 * the order of its ports and the bytes that reached a silent port. The port list is handed in
 * through a lister, so the machine's own ports play no part. QTest calls init and cleanup around
 * each test function and each data row, so a fault or a held port does not outlive its run. USB
 * ports are examined before the built-in one even when the list begins with it, and the expected
 * orders below rest on that.
 */
#include "hka_fixtures.h"
#include "native/hka_port_detection.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace talmir::native;
using talmir::sim::FiscalPrinterFaults;
using talmir::sim::FiscalPrinterSimulator;
using talmir::sim::FiscalPrinterState;
using talmir::sim::PseudoTerminal;
using talmir::test::fastHkaTimings;
using talmir::test::jsonObject;
using talmir::test::patientHkaTimings;

namespace {

FiscalPrinterState printer(const QString& serial, const QString& rif)
{
    FiscalPrinterState state;
    state.serial = serial;
    state.rif = rif;
    return state;
}

// The product is the second argument here but the last field of the entry. The ids may stay 0 when
// the label comes from the product.
SerialPortEntry usbPort(const QString& name, const QString& product, quint16 vendor = 0, quint16 productId = 0)
{
    return { name, SerialPortKind::Usb, vendor, productId, product };
}

SerialPortEntry builtInPort(const QString& name)
{
    return { name, SerialPortKind::Unknown, 0, 0, {} };
}

// Builds one element of "ports" as exact text. A null serial also makes is_fiscal false. Values go
// in unescaped, so they must hold no quotes or backslashes.
QString portJson(const QString& name, const QString& kind, const QString& serial = {}, const QString& rif = {})
{
    // Only a null QString becomes the JSON null; an empty one would be written as "".
    const auto textOrNull = [](const QString& value) {
        return value.isNull() ? QStringLiteral("null") : QStringLiteral("\"%1\"").arg(value);
    };
    return QStringLiteral("{\"is_fiscal\":%1,\"kind\":\"%2\",\"name\":\"%3\",\"rif\":%4,\"serial\":%5}")
        .arg(serial.isNull() ? "false" : "true", kind, name, textOrNull(rif), textOrNull(serial));
}

// Every detection here knocks on a port where nothing answers, and that costs one ENQ probe: the probe is
// short, though longer than the driver's fast one since the printers must answer it in time. Their status
// gets all the time it needs, unless `statusWaitedOut`.
HkaTimings detectionTimings(bool statusWaitedOut = false)
{
    using namespace std::chrono_literals;
    HkaTimings timings = patientHkaTimings();
    timings.enqProbe = 1s;
    // A printer that leaves S1 unanswered costs the whole status wait, so that case takes the
    // short one.
    if (statusWaitedOut)
        timings.detectionStatus = fastHkaTimings().detectionStatus;
    return timings;
}

const QString kNoPrinter = QStringLiteral("No se detectó ninguna impresora fiscal en los puertos disponibles.");
const QString kBound = QStringLiteral("Impresora fiscal vinculada encontrada.");

} // namespace

// Two printers on USB adapters and a built-in port where nothing answers.
class TestHkaPortDetection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void twoPrintersWithoutTarget();
    void targetStopsTheSearch_data();
    void targetStopsTheSearch();
    void onePrinter_data();
    void onePrinter();
    void noPortsListed();
    void portsThatCannotBeOpened();
    void kindLabels_data();
    void kindLabels();

private:
    std::unique_ptr<FiscalPrinterSimulator> m_a;
    std::unique_ptr<FiscalPrinterSimulator> m_b;
    std::unique_ptr<PseudoTerminal> m_silent;
    // Index 0 is the silent built-in port, 1 the first printer and 2 the second; tests pick
    // entries by these positions.
    QList<SerialPortEntry> m_ports;
};

void TestHkaPortDetection::init()
{
    m_a = std::make_unique<FiscalPrinterSimulator>(printer("Z1B8000001", "J-31234567-8"));
    m_b = std::make_unique<FiscalPrinterSimulator>(printer("Z1B8000002", "J-40000000-1"));
    m_silent = std::make_unique<PseudoTerminal>();
    // The system lists the built-in port first; USB adapters are tried before it.
    m_ports = { builtInPort(m_silent->portPath()), usbPort(m_a->portPath(), "USB-Serial Controller"),
        usbPort(m_b->portPath(), {}, 0x067B, 0x2303) };
}

void TestHkaPortDetection::cleanup()
{
    m_a.reset();
    m_b.reset();
    m_silent.reset();
}

// Two printers and no target leave nothing to choose by, so recommended is null while ok stays
// true. Comparing the whole text also fixes the key order and the nulls.
void TestHkaPortDetection::twoPrintersWithoutTarget()
{
    const QString reply = hkaDetectPorts(std::nullopt, FixedSerialPortLister(m_ports), detectionTimings());
    // The silent port is listed first but expected last. The second printer has no product text,
    // so its label falls back to the ids: 0x067B and 0x2303 give "USB 067b:2303".
    const QString ports = portJson(m_a->portPath(), "USB · USB-Serial Controller", "Z1B8000001", "J-31234567-8") + ','
        + portJson(m_b->portPath(), "USB 067b:2303", "Z1B8000002", "J-40000000-1") + ','
        + portJson(m_silent->portPath(), "Desconocido");
    QCOMPARE(reply,
        QStringLiteral("{\"message\":\"Se detectaron 2 impresoras fiscales; elija el puerto.\",\"ok\":true,"
                       "\"ports\":[%1],\"recommended\":null}")
            .arg(ports));
    // One ENQ and nothing more: a port that leaves the probe unanswered is not asked for its
    // status.
    QCOMPARE(m_silent->read(), QByteArray(1, hka::ENQ));
}

// On a match the reply holds the ports up to and including it: the second printer gives 2 ports
// and index 1, the first gives 1 port and index 0. Without a match all 3 are examined and none is
// recommended.
void TestHkaPortDetection::targetStopsTheSearch_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("recommended"); // index in examination order, -1 for none
    QTest::addColumn<QString>("message");
    // The target is compared trimmed and without regard to case.
    QTest::newRow("second printer, written loosely") << " z1b8000002 " << 2 << 1 << kBound;
    QTest::newRow("first printer") << "Z1B8000001" << 1 << 0 << kBound;
    QTest::newRow("a printer not here") << "Z9" << 3 << -1
                                        << QStringLiteral("Se detectaron 2 impresoras fiscales; elija el puerto.");
    QTest::newRow("blank target counts as none")
        << "  " << 3 << -1 << QStringLiteral("Se detectaron 2 impresoras fiscales; elija el puerto.");
}

void TestHkaPortDetection::targetStopsTheSearch()
{
    QFETCH(QString, target);
    QFETCH(int, listed);
    QFETCH(int, recommended);
    QFETCH(QString, message);
    // The examination order, which "recommended" indexes. The silent port is last, so it receives
    // bytes just in the rows that list 3 ports.
    const QStringList examined { m_a->portPath(), m_b->portPath(), m_silent->portPath() };
    const QJsonObject reply = jsonObject(hkaDetectPorts(target, FixedSerialPortLister(m_ports), detectionTimings()));
    QCOMPARE(reply.value("ok").toBool(), true);
    QCOMPARE(reply.value("message").toString(), message);
    QCOMPARE(reply.value("recommended").toString(), recommended < 0 ? QString() : examined[recommended]);
    // toString gives empty text for a null and for a missing key alike, so the null is checked
    // apart.
    QCOMPARE(reply.value("recommended").isNull(), recommended < 0);
    const QJsonArray ports = reply.value("ports").toArray();
    QCOMPARE(ports.size(), listed);
    for (int i = 0; i < listed; ++i)
        QCOMPARE(ports[i].toObject().value("name").toString(), examined[i]);
    // Ports after the match are not even opened.
    QCOMPARE(m_silent->read(50ms).isEmpty(), listed < 3);
}

void TestHkaPortDetection::onePrinter_data()
{
    QTest::addColumn<FiscalPrinterFaults>("faults");
    QTest::addColumn<std::optional<QString>>("target");
    QTest::addColumn<bool>("recommended");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("message");
    // Rows take copies of this variable, so later changes do not reach the rows already added.
    FiscalPrinterFaults faults;
    QTest::newRow("no target") << faults << std::optional<QString>() << true << "Z1B8000001"
                               << QStringLiteral("Impresora fiscal detectada.");
    // A sole printer is recommended even when its serial is not the one asked for, and a given
    // target selects the bound message.
    QTest::newRow("another printer's serial")
        << faults << std::optional<QString>("Z1B8000099") << true << "Z1B8000001" << kBound;
    faults.status.silent = true;
    // The ENQ answer alone makes the port fiscal: with the status unread the serial is null, yet
    // the port is recommended.
    QTest::newRow("status unread, with target")
        << faults << std::optional<QString>("Z1B8000001") << true << QString() << kBound;
    faults = {};
    faults.enq.badLrc = true;
    QTest::newRow("ENQ answered with a wrong check byte")
        << faults << std::optional<QString>() << false << QString() << kNoPrinter;
}

void TestHkaPortDetection::onePrinter()
{
    QFETCH(FiscalPrinterFaults, faults);
    QFETCH(std::optional<QString>, target);
    QFETCH(bool, recommended);
    QFETCH(QString, serial);
    QFETCH(QString, message);
    m_a->setFaults(faults);
    // The silent port is passed first, yet the printer is read with first() below, since USB is
    // examined earlier.
    const QJsonObject reply = jsonObject(hkaDetectPorts(
        target, FixedSerialPortLister({ m_ports[0], m_ports[1] }), detectionTimings(faults.status.silent)));
    QCOMPARE(reply.value("message").toString(), message);
    QCOMPARE(reply.value("recommended").toString(), recommended ? m_a->portPath() : QString());
    const QJsonObject a = reply.value("ports").toArray().first().toObject();
    QCOMPARE(a.value("is_fiscal").toBool(), !faults.enq.badLrc);
    QCOMPARE(a.value("serial").toString(), serial);
    // Null and empty QStrings compare equal, so this tells a null serial from "".
    QCOMPARE(a.value("serial").isNull(), serial.isNull());
}

// An empty list and a lister that throws give the same reply, so the exception must be caught
// inside hkaDetectPorts.
void TestHkaPortDetection::noPortsListed()
{
    const QString none = QStringLiteral(
        "{\"message\":\"No se encontraron puertos serie. Verifique que la impresora esté conectada y encendida; en "
        "Linux confirme que su driver creó /dev/ttyUSB* o /dev/ttyACM* (revise con `dmesg | grep tty`).\","
        "\"ok\":false,\"ports\":[],\"recommended\":null}");
    QCOMPARE(hkaDetectPorts(QStringLiteral("Z1"), FixedSerialPortLister({}), detectionTimings()), none);

    struct BrokenLister : SerialPortLister
    {
        QList<SerialPortEntry> availablePorts() const override { throw std::runtime_error("no listing"); }
    };
    QCOMPARE(hkaDetectPorts(std::nullopt, BrokenLister(), detectionTimings()), none);
}

// The permission message needs a forbidden port and no printer that answers. The calls cover a
// busy and a forbidden port together, a busy one alone, and a forbidden one beside a working
// printer.
void TestHkaPortDetection::portsThatCannotBeOpened()
{
    m_a->holdPort();
    // Running as root opens any device, so a refused permission is staged through the port's name, which
    // the open error carries.
    const QList<SerialPortEntry> refused { usbPort(m_a->portPath(), "busy adapter"),
        builtInPort(QStringLiteral("/dev/permiso-denegado/ttyS7")) };
    QJsonObject reply = jsonObject(hkaDetectPorts(std::nullopt, FixedSerialPortLister(refused), detectionTimings()));
    // ok means here that ports were listed, not that one could be opened.
    QCOMPARE(reply.value("ok").toBool(), true);
    QCOMPARE(reply.value("message").toString(),
        QStringLiteral("Se encontraron puertos serie pero no se pudieron abrir (permiso denegado). En Linux, "
                       "agregue el usuario al grupo 'dialout' y reinicie sesión — el instalador .deb ya lo hace, "
                       "así que cierre sesión y vuelva a entrar."));
    QCOMPARE(reply.value("ports").toArray().size(), 2);

    // A port held by another program is busy, not forbidden.
    reply = jsonObject(hkaDetectPorts(std::nullopt, FixedSerialPortLister({ refused[0] }), detectionTimings()));
    QCOMPARE(reply.value("message").toString(), kNoPrinter);
    QCOMPARE(reply.value("ports").toArray().first().toObject().value("is_fiscal").toBool(), false);

    // Once a printer answers, a refused port elsewhere does not matter.
    reply = jsonObject(
        hkaDetectPorts(std::nullopt, FixedSerialPortLister({ refused[1], m_ports[2] }), detectionTimings()));
    // The port held above is the first printer's; m_ports[2] is the second's, so it still answers.
    QCOMPARE(reply.value("message").toString(), QStringLiteral("Impresora fiscal detectada."));
    QCOMPARE(reply.value("recommended").toString(), m_b->portPath());
}

// The kind decides first; a USB port then shows its product text, or its ids when there is none.
void TestHkaPortDetection::kindLabels_data()
{
    QTest::addColumn<SerialPortEntry>("port");
    QTest::addColumn<QString>("label");
    QTest::newRow("USB with product") << usbPort("COM3", "USB-SERIAL CH340") << "USB · USB-SERIAL CH340";
    QTest::newRow("USB without product") << usbPort("COM4", {}, 0x1A86, 0x7523) << "USB 1a86:7523";
    // Ids are lower-case hex padded to four digits: 0x67B gives 067b and 0x23 gives 0023.
    QTest::newRow("USB, short ids") << usbPort("COM5", {}, 0x67B, 0x23) << "USB 067b:0023";
    // The ids and the product given here leave no trace in the label; they count for USB.
    QTest::newRow("PCI") << SerialPortEntry { "COM1", SerialPortKind::Pci, 0x8086, 1, "x" } << "PCI";
    QTest::newRow("Bluetooth") << SerialPortEntry { "COM6", SerialPortKind::Bluetooth, 0, 0, {} } << "Bluetooth";
    QTest::newRow("other") << builtInPort("COM2") << "Desconocido";
}

void TestHkaPortDetection::kindLabels()
{
    QFETCH(SerialPortEntry, port);
    QFETCH(QString, label);
    QCOMPARE(portKindLabel(port), label);
}

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestHkaPortDetection)
#include "test_hka_port_detection.moc"
