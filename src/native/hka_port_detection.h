#pragma once

#include "native/hka_native.h"
#include "native/serial_port_lister.h"

#include <QString>

#include <optional>

// Finding the fiscal printer among the serial ports: knock on each with ENQ, read the status of those that
// answer, and recommend a port (the one whose serial is the target's, when a target is given).
namespace talmir::native {

// "USB · <product>", "USB 067b:2303", "PCI", "Bluetooth" or "Desconocido".
QString portKindLabel(const SerialPortEntry& port);

// The `port_detection` JSON text. Never fails: ports that cannot be opened or do not answer are listed as
// not fiscal.
QString detectFiscalPrinter(
    const std::optional<QString>& targetSerial, const SerialPortLister& ports, const HkaTimings& timings = {});

// The serial ports of this computer.
const SerialPortLister& systemSerialPorts();

// Native command; throws HkaError "Fallo interno al detectar puertos: {}" when the work itself breaks.
QString hkaDetectPorts(const std::optional<QString>& targetSerial, const SerialPortLister& ports = systemSerialPorts(),
    const HkaTimings& timings = {});

} // namespace talmir::native
