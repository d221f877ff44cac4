/*
 * Passes the frame's reads and writes through to a fiscal-printer store that it only references,
 * so the store must outlive it. A failed read is logged and turned into the default status, while
 * a failed write goes up to the caller.
 */
#include "app/fiscal_printer_settings.h"

#include "fiscal/fiscal_printer_store.h"

#include <QLoggingCategory>

namespace talmir {

Q_LOGGING_CATEGORY(lcFiscalSettings, "talmir.fiscal.settings")

FiscalPrinterSettings::FiscalPrinterSettings(fiscal::FiscalPrinterStore& store)
    : m_store(store)
{ }

FiscalPrinterStatus FiscalPrinterSettings::status() const
{
    FiscalPrinterStatus status;
    try {
        status.enabled = m_store.getFiscalPrinterConfig().enabled;
        const auto serial = m_store.getPairedFiscalSerial();
        if (serial && !serial->trimmed().isEmpty())
            status.pairedSerial = serial->trimmed().toUpper();
    } catch (const std::exception& error) {
        // Drops an enabled flag already read when it is the serial that failed, so the caller does
        // not get half a status.
        status = {};
        qCWarning(lcFiscalSettings) << "fiscal-printer settings not read:" << error.what();
    }
    return status;
}

void FiscalPrinterSettings::onChanged(QObject* owner, std::function<void()> listener)
{
    m_store.onPairedSerialChanged(owner, std::move(listener));
}

void FiscalPrinterSettings::setIgtfFiscalMedium(const QJsonValue& medium)
{
    m_store.setIgtfFiscalMedium(medium);
}

} // namespace talmir
