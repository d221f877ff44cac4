/*
 * Turns the lister's serial ports into one compact JSON text and marks those that look like a
 * pinpad. Each port passes through portObject, which cleans the USB texts and asks looksLikePinpad
 * for the mark. The vendor id is tested first and the texts only after it, so a known id is enough
 * even when the device gives no texts.
 */
#include "native/pinpad_ports.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace talmir::native {

QString textBeforeNul(const std::optional<QString>& text)
{
    if (!text)
        return {};
    const qsizetype nul = text->indexOf(QChar(0));
    // "Gertec\0xyz" gives "Gertec"; a text that starts with NUL gives "".
    return (nul < 0 ? *text : text->left(nul)).trimmed();
}

namespace {

bool isPinpadVendor(const SerialPortEntry& port)
{
    return port.kind == SerialPortKind::Usb && port.vendorId == PINPAD_USB_VENDOR_ID;
}

bool containsPinpadWord(const QString& manufacturer, const QString& product)
{
    // The words are lower-case and contains() minds case, so the text is lowered first. A match
    // may span both texts: "Pin" and "Pad 5" become "pin pad 5", which holds "pin pad".
    const QString tested = (manufacturer + QLatin1Char(' ') + product).toLower();
    for (const char* word : PINPAD_WORDS) {
        if (tested.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

} // namespace

bool looksLikePinpad(const SerialPortEntry& port)
{
    if (isPinpadVendor(port))
        return true;
    if (port.kind != SerialPortKind::Usb)
        return false;
    return containsPinpadWord(textBeforeNul(port.manufacturer), textBeforeNul(port.product));
}

namespace {

QJsonObject portObject(const SerialPortEntry& port)
{
    const bool usb = port.kind == SerialPortKind::Usb;
    const QString manufacturer = usb ? textBeforeNul(port.manufacturer) : QString();
    const QString product = usb ? textBeforeNul(port.product) : QString();
    QJsonObject object;
    object.insert(QLatin1String("puerto"), port.name);
    object.insert(QLatin1String("usb"), usb);
    // A default QJsonValue is JSON null, so a port that is not USB keeps the "vid" and "pid" keys
    // but with null, distinct from a USB id of 0.
    object.insert(QLatin1String("vid"), usb ? QJsonValue(port.vendorId) : QJsonValue());
    object.insert(QLatin1String("pid"), usb ? QJsonValue(port.productId) : QJsonValue());
    object.insert(QLatin1String("fabricante"), manufacturer);
    object.insert(QLatin1String("producto"), product);
    object.insert(QLatin1String("pinpad"), looksLikePinpad(port));
    return object;
}

} // namespace

QString listPinpadPorts(const SerialPortLister& lister)
{
    QList<SerialPortEntry> ports;
    try {
        // A throw leaves the list empty, and the answer is then {"puertos":[]}.
        ports = lister.availablePorts();
    } catch (const std::exception&) {
        // A system that cannot list its ports is answered like one without ports.
    }
    QJsonArray list;
    for (const SerialPortEntry& port : std::as_const(ports))
        list.append(portObject(port));
    // QJsonObject keeps its keys sorted, which for these ASCII names is their byte order.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { QLatin1String("puertos"), list } }).toJson(QJsonDocument::Compact));
}

} // namespace talmir::native
