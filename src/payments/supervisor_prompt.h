#pragma once

#include "data/users_repository.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::payments {

// What a supervisor's PIN is asked for: the reason journalled with the authorisation and the one
// permission its holder must have.
struct PinRequest
{
    QString reason;
    QString permission;

    friend bool operator==(const PinRequest&, const PinRequest&) = default;
};

// Asks a supervisor's PIN and answers the authorisation, or none when the cashier cancelled. Flows await
// it; the application shows the PIN dialog, tests answer from a script.
using SupervisorPinPrompt = std::function<QCoro::Task<std::optional<data::SupervisorAuthorization>>(PinRequest)>;

} // namespace talmir::payments
