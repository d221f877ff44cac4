#pragma once

// Registering a customer from the sales screen: online through the server, offline kept here under a
// client-made id that the upload re-keys later, or, for a document of no known shape, only on the cart.

#include "documents/customer_records.h"

#include <QCoroTask>

namespace talmir::pos {

struct RegistrationOutcome
{
    enum class Kind {
        CartOnly, // the document is of no known shape: the customer lives only on the cart
        Registered,
        Offline, // created here and queued for upload
        Failed,
    };
    Kind kind = Kind::Failed;
    std::optional<documents::CustomerRecord> record {};
    QString message {}; // the notice for the cashier
};

QCoro::Task<RegistrationOutcome> registerCustomerAtTill(
    documents::CustomerServices services, documents::NewCustomer customer);

} // namespace talmir::pos
