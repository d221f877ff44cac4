#include "app/fiscal_printer_settings.h"

#include "platform/json_store.h"

#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcFiscalSettings, "talmir.fiscal.settings")

std::optional<int> normalizeIgtfMedium(const QJsonValue& value)
{
    double number = 0;
    if (value.isDouble())
        number = value.toDouble();
    else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            number = 0;
    } else if (value.isBool())
        number = value.toBool() ? 1 : 0;
    if (!std::isfinite(number))
        return std::nullopt;
    const double rounded = std::floor(number + 0.5);
    if (rounded < 1 || rounded > 19)
        return std::nullopt;
    return static_cast<int>(rounded);
}

FiscalPrinterSettings::FiscalPrinterSettings(QString filePath)
    : m_filePath(std::move(filePath))
{ }

FiscalPrinterStatus FiscalPrinterSettings::status() const
{
    FiscalPrinterStatus status;
    try {
        const JsonStore store(m_filePath);
        status.enabled = true;
        const auto serial = store.get(u"pairedFiscalSerial"_s);
        if (serial && serial->isString() && !serial->toString().trimmed().isEmpty())
            status.pairedSerial = serial->toString().trimmed().toUpper();
    } catch (const std::exception& error) {
        qCWarning(lcFiscalSettings) << "fiscal-printer settings not read:" << error.what();
    }
    return status;
}

void FiscalPrinterSettings::setIgtfFiscalMedium(const QJsonValue& medium)
{
    const auto normalized = normalizeIgtfMedium(medium);
    if (!normalized)
        return;
    JsonStore store(m_filePath);
    const auto stored = store.get(u"igtfFiscalMedium"_s);
    if (stored && normalizeIgtfMedium(*stored) == normalized)
        return;
    store.set(u"igtfFiscalMedium"_s, *normalized);
}

} // namespace talmir
