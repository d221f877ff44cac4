#pragma once

#include "data/users_repository.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::payments {

// One permission a PIN must hold, with the reason journalled for it.
struct PinAuthorization
{
    QString permission;
    QString reason;

    friend bool operator==(const PinAuthorization&, const PinAuthorization&) = default;
};

// What a supervisor's PIN is asked for: the reason journalled with the authorisation and the one
// permission its holder must have. With `autorizaciones`, one PIN must hold every permission listed
// there, and each is journalled as its own authorisation (a controlled drug on a new prescription).
struct PinRequest
{
    QString reason;
    QString permission;
    QList<PinAuthorization> autorizaciones {};

    friend bool operator==(const PinRequest&, const PinRequest&) = default;
};

// Asks a supervisor's PIN and answers the authorisation, or none when the cashier cancelled. Flows await
// it; the application shows the PIN dialog, tests answer from a script.
using SupervisorPinPrompt = std::function<QCoro::Task<std::optional<data::SupervisorAuthorization>>(PinRequest)>;

} // namespace talmir::payments
