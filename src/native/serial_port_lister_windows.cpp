#include "native/serial_port_lister.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QRegularExpression>
#include <QSet>

#include <qt_windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <stdexcept>

namespace talmir::native {

namespace {

QString registryText(HKEY key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ || size == 0)
        return {};
    // A value is a few dozen characters; anything far larger is not a port name.
    if (size > 4096)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(text.c_str()).trimmed();
}

QString deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t buffer[1024] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
            sizeof buffer - sizeof(wchar_t), nullptr))
        return {};
    // A multi-string (the hardware ids) is read up to its first string, the most specific one.
    return QString::fromWCharArray(buffer).trimmed();
}

quint16 hexAfter(const QString& hardwareId, QLatin1String tag)
{
    static const QRegularExpression vid(QStringLiteral("VID_([0-9A-F]{4})"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pid(QStringLiteral("PID_([0-9A-F]{4})"), QRegularExpression::CaseInsensitiveOption);
    const auto match = (tag == QLatin1String("VID") ? vid : pid).match(hardwareId);
    return match.hasMatch() ? quint16(match.captured(1).toUShort(nullptr, 16)) : 0;
}

// The bus a port hangs on, by the enumerator that named it: "USB\VID_067B&PID_2303\...",
// "FTDIBUS\VID_0403+PID_6001+...", "PCI\VEN_...", "BTHENUM\{...}".
SerialPortKind kindOf(const QString& hardwareId, quint16 vendor, quint16 product)
{
    const QString bus = hardwareId.section(QLatin1Char('\\'), 0, 0).toUpper();
    if (bus == QLatin1String("BTHENUM") || bus == QLatin1String("BTHMODEM"))
        return SerialPortKind::Bluetooth;
    if (bus == QLatin1String("PCI"))
        return SerialPortKind::Pci;
    if (bus == QLatin1String("USB") || bus == QLatin1String("FTDIBUS") || (vendor && product))
        return SerialPortKind::Usb;
    return SerialPortKind::Unknown;
}

// The ports of the "Ports (COM & LPT)" class that Windows has running, with their USB identities.
QList<SerialPortEntry> plugAndPlayPorts()
{
    QList<SerialPortEntry> ports;
    const HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        throw std::runtime_error("SetupDiGetClassDevs failed");
    // A machine has a handful of ports; the bound only keeps a broken driver list from running on.
    for (DWORD index = 0; index < 1024; ++index) {
        SP_DEVINFO_DATA device {};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(devices, index, &device))
            break;
        const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString name = registryText(key, L"PortName");
        RegCloseKey(key);
        if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue; // a printer port (LPT1)
        SerialPortEntry entry;
        entry.name = name;
        const QString hardwareId = deviceProperty(devices, device, SPDRP_HARDWAREID);
        entry.vendorId = hexAfter(hardwareId, QLatin1String("VID"));
        entry.productId = hexAfter(hardwareId, QLatin1String("PID"));
        entry.kind = kindOf(hardwareId, entry.vendorId, entry.productId);
        entry.product = deviceProperty(devices, device, SPDRP_DEVICEDESC);
        entry.manufacturer = deviceProperty(devices, device, SPDRP_MFG);
        ports.append(entry);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

// Ports that drivers publish without a device of the ports class (virtual and older ports) are only in
// HARDWARE\DEVICEMAP\SERIALCOMM.
QStringList publishedPortNames()
{
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0; index < 1024; ++index) {
        wchar_t valueName[256];
        DWORD nameLength = DWORD(std::size(valueName));
        wchar_t data[256] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = RegEnumValueW(
            key, index, valueName, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString name = QString::fromWCharArray(data).trimmed();
        if (name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            names.append(name);
    }
    RegCloseKey(key);
    return names;
}

} // namespace

QList<SerialPortEntry> SystemSerialPortLister::availablePorts() const
{
    QList<SerialPortEntry> ports = plugAndPlayPorts();
    QSet<QString> known;
    for (const auto& port : std::as_const(ports))
        known.insert(port.name.toUpper());
    for (const QString& name : publishedPortNames()) {
        if (known.contains(name.toUpper()))
            continue;
        known.insert(name.toUpper());
        SerialPortEntry entry;
        entry.name = name;
        ports.append(entry);
    }
    return ports;
}

} // namespace talmir::native

#endif
