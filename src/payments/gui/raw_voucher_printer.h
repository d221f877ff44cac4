#pragma once

#include "payments/voucher_printer.h"

#include <QJsonObject>

#include <functional>

namespace talmir::native {
class Dispatcher;
}

namespace talmir::payments {

// The station's receipt printer as ".thermal.dat" keeps it: {"mode", "target", ...}.
using ThermalSettings = std::function<QJsonObject()>;
// ".thermal.dat" of the data folder, read at every paper (the dialog that sets it may have run since).
QJsonObject readThermalStore();

inline const QString NO_RECEIPT_PRINTER
    = QStringLiteral("Esta caja no tiene impresora de recibos configurada. Soporte técnico la configura con "
                     "Ctrl+Alt+I → «Impresora de recibos».");

// Vouchers laid out for the 44-column receipt printer and sent unchanged with `raw_print`. Answers, never
// throws: a blank text, a station without a printer and a refused print come back as failures.
VoucherPrinter rawVoucherPrinter(native::Dispatcher& dispatcher, ThermalSettings settings = readThermalStore);

} // namespace talmir::payments
