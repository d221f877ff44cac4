#pragma once

// The customer operations the till uses wherever a person is named: look a customer up by document
// (the local mirror first, then the server), restore a deactivated customer, and find or create one,
// online or, without a connection, offline with a client-made id that the upload re-keys later.

#include "documents/identity_document.h"
#include "platform/clock.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::documents {

// A customer as these operations give it back. Texts left empty are fields the record lacks.
struct CustomerRecord
{
    QString id {};
    QString doc {}; // "V-12345678"
    QString name {};
    QString phone {};
    QString email {};
    QString address {};
    QString type {}; // "Frecuente", "Corporativo" or "Nuevo"
    std::optional<double> creditLimitUsd {};
    std::optional<double> creditDays {};
    std::optional<double> defaultDiscountPercent {};
    std::optional<double> outstandingBalanceUsd {};
    bool reactivado = false; // just restored: the caller shows MSG_CLIENTE_REACTIVADO

    friend bool operator==(const CustomerRecord&, const CustomerRecord&) = default;
};

// What the operations work with; everything outlives the calls.
struct CustomerServices
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    // Brings a customer found on the server into the local mirror, in the background; none: skipped.
    std::function<void(const QString& customerId)> pullToTill {};
    // A fresh version-4 UUID for a customer created offline; the process's own when empty.
    std::function<QString()> newUuid {};
};

// A refusal the caller shows as it is: an invalid document, or the server's own message.
class CustomerError : public std::runtime_error
{
public:
    explicit CustomerError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The local customer with that document (active ones unless `conInactivos`), else the server's; none
// when the text is no document or nobody has it. Never throws: a failed read counts as not found.
QCoro::Task<std::optional<CustomerRecord>> findCustomerByDocument(
    CustomerServices services, QString text, bool conInactivos = false);

struct CreditInfo
{
    std::optional<double> creditLimitUsd {};
    std::optional<double> outstandingBalanceUsd {}; // asked only for a limit above 0

    friend bool operator==(const CreditInfo&, const CreditInfo&) = default;
};

QCoro::Task<CreditInfo> getCustomerCreditInfo(
    CustomerServices services, QString customerId, std::optional<double> creditLimitUsd);

// Restores the deactivated customer with that document, online or else offline; none when there is
// nobody to restore.
QCoro::Task<std::optional<CustomerRecord>> reactivarClientePorDocumento(CustomerServices services, QString text);

struct NewCustomer
{
    QString document {};
    QString name {};
    QString phone {};
    QString email {};
    QString address {};
};

// The customer with that document, found, restored or created (offline when the server cannot be
// reached); none for an unreadable document or an empty name. Throws CustomerError for an invalid
// document and BackendError for a refusal by the server.
QCoro::Task<std::optional<CustomerRecord>> resolveOrCreateCustomer(CustomerServices services, NewCustomer customer);

} // namespace talmir::documents
