/*
 * Turns a customer typed at checkout into a record plus a notice for the cashier. The document's
 * shape is tested first, then the lookup or creation is awaited, and last the local upload queue
 * tells a server registration from one kept offline. Failures come back as an outcome with its
 * message instead of an exception.
 */
#include "pos/customer_at_till.h"

#include "core/backend_error.h"
#include "core/chained_error.h"
#include "data/customers_repository.h"
#include "documents/identity_document.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcCustomerAtTill, "talmir.pos.customer")

bool queuedForUpload(db::Database& db, const QString& id)
{
    // An unreadable queue is logged and answers false, so the caller reports the customer as
    // registered rather than failing a sale over a notice.
    try {
        for (const auto& row : data::listPendingCustomers(db)) {
            if (row.id == id)
                return true;
        }
    } catch (const std::exception& error) {
        qCWarning(lcCustomerAtTill) << "pending customers not read:" << error.what();
    }
    return false;
}

} // namespace

QCoro::Task<RegistrationOutcome> registerCustomerAtTill(
    documents::CustomerServices services, documents::NewCustomer customer)
{
    RegistrationOutcome outcome;
    // This returns before any lookup or creation, so a CartOnly outcome has no record.
    if (!documents::parseDocumento(customer.document)) {
        outcome.kind = RegistrationOutcome::Kind::CartOnly;
        outcome.message = u"Cliente \"%1\" guardado localmente (documento %2 no tiene formato V/E/J/G/P)."_s.arg(
            customer.name, customer.document);
        co_return outcome;
    }
    QString failure;
    try {
        outcome.record = co_await documents::resolveOrCreateCustomer(services, customer);
    } catch (const documents::CustomerError& error) {
        failure = error.message();
    } catch (const ChainedError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // A missing record without an exception also counts as failure; the empty text then selects
    // the message about the missing name or document.
    if (!failure.isEmpty() || !outcome.record) {
        outcome.kind = RegistrationOutcome::Kind::Failed;
        outcome.message = u"No se pudo registrar el cliente: "_s
            + (failure.isEmpty() ? u"falta el nombre o el documento."_s : failure);
        outcome.record.reset();
        co_return outcome;
    }
    outcome.record->type = outcome.record->type.isEmpty() ? u"Nuevo"_s : outcome.record->type;
    // The outcome is inferred from the queue: an id still pending there means the server does not
    // have it yet.
    if (queuedForUpload(services.db, outcome.record->id)) {
        outcome.kind = RegistrationOutcome::Kind::Offline;
        outcome.message
            = u"Cliente \"%1\" registrado sin conexión. Se enviará al servidor cuando vuelva la conexión."_s.arg(
                outcome.record->name);
    } else {
        outcome.kind = RegistrationOutcome::Kind::Registered;
        outcome.message = outcome.record->reactivado
            ? documents::MSG_CLIENTE_REACTIVADO
            : u"Cliente %1 registrado y asociado al ticket."_s.arg(outcome.record->name);
    }
    co_return outcome;
}

} // namespace talmir::pos
