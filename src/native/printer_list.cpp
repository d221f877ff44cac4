/*
 * Passes on the spooler's printer names; a SpoolerError is logged and becomes an empty list, which
 * the caller cannot tell from a system without printers.
 */
#include "native/printer_list.h"

#include <QLoggingCategory>

namespace talmir::native {

namespace {
Q_LOGGING_CATEGORY(lcPrinters, "talmir.native.printers", QtInfoMsg)
}

QStringList listPrinters(PrinterSpooler& spooler)
{
    try {
        return spooler.printers();
    } catch (const SpoolerError& e) {
        qCInfo(lcPrinters) << "the spooler could not be asked for its printers:" << e.detail();
        return {};
    }
}

} // namespace talmir::native
