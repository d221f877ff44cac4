#pragma once

#include <QList>
#include <QString>

namespace talmir::native {

enum class SerialPortKind { Usb, Pci, Bluetooth, Unknown };

// One serial port as the system lists it.
struct SerialPortEntry
{
    QString name; // what the port is opened and stored by: "COM3", "/dev/ttyUSB0"
    SerialPortKind kind = SerialPortKind::Unknown;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString product; // the USB product text, when the system gives one
    QString manufacturer {}; // the USB manufacturer text, when the system gives one
};

// The serial ports of this computer. Port detection asks it; tests hand in their own list.
class SerialPortLister
{
public:
    virtual ~SerialPortLister() = default;

    // The ports in the system's order; throws std::exception when the system cannot list them.
    virtual QList<SerialPortEntry> availablePorts() const = 0;
};

// The ports the system lists: through Qt Serial Port on Linux, through SetupAPI on Windows.
class SystemSerialPortLister final : public SerialPortLister
{
public:
    QList<SerialPortEntry> availablePorts() const override;
};

// A fixed list, for tests and for tools that already know their ports.
class FixedSerialPortLister final : public SerialPortLister
{
public:
    explicit FixedSerialPortLister(QList<SerialPortEntry> ports)
        : m_ports(std::move(ports))
    { }
    QList<SerialPortEntry> availablePorts() const override { return m_ports; }

private:
    QList<SerialPortEntry> m_ports;
};

} // namespace talmir::native
