#pragma once

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QString>

namespace talmir::test {

// The device name ("ttyTALMIRgone...") of a serial port that does not exist, the same for the whole
// process. The serial layer takes a lock file named after the device while it tries to open it, so a
// fixed name would let parallel copies of a test find each other's lock and read the port as busy. The
// process id keeps live copies apart and the random part keeps a lock left by a crashed run out of the way.
inline QString missingSerialDevice()
{
    static const QString device = QStringLiteral("ttyTALMIRgone%1x%2")
                                      .arg(QCoreApplication::applicationPid())
                                      .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return device;
}

// "/dev/" and that device name.
inline QString missingSerialPort()
{
    return QStringLiteral("/dev/") + missingSerialDevice();
}

} // namespace talmir::test
