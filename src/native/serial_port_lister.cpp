#include "native/serial_port_lister.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <QFileInfo>
#include <QSerialPortInfo>

namespace talmir::native {

namespace {

// QSerialPortInfo does not say what bus a port hangs on. On Linux sysfs does; elsewhere a port with a
// USB identification is taken for a USB adapter.
SerialPortKind kindOf(const QSerialPortInfo& info)
{
#ifdef Q_OS_LINUX
    const QString subsystem = QFileInfo(QStringLiteral("/sys/class/tty/%1/device/subsystem").arg(info.portName()))
                                  .symLinkTarget()
                                  .section(QLatin1Char('/'), -1);
    if (subsystem.startsWith(QLatin1String("usb")))
        return SerialPortKind::Usb;
    if (subsystem == QLatin1String("pci"))
        return SerialPortKind::Pci;
#endif
    if (info.portName().startsWith(QLatin1String("rfcomm")))
        return SerialPortKind::Bluetooth;
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        return SerialPortKind::Usb;
    return SerialPortKind::Unknown;
}

} // namespace

QList<SerialPortEntry> SystemSerialPortLister::availablePorts() const
{
    QList<SerialPortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        SerialPortEntry entry;
        entry.name = info.systemLocation();
        entry.kind = kindOf(info);
        entry.vendorId = info.vendorIdentifier();
        entry.productId = info.productIdentifier();
        entry.product = info.description();
        entry.manufacturer = info.manufacturer();
        ports.append(entry);
    }
    return ports;
}

} // namespace talmir::native

#endif
