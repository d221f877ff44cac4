/*
 * Checks how serial ports are judged to be pinpads and how the port list is turned into JSON. The
 * helpers usb() and other() build port entries, which go straight to looksLikePinpad() or, through
 * a fixed lister, to listPinpadPorts(). The cleaning of device texts is tested on its own as well,
 * because both the judgement and the listing depend on it. No test needs real hardware or state
 * left by another.
 */
#include "native/pinpad_ports.h"

#include <QTest>

#include <stdexcept>

using namespace talmir::native;

namespace {

SerialPortEntry usb(
    const QString& name, quint16 vendor, quint16 product, const QString& manufacturer, const QString& productText)
{
    SerialPortEntry port { name, SerialPortKind::Usb, vendor, product, productText };
    port.manufacturer = manufacturer;
    return port;
}

// Gives the port a vendor id and a maker text that would mark a USB port as a pinpad. A false
// result therefore shows that the kind of port decided, not a lack of matching data.
SerialPortEntry other(const QString& name, SerialPortKind kind, const QString& productText = {})
{
    SerialPortEntry port { name, kind, 0x1753, 1, productText };
    port.manufacturer = QStringLiteral("Ingenico");
    return port;
}

// Represents a system whose ports can't be enumerated at all.
class FailingLister final : public SerialPortLister
{
public:
    QList<SerialPortEntry> availablePorts() const override { throw std::runtime_error("no ports today"); }
};

} // namespace

class TestPinpadPorts : public QObject
{
    Q_OBJECT

private slots:
    void classification_data();
    void classification();
    void listingIsCompactSortedAndInTheListersOrder();
    void emptyOrFailedListingAnswersNoPorts();
    void textBeforeNulCutsAndTrims_data();
    void textBeforeNulCutsAndTrims();
};

void TestPinpadPorts::classification_data()
{
    QTest::addColumn<SerialPortEntry>("port");
    QTest::addColumn<bool>("pinpad");

    // The NUL is built from a QChar because a "\0" inside a plain literal would end the string
    // when it is converted to QString.
    const QString nul(QChar(0));
    // Both texts are empty, so the vendor id alone has to be enough.
    QTest::newRow("pinpad vendor, no texts") << usb("COM3", 0x1753, 0xc902, {}, {}) << true;
    QTest::newRow("ingenico maker, no product") << usb("COM4", 0x0b00, 1, "Ingenico", {}) << true;
    QTest::newRow("capitals") << usb("COM5", 0x11ca, 1, "VERIFONE INC", "USB MODEM") << true;
    // Maker and product are joined with one blank before the search: "PIN" and "PAD" give "PIN
    // PAD", which neither text holds alone.
    QTest::newRow("pin and pad joined by the blank") << usb("COM6", 1, 1, "PIN", "PAD") << true;
    // Words are searched for anywhere, ignoring case: "Appcore" contains "ppc".
    QTest::newRow("ppc inside a word") << usb("COM7", 1, 1, {}, "Appcore serial") << true;
    QTest::newRow("word after a NUL is not seen") << usb("COM8", 1, 1, "FTDI" + nul + "Gertec", "FT232R") << false;
    // Trimming before joining gives "PIN PAD"; joined untrimmed, the texts would have three blanks
    // between the words and not match.
    QTest::newRow("blanks around the texts are trimmed first") << usb("COM9", 1, 1, "PIN ", " PAD") << true;
    // Blanks inside a text are not collapsed, so the two between the words stay and the match
    // fails.
    QTest::newRow("two blanks do not make pin pad") << usb("COM12", 1, 1, {}, "PIN  PAD") << false;
    QTest::newRow("usb adapter of another kind") << usb("COM10", 0x0403, 0x6001, "FTDI", "FT232R USB UART") << false;
    // Texts and the vendor id of a port that is not USB are never looked at.
    QTest::newRow("built-in port") << other("COM1", SerialPortKind::Pci) << false;
    QTest::newRow("bluetooth port") << other("COM11", SerialPortKind::Bluetooth, "pinpad") << false;
    QTest::newRow("unknown port") << other("/dev/ttyS0", SerialPortKind::Unknown) << false;
}

void TestPinpadPorts::classification()
{
    QFETCH(SerialPortEntry, port);
    QFETCH(bool, pinpad);
    QCOMPARE(looksLikePinpad(port), pinpad);
    // The same verdict must appear in the JSON. With a single port in the list, the flag found
    // can't belong to another entry.
    const QString json = listPinpadPorts(FixedSerialPortLister({ port }));
    QVERIFY2(json.contains(pinpad ? "\"pinpad\":true" : "\"pinpad\":false"), qPrintable(json));
}

void TestPinpadPorts::listingIsCompactSortedAndInTheListersOrder()
{
    const QString nul(QChar(0));
    // The names are deliberately out of order, COM9, COM1, COM4, to show that the listing doesn't
    // sort ports; what is sorted is the keys within an object.
    const FixedSerialPortLister lister({
        usb("COM9", 0x1753, 0xc902, "  Acme  " + nul + "garbage", {}),
        other("COM1", SerialPortKind::Pci, "anything"),
        usb("COM4", 0x079b, 0x0028, "Ingenico", "iPP320 Pinpad"),
    });
    // COM1 is not USB, so its ids are null and its texts blank although the entry carries values
    // for them. In COM9, "  Acme  " is what remains before the NUL, and it is trimmed to "Acme".
    // The ids are decimal: 0x079b is 1947 and 0x0028 is 40.
    QCOMPARE(listPinpadPorts(lister),
        QStringLiteral("{\"puertos\":["
                       "{\"fabricante\":\"Acme\",\"pid\":51458,\"pinpad\":true,\"producto\":\"\",\"puerto\":\"COM9\","
                       "\"usb\":true,\"vid\":5971},"
                       "{\"fabricante\":\"\",\"pid\":null,\"pinpad\":false,\"producto\":\"\",\"puerto\":\"COM1\","
                       "\"usb\":false,\"vid\":null},"
                       "{\"fabricante\":\"Ingenico\",\"pid\":40,\"pinpad\":true,\"producto\":\"iPP320 Pinpad\","
                       "\"puerto\":\"COM4\",\"usb\":true,\"vid\":1947}"
                       "]}"));
}

void TestPinpadPorts::emptyOrFailedListingAnswersNoPorts()
{
    const QString none = QStringLiteral("{\"puertos\":[]}");
    QCOMPARE(listPinpadPorts(FixedSerialPortLister({})), none);
    // An exception from the lister is swallowed, so the caller can't tell a failed listing from a
    // machine without ports.
    QCOMPARE(listPinpadPorts(FailingLister()), none);
}

void TestPinpadPorts::textBeforeNulCutsAndTrims_data()
{
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<QString>("expected");

    const QString nul(QChar(0));
    QTest::newRow("absent") << std::optional<QString>() << QString();
    QTest::newRow("no NUL") << std::optional<QString>(" \tGertec PPC930\r\n") << QStringLiteral("Gertec PPC930");
    // The cut comes first and the trim second. The other way round, the blank just before the NUL
    // would survive.
    QTest::newRow("NUL in the middle") << std::optional<QString>("  Ingenico " + nul + " tail")
                                       << QStringLiteral("Ingenico");
    QTest::newRow("NUL first") << std::optional<QString>(nul + "Ingenico") << QString();
    QTest::newRow("unicode spaces") << std::optional<QString>(QStringLiteral("\u00a0Verifone\u2003"))
                                    << QStringLiteral("Verifone");
}

void TestPinpadPorts::textBeforeNulCutsAndTrims()
{
    QFETCH(std::optional<QString>, text);
    QFETCH(QString, expected);
    // QString's comparison treats null and empty as equal, so the rows expecting QString() accept
    // either.
    QCOMPARE(textBeforeNul(text), expected);
}

QTEST_GUILESS_MAIN(TestPinpadPorts)
#include "test_pinpad_ports.moc"
