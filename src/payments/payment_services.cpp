/*
 * Reads the stored JSON setting into a PaymentServices value and answers what the till's provider
 * offers. Parsing is tolerant part by part: a malformed field keeps its default while the others
 * are still read. readPaymentServices feeds the setting to the parser, and paymentServicesQuery
 * wraps that read for the query cache.
 */
#include "payments/payment_services.h"

#include "data/settings_repository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

using namespace std::chrono_literals;

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcServices, "talmir.payments.services")

PaymentServices parsePaymentServices(const std::optional<QString>& text)
{
    PaymentServices services;
    if (!text)
        return services;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return services;
    const QJsonObject object = document.object();

    const QJsonValue provider = object.value(QStringLiteral("proveedor"));
    if (provider.isObject()) {
        // A key that is not a text reads as empty here and so gives no provider. A good one is
        // stored untrimmed, and providerOffers compares it exactly.
        const QString clave = provider.toObject().value(QStringLiteral("clave")).toString();
        // A provider without a key is no provider: nothing in the registry answers to it.
        if (!clave.trimmed().isEmpty())
            services.proveedor
                = PaymentProvider { clave, provider.toObject().value(QStringLiteral("nombre")).toString() };
    }
    const QJsonValue list = object.value(QStringLiteral("servicios"));
    if (list.isArray()) {
        for (const QJsonValue& service : list.toArray()) {
            if (service.isString())
                services.servicios << service.toString();
        }
    }
    const QJsonValue change = object.value(QStringLiteral("vuelto"));
    // Only a real boolean replaces the default of true: "pidePin": "false", written as a text,
    // still asks for the PIN.
    if (change.isObject() && change.toObject().value(QStringLiteral("pidePin")).isBool())
        services.vueltoPidePin = change.toObject().value(QStringLiteral("pidePin")).toBool();
    if (object.value(QStringLiteral("datos")).isObject())
        services.datos = object.value(QStringLiteral("datos")).toObject();
    return services;
}

PaymentServices readPaymentServices(db::Database& db)
{
    try {
        return parsePaymentServices(data::getLocalSetting(db, SETTING_PAYMENT_SERVICES));
    } catch (const std::exception& error) {
        // The failure is logged and not passed on, so callers see the same result as for a till
        // with no provider.
        qCWarning(lcServices) << "payment services not read:" << error.what();
        return {};
    }
}

bool providerOffers(const PaymentServices& services, const QString& key, const QString& service)
{
    // The provider is tested first because the next condition dereferences it.
    return services.proveedor && services.proveedor->clave == key && services.servicios.contains(service);
}

std::optional<QString> activeProviderKey(const PaymentServices& services)
{
    if (!services.proveedor || services.servicios.isEmpty())
        return std::nullopt;
    return services.proveedor->clave;
}

std::optional<QString> pinpadProviderKey(const PaymentServices& services)
{
    if (!services.proveedor || !services.servicios.contains(payment_service::pinpad))
        return std::nullopt;
    return services.proveedor->clave;
}

QueryKey paymentServicesKey()
{
    return { QStringLiteral("servicios-de-pago") };
}

QueryObserverOptions paymentServicesObserverOptions()
{
    QueryObserverOptions options;
    options.staleTime = 15s;
    options.refetchInterval = 30s;
    return options;
}

QueryFn paymentServicesQuery(db::Database& db)
{
    // The query holds a reference to the database, which must therefore outlive it.
    return QueryCache::erase<PaymentServices>(
        [&db]() -> QCoro::Task<PaymentServices> { co_return readPaymentServices(db); });
}

} // namespace talmir::payments
