/*
 * Turns stored device settings and a server answer into the texts and flags of the set-up
 * checklist. Text that is blank counts as missing in the two status functions, which then fall
 * back to the default "Sin configurar" item. No state is kept between calls.
 */
#include "app/station_setup.h"

#include "payments/payment_services.h"
#include "station/pairing.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// Trimming is used for the test alone: the text comes back as it was given, with its outer blanks.
std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

ChecklistItemStatus fiscalItemStatus(const std::optional<QString>& puerto, const std::optional<QString>& serial)
{
    const auto port = nonEmpty(puerto);
    // The serial alone decides that the item is done. A bound printer without a port is still done
    // and shows a dash, while a port without a serial is not.
    if (const auto paired = nonEmpty(serial))
        return { true, u"Puerto %1 · vinculada al serial %2"_s.arg(port.value_or(u"—"_s), *paired) };
    if (port)
        return { false, u"Puerto %1 · falta vincular la impresora"_s.arg(*port) };
    return {};
}

ChecklistItemStatus receiptItemStatus(const std::optional<QString>& target)
{
    if (const auto where = nonEmpty(target))
        return { true, where->trimmed() };
    return {};
}

QString stationLabel(const MyTerminal& terminal)
{
    QString label = u"Estación "_s + terminal.code;
    if (!terminal.name.trimmed().isEmpty())
        label += u" · "_s + terminal.name;
    return label;
}

std::optional<StationPinpadProvider> pinpadProviderOf(const QJsonValue& answer)
{
    if (!answer.isObject())
        return std::nullopt;
    // The parser takes JSON text, so the object is written out again before it is read.
    const payments::PaymentServices services = payments::parsePaymentServices(
        QString::fromUtf8(QJsonDocument(answer.toObject()).toJson(QJsonDocument::Compact)));
    // Both are required: a provider without the pinpad service gives none, and so does the service
    // without a provider.
    if (!services.proveedor || !services.servicios.contains(payments::payment_service::pinpad))
        return std::nullopt;
    return StationPinpadProvider { services.proveedor->clave, services.proveedor->nombre, services.servicios };
}

} // namespace talmir
