/*
 * Finds, restores or creates a customer from a typed document, trying the local database before
 * the server. Each operation parses the document first and gives back nothing when it cannot be
 * read. Creation builds on the other two: it searches among active customers, then tries to
 * restore an inactive one, and only then posts a new one. The services are passed along by value
 * and carry the database, clock and client shared by all steps. Lookup failures are logged and
 * count as not found, while creation lets a refusal by the server reach the caller.
 */
#include "documents/customer_records.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "data/customers_repository.h"
#include "sync/pull_json.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace talmir::documents {

namespace {

Q_LOGGING_CATEGORY(lcCustomers, "talmir.documents.customers")

CustomerRecord fromLocal(const data::LocalCustomer& row, const Documento& typed)
{
    CustomerRecord record;
    record.id = row.id;
    // Letter and digits fall back separately to what was typed, so a row with digits but no letter
    // still gives a full "V-12345678".
    record.doc = (row.docType.isEmpty() ? QString(typed.letter) : row.docType) + u'-'
        + (row.document.isEmpty() ? typed.digits : row.document);
    record.name = row.fullName;
    record.phone = row.phone;
    record.email = row.email;
    record.address = row.address;
    record.type = customerTypeLabel(row.customerType);
    record.creditLimitUsd = row.creditLimitUsd;
    record.creditDays = row.creditDays;
    record.defaultDiscountPercent = row.defaultDiscountPercent;
    record.outstandingBalanceUsd = row.outstandingBalanceUsd;
    return record;
}

// The server's customer, when the answer is one: an object with an id.
std::optional<QJsonObject> customerIn(const BackendResponse& answer)
{
    if (!answer.data.isObject())
        return std::nullopt;
    const QJsonObject customer = answer.data.toObject();
    // A blank id is rejected too, since callers use the id in later requests and in local writes.
    if (!customer.value(u"id"_s).isString() || customer.value(u"id"_s).toString().trimmed().isEmpty())
        return std::nullopt;
    return customer;
}

// Uses the server's own type and number only when both are there; with one missing, the whole
// typed document is used rather than a mix of the two.
QString docOfAnswer(const QJsonObject& customer, const Documento& typed)
{
    const QString type = textField(customer, u"documentType"_s);
    const QString number = textField(customer, u"documentNumber"_s);
    if (type.isEmpty() || number.isEmpty())
        return typed.canonical();
    return type + u'-' + number;
}

// A failed read gives the same result as no row, so the caller goes on to ask the server. With
// `all` set, inactive customers are included.
std::optional<data::LocalCustomer> localByDocument(CustomerServices& services, const Documento& documento, bool all)
{
    try {
        return data::findLocalCustomerByDocument(services.db, documento.letter, documento.digits, all);
    } catch (const std::exception& error) {
        qCWarning(lcCustomers) << "local customer read failed:" << error.what();
        return std::nullopt;
    }
}

// Services and document are taken by value because the coroutine suspends at the request; its
// frame then owns copies that a caller's temporaries could not outlive.
QCoro::Task<std::optional<QJsonObject>> serverByDocument(CustomerServices services, Documento documento, bool all)
{
    RequestOptions options;
    if (all)
        options.query.append({ u"conInactivos"_s, u"true"_s });
    const QString path = endpoints.customers.byDocument(documento.letter, documento.digits);
    try {
        const BackendResponse answer = co_await services.client.get(path, options);
        co_return customerIn(answer);
    } catch (const std::exception& error) {
        qCInfo(lcCustomers) << "customer not found on the server:" << error.what();
        co_return std::nullopt;
    }
}

void pullInBackground(const CustomerServices& services, const QString& customerId)
{
    if (services.pullToTill)
        services.pullToTill(customerId);
}

QString newUuidOf(const CustomerServices& services)
{
    return services.newUuid ? services.newUuid() : QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QJsonObject createBody(const Documento& documento, const NewCustomer& customer)
{
    QJsonObject body { { u"documentType"_s, QString(documento.letter) }, { u"documentNumber"_s, documento.digits },
        { u"fullName"_s, customer.name.trimmed() }, { u"customerType"_s, u"retail"_s } };
    // Blank optional texts are left out of the body altogether instead of being sent as empty
    // strings; the others are sent trimmed.
    const auto optional = [&body](const QString& key, const QString& value) {
        if (!value.trimmed().isEmpty())
            body.insert(key, value.trimmed());
    };
    optional(u"phone"_s, customer.phone);
    optional(u"email"_s, customer.email);
    optional(u"address"_s, customer.address);
    return body;
}

} // namespace

CustomerError::CustomerError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

QCoro::Task<std::optional<CustomerRecord>> findCustomerByDocument(
    CustomerServices services, QString text, bool conInactivos)
{
    const auto documento = parseDocumento(text);
    if (!documento)
        co_return std::nullopt;
    // A local hit ends the search here, with the credit figures the row holds and no request to
    // the server.
    if (const auto row = localByDocument(services, *documento, conInactivos))
        co_return fromLocal(*row, *documento);

    const auto answer = co_await serverByDocument(services, *documento, conInactivos);
    if (!answer)
        co_return std::nullopt;
    const QJsonObject& customer = *answer;
    CustomerRecord record;
    record.id = customer.value(u"id"_s).toString();
    // The pull is started before the balance is awaited, so it does not depend on how that second
    // request ends.
    pullInBackground(services, record.id);
    const std::optional<double> limit = sync::numberOf(customer.value(u"creditLimitUsd"_s));
    const CreditInfo credit = co_await getCustomerCreditInfo(services, record.id, limit);
    record.doc = docOfAnswer(customer, *documento);
    record.name = textField(customer, u"fullName"_s);
    record.phone = textField(customer, u"phone"_s);
    record.email = textField(customer, u"email"_s);
    record.address = textField(customer, u"address"_s);
    record.type = customerTypeLabel(textField(customer, u"customerType"_s));
    record.creditLimitUsd = credit.creditLimitUsd;
    record.outstandingBalanceUsd = credit.outstandingBalanceUsd;
    record.creditDays = sync::numberOf(customer.value(u"creditDays"_s));
    record.defaultDiscountPercent = sync::numberOf(customer.value(u"defaultDiscountPercent"_s));
    co_return record;
}

// Reads the balance only for a customer with a limit above 0. The limit given is returned
// unchanged in every case, and a failed request leaves just the balance empty, so the caller can
// tell "unknown" from 0.
QCoro::Task<CreditInfo> getCustomerCreditInfo(
    CustomerServices services, QString customerId, std::optional<double> creditLimitUsd)
{
    CreditInfo info;
    info.creditLimitUsd = creditLimitUsd;
    if (!creditLimitUsd || *creditLimitUsd <= 0)
        co_return info;
    const QString path = endpoints.accountsReceivable.balance(customerId);
    try {
        const BackendResponse answer = co_await services.client.get(path);
        const QJsonObject body = answer.data.toObject();
        if (!answer.data.isObject())
            co_return info;
        const QJsonValue balance = body.value(u"balanceUsd"_s);
        // An absent or null balance in a proper answer means nothing is owed, hence 0. A value
        // that is present but not readable as a number leaves the field empty instead.
        if (balance.isUndefined() || balance.isNull()) {
            info.outstandingBalanceUsd = 0;
        } else if (const auto value = sync::numberOf(balance)) {
            info.outstandingBalanceUsd = *value;
        }
    } catch (const std::exception& error) {
        qCInfo(lcCustomers) << "customer balance not read:" << error.what();
    }
    co_return info;
}

QCoro::Task<std::optional<CustomerRecord>> reactivarClientePorDocumento(CustomerServices services, QString text)
{
    const auto documento = parseDocumento(text);
    if (!documento)
        co_return std::nullopt;

    QString id;
    QString localName;
    // The lookup includes inactive rows, because the one to restore is hidden from the normal
    // search. A local row settles the matter, and the server is asked only when there is none.
    if (const auto row = localByDocument(services, *documento, true)) {
        if (row->isActive)
            co_return std::nullopt; // nothing to restore
        id = row->id;
        localName = row->fullName;
    } else {
        const auto answer = co_await serverByDocument(services, *documento, true);
        // Only an explicit false counts. If the field is absent, its undefined value differs from
        // false, the id stays empty and nothing is restored.
        if (answer && answer->value(u"isActive"_s) == QJsonValue(false))
            id = answer->value(u"id"_s).toString();
    }
    if (id.isEmpty())
        co_return std::nullopt;

    QString restoredId = id;
    bool online = false;
    const QString path = endpoints.customers.restore(id);
    try {
        const BackendResponse answer = co_await services.client.patch(path, QJsonObject {});
        online = true;
        // The server may answer with a different id for the restored customer; a missing or blank
        // one keeps the id that was sent.
        if (answer.data.isObject()) {
            const QJsonValue given = answer.data.toObject().value(u"id"_s);
            if (given.isString() && !given.toString().trimmed().isEmpty())
                restoredId = given.toString();
        }
    } catch (const std::exception& error) {
        qCInfo(lcCustomers) << "customer restored offline:" << error.what();
    }
    // The local write follows the outcome: no successful request means an offline restore, a
    // changed id means moving the local row to it, and the same id only needs the row marked
    // active.
    if (!online)
        data::reactivateCustomerOffline(services.db, services.clock, id);
    else if (restoredId != id)
        data::remapLocalCustomerId(services.db, services.clock, id, restoredId);
    else
        data::markLocalCustomerActive(services.db, services.clock, id);

    // Searched again after the local write, so the record comes from the now active row, or from
    // the server if there is no local one. If that finds nothing, a minimal record is built below.
    auto found = co_await findCustomerByDocument(services, documento->canonical());
    CustomerRecord record;
    if (found) {
        record = *found;
    } else {
        record.doc = documento->canonical();
        record.name = localName;
        record.type = u"Nuevo"_s;
    }
    record.id = restoredId;
    record.reactivado = true;
    co_return record;
}

QCoro::Task<std::optional<CustomerRecord>> resolveOrCreateCustomer(CustomerServices services, NewCustomer customer)
{
    const auto found = co_await findCustomerByDocument(services, customer.document);
    if (found && !found->id.isEmpty())
        co_return found;
    const auto restored = co_await reactivarClientePorDocumento(services, customer.document);
    if (restored)
        co_return restored;

    const auto documento = parseDocumento(customer.document);
    if (!documento || customer.name.trimmed().isEmpty())
        co_return std::nullopt;
    // The strict check comes after the searches, so an existing customer is still returned when
    // the document would be refused for a new one.
    const DocumentoCheck check = validateDocumento(documento->canonical());
    if (!check.valid)
        throw CustomerError(check.reason.isEmpty() ? u"Documento inválido"_s : check.reason);

    const QJsonObject body = createBody(*documento, customer);
    CustomerRecord record;
    record.type = u"Nuevo"_s;
    try {
        const BackendResponse answer = co_await services.client.post(endpoints.customers.root, body);
        const auto created = customerIn(answer);
        // This passes the handler below, which takes BackendError only. The server did accept the
        // request, so going on to create an offline copy could duplicate the customer.
        if (!created)
            throw CustomerError(u"El servidor respondió sin el cliente creado. Búsquelo de nuevo por su documento."_s);
        record.id = created->value(u"id"_s).toString();
        record.doc = docOfAnswer(*created, *documento);
        record.name = textField(*created, u"fullName"_s);
        if (record.name.isEmpty())
            record.name = customer.name.trimmed();
        record.phone = textField(*created, u"phone"_s);
        record.email = textField(*created, u"email"_s);
        record.address = textField(*created, u"address"_s);
        pullInBackground(services, record.id);
        co_return record;
    } catch (const BackendError& error) {
        // A retryable error falls out of the handler into the offline path; any other one is
        // rethrown and nothing is stored locally.
        if (!isRetryableBackendError(error))
            throw;
    }

    // No server: the customer is kept here and uploaded later under this id.
    record.id = newUuidOf(services);
    record.doc = documento->canonical();
    record.name = customer.name.trimmed();
    record.phone = customer.phone.trimmed();
    record.email = customer.email.trimmed();
    record.address = customer.address.trimmed();
    data::NewLocalCustomer row { record.id, record.name, documento->digits, QString(documento->letter), record.phone,
        record.email, record.address, u"retail"_s };
    // The offline payload is the online body plus the client-made id, the same id the local row
    // gets, so the two can be matched at upload.
    QJsonObject payload = body;
    payload.insert(u"id"_s, record.id);
    data::createCustomerOffline(services.db, services.clock, row, payload);
    co_return record;
}

} // namespace talmir::documents
