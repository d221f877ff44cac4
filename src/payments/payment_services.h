#pragma once

#include "core/query_cache.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::db {
class Database;
}

// Which payment services this till may use, as the back office last said (the setting
// "pos_servicios_de_pago", written by the start-up pull).
namespace talmir::payments {

inline const QString SETTING_PAYMENT_SERVICES = QStringLiteral("pos_servicios_de_pago");

namespace payment_service {
inline const QString pinpad = QStringLiteral("pinpad");
inline const QString validarPagoMovil = QStringLiteral("validar_pago_movil");
inline const QString validarTransferencia = QStringLiteral("validar_transferencia");
inline const QString vueltoPagoMovil = QStringLiteral("vuelto_pago_movil");
} // namespace payment_service

struct PaymentProvider
{
    QString clave; // the key of the card-terminal provider registry
    QString nombre;

    friend bool operator==(const PaymentProvider&, const PaymentProvider&) = default;
};

struct PaymentServices
{
    std::optional<PaymentProvider> proveedor;
    QStringList servicios;
    bool vueltoPidePin = true; // a change by mobile payment needs a supervisor's PIN
    QJsonObject datos;

    friend bool operator==(const PaymentServices&, const PaymentServices&) = default;
};

// The setting's text read; anything missing, unreadable or of the wrong shape gives the defaults (no
// provider, no services), so every service check says no.
PaymentServices parsePaymentServices(const std::optional<QString>& text);
// The setting read; a database failure also gives the defaults.
PaymentServices readPaymentServices(db::Database& db);

// The provider is exactly that key and offers that service.
bool providerOffers(const PaymentServices& services, const QString& key, const QString& service);
// The provider's key when it offers at least one service.
std::optional<QString> activeProviderKey(const PaymentServices& services);
// The provider's key when it offers the integrated pinpad.
std::optional<QString> pinpadProviderKey(const PaymentServices& services);

// The cached query the screens share: ["servicios-de-pago"], fresh 15 s, read again every 30 s.
QueryKey paymentServicesKey();
QueryObserverOptions paymentServicesObserverOptions();
QueryFn paymentServicesQuery(db::Database& db);

} // namespace talmir::payments

Q_DECLARE_METATYPE(talmir::payments::PaymentServices)
